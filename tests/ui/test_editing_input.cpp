// What the person's mouse, keyboard and drops do to the fields of the window: the wheel
// scrolls the page over a box that has no focus, the formatting commands follow the
// selection, drops are copies, Tab leaves a heading and a date, pasted HTML keeps what the
// model can hold. The rules behind them are the library's and are tested there.
#include <QAbstractScrollArea>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QDropEvent>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSpinBox>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QUrl>
#include <QWheelEvent>
#include <filesystem>
#include <functional>

#include "app/actions.h"
#include "articles/news_article.h"
#include "document/site_document.h"
#include "html/rich_text.h"
#include "support/temp_dir.h"
#include "ui/article_list.h"
#include "ui/body_edit.h"
#include "ui/field_pages.h"
#include "ui/main_window.h"
#include "ui/news_panel.h"
#include "ui/window_fixture.h"

using namespace corvane;
using corvane::ui::TNews;

namespace {

// Sends wheel, key, drag and paste events to the widgets of a whole main window and checks focus,
// field values and the document behind them. Each test builds its own fixture, and the helpers
// bring a page to the front, add articles, deliver a wheel turn or set a selection. Focus checks
// need an active window, so the constructor waits for one before a test starts. Pending events are
// run after steps that change pages or articles, so that layout and panels have settled before
// they are looked at.
struct Fixture : test::WindowFixture {
  Fixture() : WindowFixture(1) {
    window->activateWindow();
    (void)QTest::qWaitForWindowActive(window.get());
  }
  QAction* action(ActionId id) { return window->Action(id); }
  void showPage(int index) {
    // Pages after the first are asked for through this action before the tab is switched; page 0
    // needs no such step.
    if (index > 0) action(ActionId::EditHTM)->trigger();  // the demo has no settings password
    window->PageControl1()->setCurrentIndex(index);
    QCoreApplication::processEvents();
  }
  // Articles enough that the News Editor scrolls.
  void addArticles(int count) {
    // These come on top of the articles the fixture already has, so tests work from ArticleCount()
    // and not from count.
    for (int i = 0; i < count; ++i) doc().AddArticle().SetHeading("article " + std::to_string(i));
    QCoreApplication::processEvents();
  }
};

// A wheel turn as the desktop delivers it: to the innermost widget under the pointer, marked
// as coming from the window system, so that what the widget leaves goes on to its parents.
void TurnWheel(QWidget* widget, int angle) {
  // A compound box has inner widgets, such as the line edit inside a date box, and the desktop
  // would give the turn to that one. childAt() returns null where no child lies, and then the
  // widget itself is the target.
  const QPoint centre = widget->rect().center();
  QWidget* target = widget->childAt(centre);
  if (!target) target = widget;
  const QPointF local = target->mapFrom(widget, centre);
  // The angle is in eighths of a degree: 120 is one notch of a common wheel, and a negative value
  // turns down the page.
  QWheelEvent event(local, target->mapToGlobal(local), QPoint(), QPoint(0, angle), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QSpontaneKeyEvent::setSpontaneous(&event);
  // Called directly because sendEvent() would clear the spontaneous mark set just above.
  qApp->notify(target, &event);
  QCoreApplication::processEvents();
}

// A body's text as the model holds it.
RichText ModelOf(QTextEdit* body) {
  // Converts the text in the editor as it stands, without going through the article stored in the
  // document.
  return ui::ToRichText(*body->document());
}

// Selects the characters from the first position up to, but not including, the second: 6 to 12 in
// "first second" is "second". The caret ends at the second position.
void Select(QTextEdit* body, int from, int to) {
  QTextCursor c = body->textCursor();
  c.setPosition(from);
  c.setPosition(to, QTextCursor::KeepAnchor);
  body->setTextCursor(c);
}

}  // namespace

class EditingInputTest : public QObject {
  Q_OBJECT
 private slots:
  void wheelScrollsThePageOverABoxWithoutFocus_data();
  void wheelScrollsThePageOverABoxWithoutFocus();
  void ctrlBOnAPlainWordAfterABoldOneWorksAtOnce();
  void droppedPictureIsTakenAsACopy();
  void textDroppedFromElsewhereIsACopy();
  void tabLeavesTheHeadingAndTheDate();
  void newArticleStartsAtItsHeading();
  void deleteButtonIsReachedByTheKeyboard();
  void captionsAreTextNotMarkup();
  void numberBoxesAreAsWideAsTheirValues();
  void pastedHtmlKeepsLinksListsAndFormats();
};

// The page numbers are tab indexes: 0 the articles, 1 the template, 2 the settings. On pages 1 and
// 2 the box is found by its object name; on page 0 it is taken from an article's panel.
void EditingInputTest::wheelScrollsThePageOverABoxWithoutFocus_data() {
  QTest::addColumn<int>("page");
  QTest::addColumn<QString>("name");
  QTest::newRow("number box on the Template page") << 1 << QStringLiteral("MaxHeight");
  QTest::newRow("JPEG quality on the Template page") << 1 << QStringLiteral("JpegCompression");
  QTest::newRow("drop-down list on the Settings page") << 2 << QStringLiteral("ProxyType");
  QTest::newRow("date of an article") << 0 << QStringLiteral("NewsDate");
}

// Turns the wheel twice over the same box. Without focus the value, the modified flag and the
// focus must stay as they were while the page moves; with focus the value must change while the
// page stands still.
void EditingInputTest::wheelScrollsThePageOverABoxWithoutFocus() {
  QFETCH(int, page);
  QFETCH(QString, name);
  Fixture f;
  f.window->resize(1024, 600);
  f.showPage(page);
  QAbstractScrollArea* area = nullptr;
  QWidget* box = nullptr;
  if (page == 0) {
    f.addArticles(8);
    area = f.window->Articles();
    // Scrolls past the top row and 20 pixels into the second. The newest article is at the top, so
    // with n articles the second row shows index n - 2.
    area->verticalScrollBar()->setValue(ui::ArticleList::RowHeight() + 20);
    QCoreApplication::processEvents();
    // The panel of the second row, in view.
    TNews* panel = f.window->Articles()->PanelFor(f.doc().ArticleCount() - 2);
    QVERIFY(panel);
    box = panel->DateEdit();
    // A date in the middle of the year and the month, so that a step down in any of its
    // sections changes it (on the first of January none would).
    qobject_cast<QDateEdit*>(box)->setDate(QDate(2026, 6, 15));
  } else {
    auto* scroll =
        page == 1 ? f.window->Fields().TemplatePage() : f.window->Fields().SettingsPage();
    box = scroll->findChild<QWidget*>(name);
    QVERIFY(box);
    scroll->ensureWidgetVisible(box, 50, 150);
    area = scroll;
  }
  QCoreApplication::processEvents();
  QScrollBar* bar = area->verticalScrollBar();
  const int top = bar->value();
  // Without room below, the page could not move and the scroll check further down would fail for a
  // reason that has nothing to do with the box.
  QVERIFY2(top < bar->maximum(), "the page can scroll down from here");
  QVERIFY(box->isVisible() && box->isEnabled());

  // Turns the value of the three kinds of box into a string that can be compared. What is neither
  // a spin box nor a combo box is taken to be a date box, so a data row with another kind of
  // widget needs a branch of its own.
  const auto valueOf = [box]() -> QString {
    if (auto* spin = qobject_cast<QSpinBox*>(box)) return QString::number(spin->value());
    if (auto* combo = qobject_cast<QComboBox*>(box)) return QString::number(combo->currentIndex());
    return qobject_cast<QDateEdit*>(box)->date().toString(Qt::ISODate);
  };
  const QString before = valueOf();
  f.window->PageControl1()->tabBar()->setFocus();
  // Adding articles and setting the date above can mark the document as modified; cleared here,
  // the flag speaks for the wheel turn alone.
  f.doc().DocumentModified = false;

  TurnWheel(box, -120);
  QCOMPARE(valueOf(), before);
  QVERIFY(!f.doc().DocumentModified);
  QVERIFY2(bar->value() > top, "the page scrolled");
  QVERIFY(!box->hasFocus());

  // With the keyboard focus the box takes the wheel.
  if (page == 0) {
    // The first turn moved the page, so the box is brought back into view before it gets the
    // focus.
    area->verticalScrollBar()->setValue(top);
    QCoreApplication::processEvents();
  } else {
    static_cast<QScrollArea*>(area)->ensureWidgetVisible(box, 50, 150);
  }
  box->setFocus();
  QVERIFY(box->hasFocus());
  // Read only after setFocus(), because giving a widget the focus can itself scroll the page.
  const int focusedTop = bar->value();
  TurnWheel(box, -120);
  QVERIFY(valueOf() != before);
  QCOMPARE(bar->value(), focusedTop);
  // The field is left while the window still stands (leaving JpegCompression re-encodes).
  f.window->PageControl1()->tabBar()->setFocus();
}

// After the first word is made bold, the command must go by the new selection. If it still worked
// from the bold word's state, the first press on "second" would turn bold off instead of on.
void EditingInputTest::ctrlBOnAPlainWordAfterABoldOneWorksAtOnce() {
  Fixture f;
  f.window->Articles()->FocusArticle(0);
  auto* body = qobject_cast<QTextEdit*>(QApplication::focusWidget());
  QVERIFY(body);
  // With everything selected, the typing replaces what the body held, so the positions used below
  // count from 0.
  body->selectAll();
  QTest::keyClicks(body, "first second");
  QTest::keyClick(body, Qt::Key_Home);
  // Make the first word bold.
  Select(body, 0, 5);
  QTest::keyClick(body, Qt::Key_B, Qt::ControlModifier);
  // Select the plain word in the same body: one press of Ctrl+B makes it bold.
  Select(body, 6, 12);
  QTest::keyClick(body, Qt::Key_B, Qt::ControlModifier);
  RichText model = ModelOf(body);
  QCOMPARE(model.paragraphs.size(), std::size_t{1});
  // Position 5, the space, lies in neither selection (0 to 5 and 6 to 12), so it stays plain and
  // is left out of the check.
  for (const TextRun& run : model.paragraphs[0].runs)
    if (run.text != " ") QVERIFY2(run.format.bold, run.text.c_str());
  QVERIFY(f.action(ActionId::edBold)->isChecked());
  // And the check mark follows the selection back to plain text.
  body->selectAll();
  // End drops the selection and puts the caret at position 12, so the "!" typed next is the
  // character from 12 to 13.
  QTest::keyClick(body, Qt::Key_End);
  QTest::keyClicks(body, "!");
  Select(body, 12, 13);
  QTest::keyClick(body, Qt::Key_I, Qt::ControlModifier);  // italic: the bold mark is refreshed too
  // The expected value is read from the selection's own format, so the check holds whichever
  // weight the typed "!" took on.
  QCOMPARE(f.action(ActionId::edBold)->isChecked(),
           body->currentCharFormat().fontWeight() >= QFont::Bold);
}

// A drop is three events in turn, enter, move and drop, and each must be answered with Copy
// although Move is offered too. A source that is told its file was moved may delete the original.
void EditingInputTest::droppedPictureIsTakenAsACopy() {
  Fixture f;
  f.doc().SetFlag(Field::BitCheckBox, true);
  test::TempDir files;
  const std::filesystem::path picture = files / "holiday.bmp";
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(Qt::darkGreen);
  QVERIFY(image.save(QString::fromStdString(picture.string())));

  // Onto the panel and onto the body: the file manager offers copy and move and proposes move.
  for (int onBody = 0; onBody < 2; ++onBody) {
    // A new article for each pass, so that a picture attached in the first cannot make the second
    // succeed.
    NewsArticle& article = f.doc().AddArticle();
    QCoreApplication::processEvents();
    TNews* panel = f.window->Articles()->PanelFor(f.doc().IndexOf(&article));
    QVERIFY(panel && panel->PicturePart()->isVisible());
    // A text edit is a scroll area and gets its drag events at the viewport, not at the outer
    // widget.
    QWidget* target = onBody ? static_cast<QWidget*>(panel->Body()->viewport()) : panel;
    const QPoint at = onBody ? target->rect().center() : QPoint(3, 3);
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(picture.string()))});
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    // Shift together with both actions offered makes Qt propose a move, the case in which a
    // handler that just takes the proposed action would go wrong.
    QDragEnterEvent enter(at, offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(target, &enter);
    QVERIFY(enter.isAccepted());
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QDragMoveEvent move(at, offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(target, &move);
    QVERIFY(move.isAccepted());
    QCOMPARE(move.dropAction(), Qt::CopyAction);
    QDropEvent drop(at, offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QCOMPARE(drop.proposedAction(), Qt::MoveAction);  // what a file manager may propose
    QApplication::sendEvent(target, &drop);
    QVERIFY(drop.isAccepted());
    QCOMPARE(drop.dropAction(), Qt::CopyAction);
    QVERIFY(article.PictureAttached());
    // No real drag source is at work here, so this shows that the handler itself leaves the file
    // where it was.
    QVERIFY(std::filesystem::exists(picture));
  }
}

void EditingInputTest::textDroppedFromElsewhereIsACopy() {
  Fixture f;
  TNews* panel = f.window->Articles()->PanelFor(0);
  QVERIFY(panel);
  auto* htm2 = f.window->findChild<QPlainTextEdit*>(QStringLiteral("Htm2"));
  auto* ftpHost = f.window->findChild<QLineEdit*>(QStringLiteral("FtpHost"));
  QVERIFY(htm2 && ftpHost);
  panel->Body()->clear();
  // Pairs the widget that receives the events with a function that reads its field after the drop.
  // The two multi-line fields take drops at their viewport, the line edits directly.
  const struct {
    const char* what;
    QWidget* target;
    std::function<QString()> text;
  } targets[] = {
      {"body", panel->Body()->viewport(), [&] { return panel->Body()->toPlainText(); }},
      {"heading", panel->HeadingEdit(), [&] { return panel->HeadingEdit()->text(); }},
      {"template field", htm2->viewport(), [&] { return htm2->toPlainText(); }},
      {"settings field", ftpHost, [&] { return ftpHost->text(); }},
  };
  f.showPage(1);
  for (const auto& t : targets) {
    if (t.target == ftpHost) f.showPage(2);
    if (t.target == panel->HeadingEdit() || t.target == panel->Body()->viewport()) f.showPage(0);
    QMimeData mime;
    mime.setText(QStringLiteral("dropped"));
    const QPoint at = t.target->rect().center();
    const Qt::DropActions offered = Qt::CopyAction | Qt::MoveAction;
    QDragEnterEvent enter(at, offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(t.target, &enter);
    QVERIFY2(enter.isAccepted(), t.what);
    QCOMPARE(enter.dropAction(), Qt::CopyAction);
    QDragMoveEvent move(at, offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QApplication::sendEvent(t.target, &move);
    QCOMPARE(move.dropAction(), Qt::CopyAction);
    QDropEvent drop(at, offered, &mime, Qt::LeftButton, Qt::ShiftModifier);
    QCOMPARE(drop.proposedAction(), Qt::MoveAction);
    QApplication::sendEvent(t.target, &drop);
    QVERIFY2(drop.isAccepted(), t.what);
    // Copy is what keeps the text in the program it was dragged from; after a move that program
    // would remove it.
    QCOMPARE(drop.dropAction(), Qt::CopyAction);
    QVERIFY2(t.text().contains(QStringLiteral("dropped")), t.what);
  }
}

// Walks the focus forward from heading to date to body and beyond, then back the same way, and
// checks that the keys used for it change neither the date nor the text.
void EditingInputTest::tabLeavesTheHeadingAndTheDate() {
  Fixture f;
  TNews* panel = f.window->Articles()->PanelFor(0);
  QVERIFY(panel);
  panel->HeadingEdit()->setFocus();
  QTest::keyClick(panel->HeadingEdit(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(panel->DateEdit()));
  const QDate date = panel->DateEdit()->date();
  // A QDateEdit by itself lets Tab step through its day, month and year before it gives up the
  // focus. Here a single Tab has to leave it.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(panel->Body()));
  QCOMPARE(panel->DateEdit()->date(), date);
  // Tab in the body types a tab; Ctrl+Tab leaves it, Ctrl+Shift+Tab goes back.
  panel->Body()->clear();
  QTest::keyClick(panel->Body(), Qt::Key_Tab);
  QCOMPARE(panel->Body()->toPlainText(), QStringLiteral("\t"));
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(panel->Body()));
  QTest::keyClick(panel->Body(), Qt::Key_Tab, Qt::ControlModifier);
  QVERIFY(QApplication::focusWidget() != panel->Body());
  QCOMPARE(panel->Body()->toPlainText(), QStringLiteral("\t"));
  // A tab widget uses Ctrl+Tab to change pages, so the key must move the focus without reaching
  // it.
  QCOMPARE(f.window->PageControl1()->currentIndex(), 0);
  panel->Body()->setFocus();
  // Qt reports Tab with Shift held as Key_Backtab, so that is the key to send for the way back.
  QTest::keyClick(panel->Body(), Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(panel->DateEdit()));
  QTest::keyClick(panel->DateEdit(), Qt::Key_Backtab, Qt::ShiftModifier);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(panel->HeadingEdit()));
}

void EditingInputTest::newArticleStartsAtItsHeading() {
  Fixture f;
  auto* add = f.window->findChild<QPushButton*>(QStringLiteral("Button1"));
  QVERIFY(add);
  // The count before the click is also the index of the new article: with 1 article there, the new
  // one has index 1.
  const int before = f.doc().ArticleCount();
  add->click();
  QCoreApplication::processEvents();
  QCOMPARE(f.doc().ArticleCount(), before + 1);
  TNews* panel = f.window->Articles()->PanelFor(before);
  QVERIFY(panel);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(panel->HeadingEdit()));
  // Typed into whatever has the focus rather than into the heading field by name, so the text
  // arrives only if the focus is really there.
  QTest::keyClicks(QApplication::focusWidget(), "Open day");
  QCOMPARE(f.doc().Article(before).Heading(), Bytes("Open day"));
}

void EditingInputTest::deleteButtonIsReachedByTheKeyboard() {
  Fixture f;
  const int before = f.doc().ArticleCount();
  TNews* panel = f.window->Articles()->PanelFor(0);
  QVERIFY(panel);
  auto* x = panel->DeleteMark();
  QCOMPARE(x->text(), QStringLiteral("X"));
  QVERIFY(x->focusPolicy() & Qt::TabFocus);
  QVERIFY(x->toolTip().contains(QStringLiteral("Shift")));
  QVERIFY(x->toolTip().contains(QStringLiteral("Ctrl")));
  // Tab from the last field of the panel reaches it; Space asks, Cancel keeps the article.
  const std::vector<QWidget*> parts = panel->FocusParts();
  // The button's place as the last stop is read from the panel's list of focus parts; the focus is
  // then set directly instead of pressing Tab through the panel.
  QCOMPARE(parts.back(), static_cast<QWidget*>(x));
  x->setFocus();
  QVERIFY(x->hasFocus());
  // The scripted answer stands in for the person: Cancel must leave the count as it was, and the
  // single entry in asked shows that the question was put.
  f.ui.answers = {Answer::Cancel};
  QTest::keyClick(x, Qt::Key_Space);
  QCOMPARE(f.ui.asked.size(), std::size_t{1});
  QCOMPARE(f.doc().ArticleCount(), before);
  f.ui.answers = {Answer::Yes};
  QTest::keyClick(x, Qt::Key_Space);
  // The deleted article's panel may be gone by now, so neither x nor panel is used after this.
  QCOMPARE(f.doc().ArticleCount(), before - 1);
}

// By default a QLabel guesses from its text whether it is markup, and a caption such as "<Img>
// elements:" could lose its first word. Each label with text must therefore be set to plain text.
void EditingInputTest::captionsAreTextNotMarkup() {
  Fixture f;
  f.doc().SetFlag(Field::BitCheckBox, true);
  QCoreApplication::processEvents();
  std::vector<QLabel*> labels;
  for (QWidget* page : {static_cast<QWidget*>(f.window->Fields().TemplatePage()),
                        static_cast<QWidget*>(f.window->Fields().SettingsPage())})
    for (QLabel* label : page->findChildren<QLabel*>())
      if (!label->text().isEmpty()) labels.push_back(label);
  TNews* panel = f.window->Articles()->PanelFor(0);
  QVERIFY(panel);
  for (QLabel* label : panel->findChildren<QLabel*>())
    if (!label->text().isEmpty()) labels.push_back(label);
  // Makes sure the search found the captions at all; with an empty list the loop below would pass
  // without checking anything.
  QVERIFY(labels.size() > 30);
  for (QLabel* label : labels)
    QVERIFY2(label->textFormat() == Qt::PlainText, qPrintable(label->objectName()));
  auto* img = f.window->findChild<QLabel*>(QStringLiteral("ImgElementsLabel"));
  QVERIFY(img);
  QCOMPARE(img->text(), QStringLiteral("<Img> elements:"));
}

// Checks each box from both sides: not stretched across the page, yet wide enough for its longest
// content. The page is shown first, so that the widths are those of a finished layout.
void EditingInputTest::numberBoxesAreAsWideAsTheirValues() {
  Fixture f;
  f.showPage(1);
  for (const char* name : {"MaxWidth", "MaxHeight", "JpegCompression"}) {
    auto* spin = f.window->findChild<QSpinBox*>(QLatin1String(name));
    QVERIFY(spin);
    QVERIFY2(spin->width() <= spin->sizeHint().width(), name);
    QVERIFY2(spin->width() < f.window->width() / 4, name);
    // Its largest value fits.
    QVERIFY(spin->width() >
            spin->fontMetrics().horizontalAdvance(QString::number(spin->maximum())));
  }
  f.showPage(2);
  for (const char* name : {"SSLVersion", "ProxyType"}) {
    auto* combo = f.window->findChild<QComboBox*>(QLatin1String(name));
    QVERIFY(combo);
    QVERIFY2(combo->width() < f.window->width() / 2, name);
    // Every entry is measured, since the widest one need not be the one now selected.
    for (int i = 0; i < combo->count(); ++i)
      QVERIFY(combo->width() > combo->fontMetrics().horizontalAdvance(combo->itemText(i)));
  }
  // These are line edits and have no maximum to ask for, so the highest port number, 65535, serves
  // as the longest value.
  for (const char* name : {"FtpPort", "ProxyPort", "ServerPort"}) {
    auto* port = f.window->findChild<QLineEdit*>(QLatin1String(name));
    QVERIFY(port);
    QVERIFY2(port->width() < f.window->width() / 4, name);
    QVERIFY(port->width() > port->fontMetrics().horizontalAdvance(QStringLiteral("65535")));
  }
}

void EditingInputTest::pastedHtmlKeepsLinksListsAndFormats() {
  Fixture f;
  f.window->Articles()->FocusArticle(0);
  auto* body = qobject_cast<QTextEdit*>(QApplication::focusWidget());
  QVERIFY(body);
  body->clear();
  // Text already on the line shows that the first pasted paragraph joins it instead of starting a
  // new one.
  QTest::keyClicks(body, "News: ");
  // The clipboard takes ownership of this object in setMimeData(), so it is not deleted here.
  auto* mime = new QMimeData;
  mime->setHtml(QStringLiteral(
      "<meta charset='utf-8'><!--StartFragment--><p>Read <a href=\"https://example.org/club\" "
      "style=\"color:#0645ad;text-decoration:underline\">the club page</a> and "
      "<b>bring</b> <span style=\"color:#ff0000\">cake</span>.<img src=\"x.png\"></p>"
      "<ul><li>Monday</li><li>Friday</li></ul><table><tr><td>10:00</td><td>Hall</td></tr></table>"
      "<!--EndFragment-->"));
  // The plain version is offered beside the HTML. It has no address, list or table, so a paste
  // that took it would fail the comparison below.
  mime->setText(QStringLiteral("Read the club page and bring cake."));
  QApplication::clipboard()->setMimeData(mime);
  QTest::keyClick(body, Qt::Key_V, Qt::ControlModifier);
  QCoreApplication::processEvents();
  // Read from the article in the document, not from the editor, so the check also covers the way
  // from the widget into the stored RTF.
  const RichText model = ReadRtf(f.doc().Article(0).Body());
  // What the model cannot hold becomes text: the link is followed by its address in brackets, each
  // list item starts with a bullet, and the cells of a row are parted by a tab. The picture leaves
  // nothing behind.
  QCOMPARE(QString::fromStdString(ToPlainText(model)),
           QStringLiteral("News: Read the club page (https://example.org/club) and bring cake.\r\n"
                          "\u2022 Monday\r\n\u2022 Friday\r\n10:00\tHall"));
  // The link's colour and underline are no formatting; bold and red are.
  for (const TextRun& run : model.paragraphs[0].runs) {
    // The word is in the link's caption and in its address, so runs of either are checked.
    if (run.text.find("club") != std::string::npos) {
      QVERIFY(!run.format.underline);
      QVERIFY(!run.format.color);
    }
    if (run.text == "bring") QVERIFY(run.format.bold);
    // The colour is held as 0xRRGGBB, so #ff0000 from the HTML is 0xFF0000.
    if (run.text == "cake") QCOMPARE(run.format.color, std::optional<std::uint32_t>(0xFF0000));
  }
  QVERIFY(f.ui.errors.empty());
}

QTEST_MAIN(EditingInputTest)
#include "test_editing_input.moc"
