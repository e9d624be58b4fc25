// The main window: what only the window can get wrong. The shortcut rule, the enabling of
// the actions when idle, the formatting commands' check marks, the locked page headers, the
// selection panel, the charset menu, and a document shown after opening.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QFormLayout>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "core/preferences.h"
#include "core/program.h"
#include "html/rich_text.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "ui/article_list.h"
#include "ui/field_pages.h"
#include "ui/main_window.h"
#include "ui/news_panel.h"
#include "ui/password_dialogs.h"
#include "ui/qt_ui.h"
#include "ui/window_fixture.h"
#include "wsu/wsu_file.h"

using namespace corvane;
using corvane::ui::TCorvane;
namespace fs = std::filesystem;

namespace {

// A window on a site folder of its own with a scripted user interface.
struct Fixture : test::WindowFixture {
  explicit Fixture(int documents = 1) : WindowFixture(documents) {}
  QAction* action(ActionId id) { return window->Action(id); }
  // Gives the body of the article at `index` the keyboard focus.
  QTextEdit* focusBody(int index) {
    window->activateWindow();
    window->Articles()->FocusArticle(index);
    QCoreApplication::processEvents();
    auto* body = qobject_cast<QTextEdit*>(QApplication::focusWidget());
    return body;
  }
};

}  // namespace

class MainWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void ctrlSAlwaysSaves();
  void updateRulesFollowTheDocument();
  void formatChecksFollowTheSelection();
  void formattingReachesTheBody();
  void lockedStateShowsNoTabHeaders();
  void selectionPanelIsCentredAndOpensTheChoice();
  void charsetMenuAppliesAndStores();
  void closingAsksAboutUnsavedChangesOnce();
  void closingANewDocumentWithWorkAsksToSaveIt();
  void aSecondWindowPreviewsOnAFreePortAndSaysSoOnce();
  void aSecondWindowOnADocumentWithAPortOfItsOwnSaysNothing();
  void templateGroupsFollowTheirCheckBoxes();
  void sslSettingsAreShownAndBound();
  void sftpNoteSitsSnuglyUnderTheHostField();
  void trustQuestionHasItsThreeAnswers();
  void feedSettingsAndTheirLinkLine();
  void archiveSettings();
  void editorPasswordIsAskedBeforeTheDocumentShows();
  void passwordsSetAndUnlock();
};

void MainWindowTest::ctrlSAlwaysSaves() {
  Fixture f;
  QVERIFY(!f.doc().DocumentModified);
  QTextEdit* body = f.focusBody(f.doc().ArticleCount() - 1);
  QVERIFY(body);
  // No unsaved changes: Save is disabled and Ctrl+S does nothing (no strike-through either).
  body->selectAll();
  QTest::keyClick(body, Qt::Key_S, Qt::ControlModifier);
  QVERIFY(!fs::exists(f.site / "news0.wsu.bak"));
  QVERIFY(!body->textCursor().charFormat().fontStrikeOut());

  QTest::keyClicks(body, "Fresh news");
  QVERIFY(f.doc().DocumentModified);
  body->selectAll();
  QTest::keyClick(body, Qt::Key_S, Qt::ControlModifier);
  QVERIFY(!f.doc().DocumentModified);
  QVERIFY(fs::exists(f.site / "news0.wsu.bak"));
  QVERIFY(!body->textCursor().charFormat().fontStrikeOut());
  // What was saved is what was typed.
  test::ScriptedUi readerUi;
  SiteDocument reread(readerUi);
  FileCommands reader(reread);
  QVERIFY(reader.OpenPath(Sender::OpenCommand, f.site / "news0.wsu"));
  QCOMPARE(ToPlainText(ReadRtf(reread.Article(reread.ArticleCount() - 1).Body())),
           std::string("Fresh news"));
}

void MainWindowTest::updateRulesFollowTheDocument() {
  Fixture f;
  f.window->UpdateActions();
  QVERIFY(!f.action(ActionId::SaveFile)->isEnabled());  // right after an open
  QVERIFY(f.action(ActionId::PrevNew)->isEnabled());    // the demo names its news page

  f.doc().SetText(Field::CNEdit, "Harbour Café");
  f.window->UpdateActions();
  QVERIFY(f.action(ActionId::SaveFile)->isEnabled());
  f.doc().SetFlag(Field::DontSaveNow, true);
  f.window->UpdateActions();
  QVERIFY(!f.action(ActionId::SaveFile)->isEnabled());
  QVERIFY(f.action(ActionId::SaveAs)->isEnabled());

  f.doc().SetText(Field::HTMFileName, "");
  f.doc().SetText(Field::FrontName, "");
  f.doc().SetText(Field::URLlink, "");
  f.window->UpdateActions();
  QVERIFY(!f.action(ActionId::PrevNew)->isEnabled());
  QVERIFY(!f.action(ActionId::PrevFront)->isEnabled());
  QVERIFY(!f.action(ActionId::ViewSite)->isEnabled());

  f.doc().SetFlag(Field::MkBackup, false);
  f.window->UpdateActions();
  QVERIFY(!f.action(ActionId::RetBack)->isVisible());
  f.doc().SetFlag(Field::MkBackup, true);
  f.window->UpdateActions();
  QVERIFY(f.action(ActionId::RetBack)->isVisible());

  // Move Up and Move Down follow the focused article: the newest cannot move up, the
  // oldest cannot move down, and with no article focused neither is enabled.
  const int n = f.doc().ArticleCount();
  QVERIFY(n >= 3);
  f.window->findChild<QLineEdit*>(QStringLiteral("FtpHost"))->setFocus();
  f.window->UpdateActions();
  QVERIFY(!f.action(ActionId::MoveMessageUp)->isEnabled());
  QVERIFY(!f.action(ActionId::MoveMessageDown)->isEnabled());
  f.focusBody(n - 1);
  f.window->UpdateActions();
  QVERIFY(!f.action(ActionId::MoveMessageUp)->isEnabled());
  QVERIFY(f.action(ActionId::MoveMessageDown)->isEnabled());
  f.focusBody(0);
  f.window->UpdateActions();
  QVERIFY(f.action(ActionId::MoveMessageUp)->isEnabled());
  QVERIFY(!f.action(ActionId::MoveMessageDown)->isEnabled());

  // Move Up keeps the focus on the moved article.
  const NewsArticle* oldest = &f.doc().Article(0);
  f.action(ActionId::MoveMessageUp)->trigger();
  QCoreApplication::processEvents();
  QCOMPARE(&f.doc().Article(1), oldest);
  QCOMPARE(f.window->Articles()->CurrentArticleIndex(), 1);
}

void MainWindowTest::formatChecksFollowTheSelection() {
  Fixture f;
  // An article whose body starts bold and goes on plain.
  RichText text;
  text.paragraphs.push_back(
      Paragraph{{TextRun{"Bold", CharFormat{true, false, false, false, std::nullopt}},
                 TextRun{" plain", CharFormat{}}}});
  f.doc().Article(0).SetBody(WriteRtf(text));
  f.window->Articles()->Rebuild();
  QCoreApplication::processEvents();

  auto* heading = f.window->findChild<QLineEdit*>(QStringLiteral("FtpHost"));
  heading->setFocus();
  f.window->UpdateActions();
  QVERIFY(!f.action(ActionId::edBold)->isEnabled());
  QVERIFY(!f.action(ActionId::edColor)->isEnabled());

  QTextEdit* body = f.focusBody(0);
  QVERIFY(body);
  QTextCursor c = body->textCursor();
  c.setPosition(2);
  body->setTextCursor(c);
  f.window->Articles()->FocusArticle(0);
  heading->setFocus();
  f.window->UpdateActions();
  body->setFocus();
  f.window->UpdateActions();
  QVERIFY(f.action(ActionId::edBold)->isEnabled());
  QVERIFY(f.action(ActionId::edColor)->isEnabled());
  QVERIFY(f.action(ActionId::edBold)->isChecked());

  // The caret moves into plain text in the same body: the mark follows it.
  c.setPosition(8);
  body->setTextCursor(c);
  f.window->UpdateActions();
  QVERIFY(!f.action(ActionId::edBold)->isChecked());

  // Leaving the body and entering it again refreshes it.
  heading->setFocus();
  f.window->UpdateActions();
  QVERIFY(!f.action(ActionId::edBold)->isEnabled());
  body->setFocus();
  f.window->UpdateActions();
  QVERIFY(!f.action(ActionId::edBold)->isChecked());
}

void MainWindowTest::formattingReachesTheBody() {
  Fixture f;
  QTextEdit* body = f.focusBody(0);
  QVERIFY(body);
  body->clear();
  QTest::keyClicks(body, "word");
  body->selectAll();
  f.window->UpdateActions();
  f.action(ActionId::edBold)->trigger();  // the tool button or the menu entry
  QVERIFY(f.action(ActionId::edBold)->isChecked());
  f.ui.colours = {0xFF0000};
  f.action(ActionId::edColor)->trigger();
  QCoreApplication::processEvents();
  const RichText stored = ReadRtf(f.doc().Article(0).Body());
  QCOMPARE(stored.paragraphs.size(), std::size_t{1});
  QCOMPARE(stored.paragraphs[0].runs.size(), std::size_t{1});
  QVERIFY(stored.paragraphs[0].runs[0].format.bold);
  QCOMPARE(stored.paragraphs[0].runs[0].format.color, std::optional<std::uint32_t>(0xFF0000));
  // Ctrl+B goes to Bold.
  body->selectAll();
  QTest::keyClick(body, Qt::Key_B, Qt::ControlModifier);
  QVERIFY(!ReadRtf(f.doc().Article(0).Body()).paragraphs[0].runs[0].format.bold);
}

void MainWindowTest::lockedStateShowsNoTabHeaders() {
  Fixture f;
  QTabWidget* pages = f.window->PageControl1();
  // An opened document is shown locked.
  QVERIFY(f.window->SettingsLocked());
  QVERIFY(!pages->tabBar()->isVisible());
  QVERIFY(!pages->isTabVisible(1));
  QVERIFY(!pages->isTabVisible(2));
  QCOMPARE(pages->currentIndex(), 0);
  f.window->UpdateActions();
  QVERIFY(f.action(ActionId::EditHTM)->isVisible());

  // The demo has no settings password: Edit Template / Settings unlocks at once.
  f.action(ActionId::EditHTM)->trigger();
  QVERIFY(pages->tabBar()->isVisible());
  QVERIFY(pages->isTabVisible(1) && pages->isTabVisible(2));
  QCOMPARE(pages->tabText(0), QStringLiteral("News Editor"));
  QCOMPARE(pages->tabText(1), QStringLiteral("Template"));
  QCOMPARE(pages->tabText(2), QStringLiteral("Settings"));
  QVERIFY(!f.action(ActionId::EditHTM)->isVisible());

  // New clears (no question: the document is unchanged) and unlocks; Open locks again.
  f.action(ActionId::MakeNew)->trigger();
  QVERIFY(!f.window->SettingsLocked());
  QCOMPARE(f.doc().ArticleCount(), 0);
  f.ui.files = {f.site / "news0.wsu"};
  f.action(ActionId::OpenFile)->trigger();
  QVERIFY(f.window->SettingsLocked());
  QVERIFY(!pages->tabBar()->isVisible());
  QCOMPARE(f.window->windowTitle(), QStringLiteral("news0[*] \u2014 Corvane"));
}

void MainWindowTest::selectionPanelIsCentredAndOpensTheChoice() {
  Fixture f(2);
  QFrame* panel = f.window->FileSelection();
  QVERIFY(panel->isVisible());
  QCOMPARE(f.window->SelectPage()->currentRow(), 0);
  QVERIFY(f.doc().DocumentPath.empty());  // nothing opened until confirmed

  f.window->resize(1024, 768);
  QCoreApplication::processEvents();
  const QRect outer = f.window->frameGeometry();
  QCOMPARE(panel->x(), outer.width() / 2 - panel->width() / 2);
  QCOMPARE(panel->y(), outer.height() / 2 - panel->height() / 2);

  // A double click on the second entry opens it and hides the panel.
  QListWidget* list = f.window->SelectPage();
  list->setCurrentRow(1);
  const QString entry = list->currentItem()->text();
  emit list->itemDoubleClicked(list->currentItem());
  QVERIFY(!panel->isVisible());
  QCOMPARE(QString::fromStdString(fs::path(f.doc().DocumentPath).stem().string()), entry);
  QCOMPARE(f.window->windowTitle(), entry + QStringLiteral("[*] \u2014 Corvane"));
}

void MainWindowTest::charsetMenuAppliesAndStores() {
  Fixture f;
  QVERIFY(f.window->CharsetAction(0)->isChecked());
  f.doc().SetText(Field::Htm1, "\xE1\xE2");  // alpha, beta in Windows-1253
  const bool modified = f.doc().DocumentModified;
  f.window->CharsetAction(161)->trigger();
  QVERIFY(f.window->CharsetAction(161)->isChecked());
  QVERIFY(!f.window->CharsetAction(0)->isChecked());
  QCOMPARE(QString::fromStdString(LoadPreference(f.ui, "DefaultCharset")), QStringLiteral("161"));
  auto* htm1 = f.window->findChild<QPlainTextEdit*>(QStringLiteral("Htm1"));
  QCOMPARE(htm1->toPlainText(), QString::fromUtf8("αβ"));
  QCOMPARE(f.doc().DocumentModified, modified);  // choosing a charset changes no field
  QCOMPARE(f.doc().Text(Field::Htm1), Bytes("\xE1\xE2"));

  // Typing goes through the same code page.
  htm1->selectAll();
  htm1->insertPlainText(QString::fromUtf8("γ"));
  QCOMPARE(f.doc().Text(Field::Htm1), Bytes("\xE3"));
  f.window->CharsetAction(0)->trigger();
}

void MainWindowTest::closingAsksAboutUnsavedChangesOnce() {
  Fixture f;
  f.doc().SetText(Field::CNEdit, "changed");
  f.ui.answers = {Answer::Cancel};
  QVERIFY(!f.window->close());
  QVERIFY(f.window->isVisible());
  QCOMPARE(f.ui.asked.size(), std::size_t{1});
  f.ui.answers = {Answer::No};
  QVERIFY(f.window->close());
  QCOMPARE(f.ui.asked.size(), std::size_t{2});
}

void MainWindowTest::closingANewDocumentWithWorkAsksToSaveIt() {
  Fixture f;
  f.action(ActionId::MakeNew)->trigger();
  QVERIFY(f.ui.asked.empty());
  auto* add = f.window->findChild<QPushButton*>(QStringLiteral("Button1"));
  QVERIFY(add);
  add->click();
  QCoreApplication::processEvents();
  QCOMPARE(f.doc().ArticleCount(), 1);
  QLineEdit* heading = f.window->Articles()->PanelFor(0)->HeadingEdit();
  QTest::keyClicks(heading, QStringLiteral("Open day"));
  QCOMPARE(f.doc().Article(0).Heading(), Bytes("Open day"));

  // Cancel in the question, and Cancel in the Save As dialog that Yes opens, keep the window.
  f.ui.answers = {Answer::Cancel};
  QVERIFY(!f.window->close());
  f.ui.answers = {Answer::Yes};
  f.ui.files = {std::nullopt};
  QVERIFY(!f.window->close());
  QVERIFY(f.window->isVisible());
  QCOMPARE(f.ui.asked.size(), std::size_t{2});
  QCOMPARE(f.ui.asked[1].text, Bytes("Save or upload changes before proceeding?"));
  QCOMPARE(f.doc().Article(0).Heading(), Bytes("Open day"));

  // Yes and a name: saved there, then the window closes.
  const std::string path = f.site / "open day.wsu";
  f.ui.answers = {Answer::Yes};
  f.ui.files = {path};
  QVERIFY(f.window->close());
  QVERIFY(fs::exists(path));
  SilentUserInterface silent;
  SiteDocument saved(silent);
  ParseFile(saved, test::ReadFileBytes(path));
  QCOMPARE(saved.ArticleCount(), 1);
  QCOMPARE(saved.Article(0).Heading(), Bytes("Open day"));
  QCOMPARE(f.ui.errors.size(), std::size_t{0});
}

// A site folder of its own whose usual preview port a first window already holds.
struct FirstWindowsPreview {
  test::TempDir site, config;
  SilentUserInterface ui;
  SiteDocument doc{ui};
  PreviewServer server{doc};
  int port = 0;
  FirstWindowsPreview() {
    SetProgramDir(site.Path().string());
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.Path().string()));
    if (server.Start(0)) port = server.Port();
  }
};

void MainWindowTest::aSecondWindowPreviewsOnAFreePortAndSaysSoOnce() {
  FirstWindowsPreview first;
  QVERIFY(first.port > 0);
  const int taken = first.port;

  test::ScriptedUi ui;
  TCorvane second(TCorvane::Options{&ui, true, taken});
  QVERIFY(second.Server().Listening());
  const int served = second.Server().Port();
  QVERIFY(served != taken);
  // Said once start-up has chosen no document of a port of its own.
  QCOMPARE(ui.asked.size(), std::size_t{0});
  second.CompleteStartup();
  QCoreApplication::processEvents();
  QCOMPARE(ui.asked.size(), std::size_t{1});
  QCOMPARE(ui.asked[0].kind, MessageKind::Information);
  QVERIFY(ui.asked[0].text.find("port " + std::to_string(served)) != std::string::npos);
  // The browser is sent to the port served.
  QCOMPARE(second.Preview().NewsPageUrl(),
           Bytes("http://localhost:" + std::to_string(served) + "/.corvane/preview?page=velm.htm"));
  // A document that asks for the taken port, as the opened one does: nothing more is said.
  second.Document().SetText(Field::ServerPort, std::to_string(taken));
  QCoreApplication::processEvents();
  QCOMPARE(second.Server().Port(), served);
  QCOMPARE(ui.asked.size(), std::size_t{1});
  QVERIFY(ui.errors.empty());
}

void MainWindowTest::aSecondWindowOnADocumentWithAPortOfItsOwnSaysNothing() {
  FirstWindowsPreview first;
  QVERIFY(first.port > 0);
  const int taken = first.port;
  // The document this window opens at start asks for a port that is free.
  SilentUserInterface makerUi;
  SiteDocument maker(makerUi);
  int own = 0;
  {
    PreviewServer probe(maker);
    QVERIFY(probe.Start(0));
    own = probe.Port();
  }
  maker.SetText(Field::ServerPort, std::to_string(own));
  const std::string path = first.site / "own.wsu";
  {
    const Bytes data = MakeFile(maker);
    std::ofstream(path, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
  }
  test::ScriptedUi ui;
  TCorvane second(TCorvane::Options{&ui, true, taken});
  second.CompleteStartup(path);
  QCoreApplication::processEvents();
  QCOMPARE(second.Server().Port(), own);
  for (const auto& asked : ui.asked)
    QVERIFY2(asked.text.find("cannot listen") == std::string::npos, asked.text.c_str());
  QVERIFY(ui.errors.empty());
}

void MainWindowTest::templateGroupsFollowTheirCheckBoxes() {
  Fixture f;
  f.action(ActionId::EditHTM)->trigger();
  f.window->PageControl1()->setCurrentIndex(1);
  QCoreApplication::processEvents();
  auto* box = f.window->findChild<QCheckBox*>(QStringLiteral("InCheckBox"));
  auto* field = f.window->findChild<QPlainTextEdit*>(QStringLiteral("InHtm2"));
  auto* caption = f.window->findChild<QLabel*>(QStringLiteral("Label24"));
  QVERIFY(box && field && caption);
  const QString text = field->toPlainText();
  QVERIFY(box->isChecked() && field->isEnabled() && caption->isEnabled());
  box->click();
  QVERIFY(!f.doc().Flag(Field::InCheckBox));
  QVERIFY(!field->isEnabled() && !caption->isEnabled());
  QCOMPARE(field->toPlainText(), text);  // disabled fields keep their text
  box->click();
  QVERIFY(field->isEnabled() && caption->isEnabled());

  // The picture group stands above "HTML at the end of the News Body:" exactly while the
  // picture goes before the body.
  auto* group = f.window->findChild<QWidget*>(QStringLiteral("GroupBox2"));
  auto* htm5 = f.window->findChild<QPlainTextEdit*>(QStringLiteral("Htm5"));
  auto* before = f.window->findChild<QCheckBox*>(QStringLiteral("ImgBeforeBody"));
  auto above = [&] {
    QCoreApplication::processEvents();
    return group->mapTo(f.window.get(), QPoint()).y() < htm5->mapTo(f.window.get(), QPoint()).y();
  };
  QCOMPARE(above(), f.doc().Flag(Field::ImgBeforeBody));
  before->click();
  QCOMPARE(above(), f.doc().Flag(Field::ImgBeforeBody));
  before->click();
  QCOMPARE(above(), f.doc().Flag(Field::ImgBeforeBody));
}

// The note under "FTP host:" takes the height of its text, at a roomy window and at a
// small one where it wraps: no empty band above or below it.
void MainWindowTest::sftpNoteSitsSnuglyUnderTheHostField() {
  Fixture f;
  f.action(ActionId::EditHTM)->trigger();
  f.window->PageControl1()->setCurrentIndex(2);
  auto* host = f.window->findChild<QLineEdit*>(QStringLiteral("FtpHost"));
  auto* note = f.window->findChild<QLabel*>(QStringLiteral("SftpNote"));
  auto* port = f.window->findChild<QLineEdit*>(QStringLiteral("FtpPort"));
  auto* caption = f.window->findChild<QLabel*>(QStringLiteral("FtpHostLabel"));
  QVERIFY(host && note && port && caption);
  QWidget* group = port->parentWidget();
  auto* form = qobject_cast<QFormLayout*>(group->layout());
  QVERIFY(form && group->isAncestorOf(note) && group->isAncestorOf(host));
  const auto inGroup = [group](QWidget* w) { return QRect(w->mapTo(group, QPoint()), w->size()); };
  const int lineHeight = note->fontMetrics().lineSpacing();
  for (const QSize size : {QSize(1024, 768), QSize(800, 600)}) {
    f.window->resize(size);
    QCoreApplication::processEvents();
    QTest::qWait(20);
    const QString at = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
    const int above = inGroup(note).top() - (inGroup(host).bottom() + 1);
    const int below = inGroup(port).top() - (inGroup(note).bottom() + 1);
    const int text = note->heightForWidth(note->width());
    QVERIFY2(above <= form->verticalSpacing(),
             qPrintable(at + " above: " + QString::number(above)));
    QVERIFY2(below <= form->verticalSpacing(),
             qPrintable(at + " below: " + QString::number(below)));
    QVERIFY2(note->height() <= text + 2,
             qPrintable(at + " height " + QString::number(note->height()) + " for text " +
                        QString::number(text)));
    // The note is read whole: as many lines as its text needs at its width.
    QVERIFY(note->height() >= text && text >= lineHeight);
    QVERIFY(inGroup(note).right() <= inGroup(host).right());
    // The caption stays level with the host field, not with the field and note together.
    QVERIFY(qAbs(inGroup(caption).center().y() - inGroup(host).center().y()) <= 2);
  }
}

void MainWindowTest::sslSettingsAreShownAndBound() {
  Fixture f;
  f.action(ActionId::EditHTM)->trigger();
  f.window->PageControl1()->setCurrentIndex(2);
  QCoreApplication::processEvents();
  auto* useSsl = f.window->findChild<QCheckBox*>(QStringLiteral("UseSSL"));
  auto* version = f.window->findChild<QComboBox*>(QStringLiteral("SSLVersion"));
  auto* box = f.window->findChild<QWidget*>(QStringLiteral("SSLSettings"));
  QVERIFY(useSsl && version && box);
  if (useSsl->isChecked()) useSsl->click();
  QVERIFY(box->isVisible() && box->isEnabled() && useSsl->isEnabled());
  QVERIFY(!version->isEnabled());  // the version is kept only while "Use SSL" is ticked
  QCOMPARE(version->count(), 5);
  // Each entry names what the transfer uses; the index the document stores stays.
  QCOMPARE(version->itemText(0), QStringLiteral("TLS 1.2 or later"));
  for (int i = 0; i < 5; ++i) {
    QVERIFY(version->itemText(i).startsWith(QStringLiteral("TLS 1.2 or later")));
    QVERIFY(!version->itemText(i).startsWith(QStringLiteral("SSL")));
  }
  QVERIFY(version->itemText(1).contains(QStringLiteral("SSL v23")));
  auto* note = f.window->findChild<QLabel*>(QStringLiteral("SslNote"));
  QVERIFY(note && !note->text().contains(QStringLiteral("not supported")));
  QVERIFY(f.window->findChild<QLabel*>(QStringLiteral("SftpNote")));

  f.doc().DocumentModified = false;
  useSsl->click();
  QVERIFY(f.doc().Flag(Field::UseSSL) && version->isEnabled());
  QVERIFY(f.doc().DocumentModified);
  version->setCurrentIndex(1);
  emit version->activated(1);
  QCOMPARE(f.doc().Int(Field::SSLVersion), 1);
}

void MainWindowTest::trustQuestionHasItsThreeAnswers() {
  TrustQuestion q;
  q.host = "example.org";
  q.port = 21;
  q.reason = "self-signed certificate";
  q.subject = "CN=example.org";
  q.fingerprint = "SHA256:abc";
  const std::pair<const char*, TrustAnswer> cases[] = {{"ConnectOnce", TrustAnswer::ConnectOnce},
                                                       {"AlwaysTrust", TrustAnswer::AlwaysTrust},
                                                       {"", TrustAnswer::Cancel}};
  for (const auto& [button, expected] : cases) {
    QString shown;
    QTimer::singleShot(50, [button = QString(button), &shown] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      QVERIFY(box);
      shown = box->text();
      if (button.isEmpty())
        box->reject();  // Escape: the safe answer
      else
        box->findChild<QPushButton*>(button)->click();
    });
    corvane::ui::QtUserInterface ui;
    QCOMPARE(ui.AskTrust(q), expected);
    QVERIFY(shown.contains(QStringLiteral("SHA256:abc")) &&
            shown.contains(QStringLiteral("CN=example.org")));
  }
}

void MainWindowTest::feedSettingsAndTheirLinkLine() {
  Fixture f;
  f.action(ActionId::EditHTM)->trigger();
  f.window->PageControl1()->setCurrentIndex(2);
  QCoreApplication::processEvents();
  auto* box = f.window->findChild<QCheckBox*>(QStringLiteral("FeedCheckBox"));
  auto* name = f.window->findChild<QLineEdit*>(QStringLiteral("FeedName"));
  auto* line = f.window->findChild<QLineEdit*>(QStringLiteral("HTFeedInclude"));
  auto* reason = f.window->findChild<QLabel*>(QStringLiteral("FeedOffReason"));
  QVERIFY(box && name && line && reason);
  f.doc().SetFlag(Field::FeedCheckBox, false);
  QVERIFY(box->isEnabled() && !name->isEnabled() && !line->isEnabled());
  box->click();
  QVERIFY(f.doc().Flag(Field::FeedCheckBox));
  QVERIFY(name->isEnabled() && line->isEnabled() && line->isReadOnly());
  name->selectAll();
  QTest::keyClicks(name, QStringLiteral("atom.xml"));
  QCOMPARE(f.doc().Text(Field::FeedName), Bytes("atom.xml"));
  QVERIFY(line->text().contains(QStringLiteral("href=\"atom.xml\"")));
  QVERIFY(line->text().startsWith(
      QStringLiteral("<link rel=\"alternate\" type=\"application/atom+xml\"")));
  QVERIFY(reason->isHidden());

  // A document whose third reserved string holds foreign text: off, not changeable, and why.
  f.doc().ReservedStrings[2] = "foreign";
  f.doc().ReadExtensionRecord();
  QVERIFY(!f.doc().Flag(Field::FeedCheckBox));
  QVERIFY(!box->isChecked() && !box->isEnabled() && !name->isEnabled());
  QVERIFY(!reason->isHidden());
  QCOMPARE(reason->text(), QString::fromStdString(f.doc().ExtensionsOffReason()));
  f.doc().ReservedStrings[2].clear();
  f.doc().ReadExtensionRecord();
}

// The Archive group: the page size and the name follow the check box; the page size shows
// that it follows the display count until it is set.
void MainWindowTest::archiveSettings() {
  Fixture f;
  f.action(ActionId::EditHTM)->trigger();
  f.window->PageControl1()->setCurrentIndex(2);
  QCoreApplication::processEvents();
  auto* box = f.window->findChild<QCheckBox*>(QStringLiteral("ArchiveCheckBox"));
  auto* size = f.window->findChild<QSpinBox*>(QStringLiteral("ArchivePageSize"));
  auto* name = f.window->findChild<QLineEdit*>(QStringLiteral("ArchiveName"));
  QVERIFY(box && size && name);
  QVERIFY(!box->isChecked() && !size->isEnabled() && !name->isEnabled());
  QCOMPARE(name->text(), QStringLiteral("news-archive-N.htm"));
  QCOMPARE(size->value(), 0);
  QCOMPARE(size->text(), QStringLiteral("as on the news page"));
  box->click();
  QVERIFY(f.doc().Flag(Field::ArchiveCheckBox));
  QVERIFY(size->isEnabled() && name->isEnabled());
  size->setValue(12);
  QCOMPARE(f.doc().Int(Field::ArchivePageSize), 12);
  name->selectAll();
  QTest::keyClicks(name, QStringLiteral("old-N.htm"));
  QCOMPARE(f.doc().Text(Field::ArchiveName), Bytes("old-N.htm"));
  QVERIFY(f.doc().DocumentModified);
}

// Types into the password question once it is open; `text` empty presses its Cancel.
static void AnswerPasswordQuestion(const QString& text, bool* pagesHidden) {
  QTimer::singleShot(50, [text, pagesHidden] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    QCOMPARE(dialog->objectName(), QStringLiteral("EnterPass"));
    auto* main = qobject_cast<TCorvane*>(dialog->parentWidget());
    *pagesHidden = main && !main->PageControl1()->isVisible();
    if (text.isEmpty()) {
      dialog->findChild<QPushButton*>(QStringLiteral("Cancel"))->click();
      return;
    }
    auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("EPass"));
    // A prefix does not open it; the exact text does, at once and without an OK button.
    QTest::keyClicks(edit, text.left(text.size() - 1));
    QVERIFY(dialog->isVisible());
    QTest::keyClicks(edit, text.right(1));
  });
}

void MainWindowTest::editorPasswordIsAskedBeforeTheDocumentShows() {
  Fixture f(2);
  // A document with an editor password beside the two demo documents.
  {
    test::ScriptedUi writerUi;
    SiteDocument doc(writerUi);
    FileCommands files(doc);
    doc.AddArticle().SetHeading("Locked news");
    doc.SetText(Field::EditorPassword, "abc");
    doc.DocumentPath = f.site / "locked.wsu";
    QVERIFY(files.SaveFileExecute());
  }
  bool pagesHidden = false;
  AnswerPasswordQuestion(QStringLiteral("abc"), &pagesHidden);
  f.ui.files = {f.site / "locked.wsu"};
  f.action(ActionId::OpenFile)->trigger();
  QVERIFY(pagesHidden);
  QVERIFY(f.window->PageControl1()->isVisible());
  QCOMPARE(f.doc().ArticleCount(), 1);
  QCOMPARE(f.doc().Article(0).Heading(), Bytes("Locked news"));

  // Cancel empties the document and offers the documents of the site folder again.
  f.window->FileSelection()->hide();
  AnswerPasswordQuestion(QString(), &pagesHidden);
  f.ui.files = {f.site / "locked.wsu"};
  f.action(ActionId::OpenFile)->trigger();
  QCOMPARE(f.doc().ArticleCount(), 0);
  QVERIFY(f.doc().DocumentPath.empty());
  QVERIFY(f.window->PageControl1()->isVisible());
  QVERIFY(f.window->FileSelection()->isVisible());
}

void MainWindowTest::passwordsSetAndUnlock() {
  Fixture f;
  QVERIFY(!f.doc().DocumentModified);
  f.window->UpdateActions();
  QVERIFY(f.action(ActionId::PwdSet)->isEnabled());  // also while the settings are locked
  f.action(ActionId::PwdSet)->trigger();
  ui::TPassChangeDialog* dialog = f.window->PassChangeDialog();
  QVERIFY(dialog && dialog->isVisible());
  QCoreApplication::processEvents();
  // No password yet: the current-password field is done with, the new ones are open.
  QVERIFY(!dialog->OldPass()->isEnabled());
  QVERIFY(dialog->NewPass1()->isEnabled());
  f.action(ActionId::PwdSet)->trigger();  // a second time: the same dialog
  QCOMPARE(f.window->PassChangeDialog(), dialog);
  QTest::keyClicks(dialog->NewPass1(), "secret");
  QTest::keyClicks(dialog->NewPass2(), "secreT");
  QVERIFY(!dialog->BtnOK()->isEnabled());
  dialog->NewPass2()->clear();
  QTest::keyClicks(dialog->NewPass2(), "secret");
  QVERIFY(dialog->BtnOK()->isEnabled());
  dialog->BtnOK()->click();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  QVERIFY(!f.window->PassChangeDialog());
  QCOMPARE(f.doc().Text(Field::EditorPassword), Bytes("secret"));
  QVERIFY(f.doc().DocumentModified);

  // The settings password: a prefix or another case does not unlock; the exact text does.
  f.doc().SetText(Field::EditPass, "abc");
  QTimer::singleShot(50, [&] {
    auto* ask = qobject_cast<ui::TEnterPass*>(QApplication::activeModalWidget());
    QVERIFY(ask && ask->ForSettings());
    QTest::keyClicks(ask->EPass(), "ABC");
    QVERIFY(ask->isVisible());
    ask->EPass()->clear();
    QTest::keyClicks(ask->EPass(), "ab");
    QVERIFY(ask->isVisible());
    QTest::keyClicks(ask->EPass(), "c");
  });
  f.action(ActionId::EditHTM)->trigger();
  QVERIFY(!f.window->SettingsLocked());
  QVERIFY(f.window->PageControl1()->tabBar()->isVisible());
}

QTEST_MAIN(MainWindowTest)
#include "test_main_window.moc"
