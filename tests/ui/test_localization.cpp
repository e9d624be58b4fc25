// Localization of the windows: the file of the working directory at start-up, what each kind
// of control takes, the actions and the two submenus, a fresh password question, an empty and
// a damaged file, and the German translation that comes with the program.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/localization.h"
#include "core/messages.h"
#include "ui/about_box.h"
#include "ui/localize_windows.h"
#include "ui/menu_bar.h"
#include "ui/password_dialogs.h"
#include "ui/status_window.h"
#include "ui/text.h"
#include "ui/window_fixture.h"

using namespace corvane;
using corvane::ui::TCorvane;
namespace fs = std::filesystem;

namespace {

void WriteFile(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

Bytes Scrambled(Bytes plain) {
  ScrambleStream(LocalizationKey, plain);
  return plain;
}

// Start-up in a working directory of its own, which holds the localization file if one is given.
struct Started {
  test::TempDir cwd;
  QString before = QDir::currentPath();
  std::unique_ptr<test::WindowFixture> f;

  explicit Started(const std::optional<Bytes>& file, int documents = 0) {
    if (file) WriteFile(cwd / "Local.lkz", *file);
    QDir::setCurrent(QString::fromStdString(cwd.Path().string()));
    f = std::make_unique<test::WindowFixture>(documents);
  }
  ~Started() {
    QDir::setCurrent(before);
    SetDefaultTexts();
  }
  TCorvane& w() { return *f->window; }
  template <typename W>
  W* find(const char* name, QWidget* in = nullptr) {
    return (in ? in : f->window.get())->findChild<W*>(QLatin1String(name));
  }
};

// The source of the program's own texts, as lkz export writes it.
LocalizationSource OwnSource() {
  test::WindowFixture f(0);
  return BuiltInSource(f.window->LocalizationControls());
}

LocalizationSource::Control& ControlIn(LocalizationSource& s, const char* window,
                                       const char* name) {
  for (auto& c : s.controls)
    if (c.window == window && c.name == name) return c;
  throw std::runtime_error(std::string("no control ") + name);
}

// Every text a person can see in the main window (its menus' entries too), with where it is.
std::vector<std::pair<QString, QString>> VisibleTexts(TCorvane& w) {
  std::vector<std::pair<QString, QString>> texts;
  const auto add = [&](const QString& where, const QString& text) {
    if (!text.trimmed().isEmpty()) texts.emplace_back(where, text);
  };
  for (QWidget* child : w.findChildren<QWidget*>()) {
    if (child->window() != &w) continue;  // other windows
    const QString where = child->objectName() + "/" + child->metaObject()->className();
    if (auto* l = qobject_cast<QLabel*>(child)) add(where, l->text());
    if (auto* b = qobject_cast<QAbstractButton*>(child)) add(where, b->text());
    if (auto* g = qobject_cast<QGroupBox*>(child)) add(where, g->title());
    if (auto* t = qobject_cast<QTabWidget*>(child))
      for (int i = 0; i < t->count(); ++i) add(where + "#tab", t->tabText(i));
    if (auto* c = qobject_cast<QComboBox*>(child)) add(where, c->currentText());
  }
  // The entries of the menus (a top-level menu shows its caption on its menu bar button).
  for (QMenu* menu : w.findChildren<QMenu*>())
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      if (a->menu())
        add(a->menu()->objectName() + "/title", a->menu()->title());
      else
        add(menu->objectName() + "/" + a->objectName(), a->text());
    }
  return texts;
}

// A caption that two buttons of the menu bar or two entries of one menu show, with where;
// empty when each shows its own. A translation whose entries went to the wrong places shows one
// caption many times.
QString RepeatedMenuCaption(TCorvane& w) {
  std::set<QString> titles;  // the menu bar's entries
  for (const QMenu* m : w.MenuBar1()->Menus())
    if (!titles.insert(m->title()).second) return "the menu bar: \"" + m->title() + "\"";
  for (QMenu* menu : w.findChildren<QMenu*>()) {
    std::set<QString> seen;
    for (QAction* a : menu->actions()) {
      if (a->isSeparator()) continue;
      const QString text = a->menu() ? a->menu()->title() : a->text();
      if (!seen.insert(text).second) return menu->objectName() + ": \"" + text + "\"";
    }
  }
  return {};
}

}  // namespace

class LocalizationTest : public QObject {
  Q_OBJECT
 private slots:
  void withoutAFileTheBuiltInTextsStay();
  void everyTextOfTheWindowsTakesPart();
  void theFileOfTheWorkingDirectoryIsApplied();
  void aFreshPasswordQuestionTakesTheTextsAgain();
  void anEmptyFileEmptiesTheMessageTexts();
  void aDamagedFileIsReportedAndStartupGoesOn();
  void theGermanTranslationLocalizesTheMainWindow();
};

void LocalizationTest::withoutAFileTheBuiltInTextsStay() {
  Started s(std::nullopt);
  QCOMPARE(s.w().Menu("StartPrevewas1")->title(), QStringLiteral("Start Preview as"));
  QCOMPARE(s.w().Menu("MenTools")->toolTip(), QStringLiteral("Use Charset"));
  QCOMPARE(Msg(MsgStartPreviewAs), Bytes("Start Preview as"));
  QVERIFY(s.f->ui.asked.empty());
  QCOMPARE(RepeatedMenuCaption(s.w()), QString());
}

// A text no entry can reach would stay English in every translation: every caption of the
// four windows belongs to a control of the walk.
void LocalizationTest::everyTextOfTheWindowsTakesPart() {
  test::WindowFixture f(0);
  std::set<QString> walked;
  for (const auto& c : f.window->LocalizationControls())
    walked.insert(QString::fromStdString(c.window + "/" + c.name));
  QCOMPARE(walked.count(QStringLiteral("Corvane/")), 1u);  // the menu bar's unnamed buttons
  ui::TEnterPass enterPass(Bytes(), true, f.window.get());
  const std::vector<std::pair<QString, QWidget*>> windows = {{"Corvane", f.window.get()},
                                                             {"About", f.window->AboutBox()},
                                                             {"EnterPass", &enterPass},
                                                             {"Status", f.window->StatusForm()}};
  for (const auto& [name, window] : windows)
    for (QWidget* child : window->findChildren<QWidget*>()) {
      if (child->window() != window || child->parentWidget() == f.window->MenuBar1()) continue;
      // Lines that show a message text are localized through the messages.
      if (child->property(ui::kMessageTextControl).toBool()) continue;
      QString text;
      if (auto* l = qobject_cast<QLabel*>(child)) text = l->text();
      if (auto* b = qobject_cast<QAbstractButton*>(child); b && !qobject_cast<QToolButton*>(b))
        text = b->text();
      if (auto* g = qobject_cast<QGroupBox*>(child)) text = g->title();
      if (text.isEmpty()) continue;
      QVERIFY2(walked.count(name + "/" + child->objectName()),
               qPrintable(name + ": \"" + text + "\" is not reached by localization"));
    }
}

void LocalizationTest::theFileOfTheWorkingDirectoryIsApplied() {
  LocalizationSource source = OwnSource();
  source.charset = 0;
  ControlIn(source, "Corvane", "").caption = "&Datei";
  ControlIn(source, "Corvane", "Button1").caption = "Neuer Artikel";
  ControlIn(source, "Corvane", "Button1").hint = "Fügt einen Artikel hinzu";
  ControlIn(source, "Corvane", "FtpPort").text = "2121";
  ControlIn(source, "Corvane", "ProxyType").text = "Kein Proxy\r\nHTTP";
  ControlIn(source, "Corvane", "Template").caption = "Vorlage";
  ControlIn(source, "About", "CorvaneInfo").caption = "caption value";
  ControlIn(source, "About", "CorvaneInfo").text = "Zeile 1\r\nZeile 2";
  ControlIn(source, "Status", "HideStatus").caption = "Fenster ausblenden";
  source.actions[static_cast<int>(ActionId::OpenFile)].caption = "Öffnen";
  source.actions[static_cast<int>(ActionId::OpenFile)].hint = "Öffnet eine WSU-Datei";
  source.actions[static_cast<int>(ActionId::SetCharset)].caption = "Westlich";
  source.messages[MsgStartPreviewAs] = "Vorschau als";
  source.messages[MsgUseCharset] = "Zeichensatz";
  source.messages[MsgHeading] = "Überschrift:";

  Started s(PackLocalization(source), 1);
  TCorvane& w = s.w();
  QVERIFY2(s.f->ui.asked.empty(), "no message");
  QCOMPARE(w.MenuBar1()->Menus().front()->title(), QStringLiteral("&Datei"));
  QCOMPARE(s.find<QPushButton>("Button1")->text(), QStringLiteral("Neuer Artikel"));
  QCOMPARE(s.find<QPushButton>("Button1")->toolTip(), QStringLiteral("Fügt einen Artikel hinzu"));
  // The Template page is not in the locked window; it shows its new caption once unlocked.
  QCOMPARE(w.PageControl1()->count(), 1);
  w.UnlockSettings();
  QCOMPARE(w.PageControl1()->tabText(1), QStringLiteral("Vorlage"));
  w.LockSettings();
  // The items are renamed; the one chosen stays chosen.
  auto* proxy = s.find<QComboBox>("ProxyType");
  QCOMPARE(proxy->itemText(0), QStringLiteral("Kein Proxy"));
  QCOMPARE(proxy->itemText(1), QStringLiteral("HTTP"));
  QCOMPARE(proxy->itemText(2), QStringLiteral("Open"));
  // A memo ends with the text value; the status window is localized too.
  QCOMPARE(s.find<QPlainTextEdit>("CorvaneInfo", w.AboutBox())->toPlainText(),
           QStringLiteral("Zeile 1\nZeile 2"));
  QCOMPARE(s.find<QCheckBox>("HideStatus", w.StatusForm())->text(),
           QStringLiteral("Fenster ausblenden"));
  // Actions, with every menu entry and tool button bound to them; of the charset entries
  // only the first shows the action's caption.
  QCOMPARE(w.Action(ActionId::OpenFile)->text(), QStringLiteral("Öffnen"));
  QCOMPARE(w.Action(ActionId::OpenFile)->toolTip(), QStringLiteral("Öffnet eine WSU-Datei"));
  QCOMPARE(w.CharsetAction(0)->text(), QStringLiteral("Westlich"));
  QCOMPARE(w.CharsetAction(204)->text(), QStringLiteral("Cyrillic (Windows-1251)"));
  QCOMPARE(w.Menu("StartPrevewas1")->title(), QStringLiteral("Vorschau als"));
  QCOMPARE(w.Menu("MenTools")->toolTip(), QStringLiteral("Zeichensatz"));
  QCOMPARE(Msg(MsgHeading), Bytes("\xDC"
                                  "berschrift:"));
  // Every entry of the menu bar fits on it.
  const QList<QAction*> entries = w.MenuBar1()->actions();
  QVERIFY(w.MenuBar1()->actionGeometry(entries.back()).right() < w.MenuBar1()->width());

  // The document opened after localization shows its own port; the localized text went into
  // the empty document first, as an edit would.
  QVERIFY(!w.Document().DocumentPath.empty());
  QCOMPARE(s.find<QLineEdit>("FtpPort")->text(), ui::ToQt(w.Document().Text(Field::FtpPort)));
}

void LocalizationTest::aFreshPasswordQuestionTakesTheTextsAgain() {
  LocalizationSource source = OwnSource();
  ControlIn(source, "EnterPass", "EnterPass").caption = "Kennwort eingeben";
  ControlIn(source, "EnterPass", "Label20").caption = "Kennwort:";
  ControlIn(source, "EnterPass", "Cancel").caption = "Abbrechen";
  Started s(PackLocalization(source));
  s.f->doc().SetText(Field::EditPass, "secret");
  s.w().LockSettings();
  for (int round = 0; round < 2; ++round) {
    QString title, label, cancel;
    QTimer::singleShot(50, [&] {
      auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
      QVERIFY(dialog);
      title = dialog->windowTitle();
      label = dialog->findChild<QLabel*>(QStringLiteral("Label20"))->text();
      auto* button = dialog->findChild<QPushButton*>(QStringLiteral("Cancel"));
      cancel = button->text();
      button->click();
    });
    s.w().Action(ActionId::EditHTM)->trigger();
    QCOMPARE(title, QStringLiteral("Kennwort eingeben"));
    QCOMPARE(label, QStringLiteral("Kennwort:"));
    QCOMPARE(cancel, QStringLiteral("Abbrechen"));
  }
}

void LocalizationTest::anEmptyFileEmptiesTheMessageTexts() {
  Bytes plain;
  WriteInt(0, plain);
  WriteInt(0, plain);
  WriteInt(-1, plain);
  WriteInt(-1, plain);
  Started s(Scrambled(plain));
  QVERIFY(s.f->ui.asked.empty());
  QCOMPARE(s.find<QPushButton>("Button1")->text(), QStringLiteral("Add news article"));
  QCOMPARE(s.w().Action(ActionId::OpenFile)->text(), QStringLiteral("Open"));
  QCOMPARE(s.w().Menu("StartPrevewas1")->title(), QString());
  QCOMPARE(s.w().Menu("MenTools")->toolTip(), QString());
  s.w().Action(ActionId::PwdSet)->trigger();
  ui::TPassChangeDialog* dialog = s.w().PassChangeDialog();
  QVERIFY(dialog);
  for (const char* name : {"Label1", "Label2", "Label4", "Label5", "BtnOK", "Cancel"}) {
    QWidget* w = dialog->findChild<QWidget*>(QLatin1String(name));
    QVERIFY2(w, name);
    QString text;
    if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
    if (auto* b = qobject_cast<QPushButton*>(w)) text = b->text();
    QVERIFY2(text.isEmpty(), name);
  }
  dialog->close();
}

void LocalizationTest::aDamagedFileIsReportedAndStartupGoesOn() {
  Bytes plain;
  WriteInt(1, plain);
  WriteStr("Button1", plain);
  WriteStr("Neuer Artikel", plain);  // the entry ends here
  Started s(Scrambled(plain), 1);
  QCOMPARE(s.f->ui.asked.size(), std::size_t{1});
  QCOMPARE(s.f->ui.asked[0].text, Bytes("Stream read error"));
  // The document is still opened and the stored character set applied.
  QVERIFY(!s.w().Document().DocumentPath.empty());
  QCOMPARE(s.w().Document().ArticleCount(), 3);
  QVERIFY(s.w().CharsetAction(0)->isChecked());
}

// The German translation that comes with the program, packed by the command-line tool's own
// conversion: every control entry reaches its control, and no text of the main window that
// the translation changes is still shown in English.
void LocalizationTest::theGermanTranslationLocalizesTheMainWindow() {
  const std::string path = std::string(CORVANE_SOURCE_DIR) + "/examples/localization/de.json";
  std::ifstream in(path, std::ios::binary);
  QVERIFY2(in, path.c_str());
  const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const LocalizationSource german = SourceFromJson(json);
  const LocalizationSource english = OwnSource();
  QCOMPARE(german.controls.size(), english.controls.size());
  std::set<QString> replaced;  // English texts the translation replaces
  for (std::size_t i = 0; i < english.controls.size(); ++i) {
    QCOMPARE(german.controls[i].name, english.controls[i].name);
    for (auto [en, de] : {std::pair{english.controls[i].caption, german.controls[i].caption},
                          std::pair{english.controls[i].text, german.controls[i].text}})
      for (const QString& line : QString::fromStdString(en).split(QStringLiteral("\r\n")))
        if (en != de) replaced.insert(line);
  }
  for (std::size_t i = 0; i < english.actions.size(); ++i)
    if (english.actions[i].caption != german.actions[i].caption)
      replaced.insert(QString::fromStdString(english.actions[i].caption));
  for (std::size_t i = 0; i < english.messages.size(); ++i)
    if (english.messages[i] != german.messages[i])
      replaced.insert(QString::fromStdString(english.messages[i]));

  Started s(PackLocalization(german), 1);
  QVERIFY(s.f->ui.asked.empty());
  const LocalizeResult again = s.w().Localize();  // the same file once more, to count
  QVERIFY(again.complete);
  QCOMPARE(again.entriesApplied, static_cast<int>(german.controls.size()));
  s.w().UnlockSettings();
  for (const auto& [where, text] : VisibleTexts(s.w()))
    QVERIFY2(!replaced.count(text), qPrintable(where + " still shows \"" + text + "\""));
  // The entries of a menu, each different in English, stay different.
  QCOMPARE(RepeatedMenuCaption(s.w()), QString());
  QCOMPARE(s.w().Menu("MenTools")->toolTip(),
           QString::fromStdString(german.messages[MsgUseCharset]));
}

QTEST_MAIN(LocalizationTest)
#include "test_localization.moc"
