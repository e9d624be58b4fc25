// The News Editor's article list and panels: what only the window can get wrong. The order of
// the panels, their greying, the thumbnail's place, formatting that survives a save, pictures
// dropped or pasted, the delete mark, the focus kept across changes and scrolling, and that a
// long document does not make a panel per article. The rules behind them are the library's and
// are tested there.
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDateEdit>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>

#include "articles/news_article.h"
#include "core/clock.h"
#include "core/messages.h"
#include "document/site_document.h"
#include "html/rich_text.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "ui/article_list.h"
#include "ui/body_edit.h"
#include "ui/editor_helpers.h"
#include "ui/image_viewer.h"
#include "ui/news_panel.h"
#include "ui/text.h"
#include "wsu/wsu_file.h"

using namespace corvane;
using corvane::ui::ArticleList;
using corvane::ui::TNews;

namespace {

// A document shown in an article list that fills a window, wired as the main window wires it.
struct Fixture {
  // Declaration order matters: the document keeps using ui, and the list uses both. Members are
  // destroyed in reverse, so window goes first and takes its child list with it while doc and ui
  // still exist.
  test::ScriptedUi ui;
  SiteDocument doc{ui};
  QWidget window;
  ArticleList* list;

  explicit Fixture(int height = 700) {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    list = new ArticleList(doc, ui, &window);
    layout->addWidget(list);
    // The callbacks are set after the list is built because they use the list pointer, which has
    // no value before that.
    doc.onArticlesChanged = [this] { list->Rebuild(); };
    doc.onArticlesEnabled = [this] { list->RefreshEnabled(); };
    // Of the field changes, just BitCheckBox touches the list here, as it decides whether panels
    // have a picture part. Tests that set this flag rely on this path to show or hide that part.
    doc.onFieldChanged = [this](Field f) {
      if (f == Field::BitCheckBox) list->RefreshPictureParts();
    };
    window.resize(900, height);
    window.show();
    window.activateWindow();
    QVERIFY_NO_THROW_WAIT();
  }
  // Waits until the window is active, since keyboard focus and typed keys depend on it, then lets
  // pending layout events run so that geometry can be compared. The result of the wait is dropped,
  // so a window that does not become active shows up in the later checks, not here.
  void QVERIFY_NO_THROW_WAIT() {
    (void)QTest::qWaitForWindowActive(&window);
    QCoreApplication::processEvents();
  }
  // An empty heading leaves the article as AddArticle made it. The new article gets the highest
  // index and so stands in the top row.
  NewsArticle& Add(const std::string& heading = {}) {
    NewsArticle& a = doc.AddArticle();
    if (!heading.empty()) a.SetHeading(heading);
    return a;
  }
  // Counts the panels that exist anywhere below the window, including hidden ones and those
  // showing no article, so it measures what was created and not what is visible.
  int PanelCount() const { return static_cast<int>(window.findChildren<TNews*>().size()); }
};

// One flat colour, three bytes a pixel with no padding between rows: 40 by 30 gives 3600 bytes.
// The cast comes first so that the whole product is computed in size_t and not in int.
Image Solid(int w, int h) {
  Image image;
  image.width = w;
  image.height = h;
  image.rgb.assign(static_cast<std::size_t>(w) * h * 3, 0);
  for (std::size_t i = 0; i < image.rgb.size(); i += 3) {
    image.rgb[i] = 200;
    image.rgb[i + 1] = 40;
    image.rgb[i + 2] = 90;
  }
  return image;
}

// Leaving out the colour means that no colour is set, which is different from black.
CharFormat Format(bool bold, bool italic = false, bool underline = false, bool strikeOut = false,
                  std::optional<std::uint32_t> color = std::nullopt) {
  CharFormat f;
  f.bold = bold;
  f.italic = italic;
  f.underline = underline;
  f.strikeOut = strikeOut;
  f.color = color;
  return f;
}

// A real JPEG file of the given size, written with the library's encoder.
std::string WriteJpeg(const test::TempDir& dir, const std::string& name, int w, int h) {
  const std::string path = dir / name;
  test::WriteFileBytes(path, EncodeJpeg(Solid(w, h), 90));
  return path;
}

// Drops `mime` on `target` as a drag from elsewhere would; whether the drag was accepted.
bool Drop(QWidget* target, QMimeData* mime) {
  const QPoint at = target->rect().center();
  QDragEnterEvent enter(at, Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &enter);
  if (!enter.isAccepted()) return false;
  QDropEvent drop(QPointF(at), Qt::CopyAction, mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(target, &drop);
  return drop.isAccepted();
}

}  // namespace

// Qt Test runs the private slots in the order declared, with init before and cleanup after each
// test. Tests that need a list build their own Fixture, so what could leak between them is global:
// texts, charset, clock and clipboard.
class ArticleListTest : public QObject {
  Q_OBJECT
 private slots:
  // Sets the globals afresh, so a test that stopped halfway cannot pass its charset on. The fixed
  // clock gives new articles a known date and time, which dateEditorChangesOnlyTheDate compares
  // with.
  void init() {
    SetDefaultTexts();
    ui::SetCurrentCharset(0);
    SetClock([] { return ToDateTime({2024, 3, 5, 14, 30, 0}); });
  }
  // Takes the fixed clock away again, also after a failed test.
  void cleanup() { SetClock({}); }

  void newestArticleAtTheTopAndAMovedOneKeepsItsPanel();
  void panelsOfHiddenArticlesAreGreyed();
  void panelPartsHaveTheirDesignedPlaces();
  void thumbnailStandsWhereTheRuleSays();
  void cancelledPictureDialogUntictsTheBoxOnce();
  void formattingSurvivesSaveAndReopen();
  void pictureFileDroppedOnAPanelIsAttached();
  void pastedImageIsAttached();
  void deleteMarkWithShiftDeletesAtOnce();
  void showingArticlesRaisesNoChange();
  void dateEditorChangesOnlyTheDate();
  void charsetShowsTheSameBytesAnew();
  void focusedPanelKeepsItsArticleWhenScrolledAway();
  void tabGoesThroughThePanelsInTheOrderShown();
  void fiveHundredArticlesMakeAFewPanels();
  void bodyConversionKeepsTheFiveFormats();
  void viewerOpensAndClosesOnDoubleClick();
  void storedPictureThumbnailIsDecodedScaledOnce();
  void pictureOfTheList();
};

// An article's row is the count minus one minus its index: of three articles, index 2 is in row 0
// and index 0 in row 2. After the move the panel must follow its article, not its row, or the
// user's cursor would land in another article.
void ArticleListTest::newestArticleAtTheTopAndAMovedOneKeepsItsPanel() {
  Fixture f;
  f.Add("first");
  f.Add("second");
  f.Add("third");
  TNews* top = f.list->PanelFor(2);
  QVERIFY(top);
  QCOMPARE(top->y(), 0);
  QCOMPARE(top->HeadingEdit()->text(), QStringLiteral("third"));
  QCOMPARE(f.list->PanelFor(1)->y(), ArticleList::RowHeight());
  QCOMPARE(f.list->PanelFor(0)->y(), 2 * ArticleList::RowHeight());
  QCOMPARE(f.list->PanelFor(0)->HeadingEdit()->text(), QStringLiteral("first"));

  // "Move Down" on the top article, as the main window runs it.
  f.list->FocusArticle(2);
  QCOMPARE(f.list->CurrentArticleIndex(), 2);
  // The address identifies the article across the move: comparing it with Article(1) afterwards
  // shows that the same object changed places and was not copied.
  NewsArticle* moved = &f.doc.Article(2);
  QVERIFY(f.doc.MoveDown(2));
  // The index of the moved article is now 1, so the focus has to be asked for with the new number.
  f.list->FocusArticle(1);
  QCoreApplication::processEvents();
  QCOMPARE(&f.doc.Article(1), moved);
  TNews* second = f.list->PanelFor(1);
  QCOMPARE(second, top);  // the focused panel kept its article
  QCOMPARE(second->y(), ArticleList::RowHeight());
  QCOMPARE(second->HeadingEdit()->text(), QStringLiteral("third"));
  QCOMPARE(f.list->PanelFor(2)->y(), 0);
  QCOMPARE(f.list->PanelFor(2)->HeadingEdit()->text(), QStringLiteral("second"));
  QCOMPARE(f.list->CurrentArticleIndex(), 1);
}

void ArticleListTest::panelsOfHiddenArticlesAreGreyed() {
  Fixture f;
  for (int i = 0; i < 10; ++i) f.Add("article " + std::to_string(i));
  // Leaves the seven newest articles enabled. With ten articles, 10 - 7 = 3 are greyed, indexes 0
  // to 2; after one is deleted, 9 - 7 = 2 remain greyed, indexes 0 and 1.
  f.doc.SetInt(Field::SpinEdit1, 7);
  // Gives 1 for greyed, 0 for enabled and -1 when the three editors disagree. The -1 matches
  // neither expected value, so a half-greyed panel fails the comparison.
  auto greyed = [&](int i) {
    TNews* panel = f.list->PanelFor(i);
    const bool heading = panel->HeadingEdit()->isEnabled();
    // heading, date and body follow together
    if (panel->DateEdit()->isEnabled() != heading || panel->Body()->isEnabled() != heading)
      return -1;
    return heading ? 0 : 1;
  };
  for (int i = 0; i < 10; ++i) QCOMPARE(greyed(i), i <= 2 ? 1 : 0);
  // A greyed editor shows a button face.
  TNews* panel = f.list->PanelFor(0);
  QCOMPARE(panel->HeadingEdit()->palette().color(QPalette::Disabled, QPalette::Base),
           panel->palette().color(QPalette::Active, QPalette::Button));

  // Deletes an enabled article, so that an older one has to move up into the shown seven and be
  // enabled again: index 2 was greyed and no longer is.
  f.doc.DeleteArticle(f.doc.Article(5));
  QCoreApplication::processEvents();
  QCOMPARE(f.doc.ArticleCount(), 9);
  for (int i = 0; i < 9; ++i) QCOMPARE(greyed(i), i <= 1 ? 1 : 0);
}

void ArticleListTest::panelPartsHaveTheirDesignedPlaces() {
  Fixture f;
  f.Add("a");
  TNews* panel = f.list->PanelFor(0);
  QCOMPARE(panel->height(), 215);  // the designed 201 and the picture text's caption
  QCOMPARE(panel->width(), f.list->viewport()->width());
  QCOMPARE(panel->TopBar()->height(), 30);
  QCOMPARE(panel->DeleteMark()->size(), QSize(17, 17));
  QCOMPARE(panel->DeleteMark()->text(), QStringLiteral("X"));
  QCOMPARE(panel->HeadingLabel()->text(), QStringLiteral("Heading:"));
  // the delete mark at the right, the date before it, the heading stretching up to it
  const QRect bar = panel->TopBar()->rect();
  QCOMPARE(panel->DeleteMark()->geometry().right(), bar.right());
  QVERIFY(panel->DateEdit()->geometry().right() < panel->DeleteMark()->x());
  QVERIFY(panel->DateEdit()->width() >= 91);
  QVERIFY(panel->HeadingEdit()->geometry().right() < panel->DateEdit()->x());
  QVERIFY(panel->HeadingEdit()->x() >= 48);
  QVERIFY(panel->HeadingEdit()->font().bold());
  // no picture part while the document takes no pictures
  QVERIFY(!panel->PicturePart()->isVisible());
  QVERIFY(panel->Body()->geometry().bottom() < panel->height());

  f.doc.SetFlag(Field::BitCheckBox, true);
  QCoreApplication::processEvents();
  QVERIFY(panel->PicturePart()->isVisible());
  // 140 wide, or a quarter of a wider panel (at most 300) so that the picture text reads whole
  const int pictureWidth = std::clamp(panel->width() / 4, 140, 300);
  QCOMPARE(panel->PicturePart()->width(), pictureWidth);
  QCOMPARE(panel->PicturePart()->geometry().right(), panel->width() - 1 - 5);
  QCOMPARE(panel->Body()->width(), panel->width() - 12 - pictureWidth);
  QCOMPARE(panel->AltText()->width(), pictureWidth - 10);
  QVERIFY(panel->Body()->geometry().right() < panel->PicturePart()->x());
  QCOMPARE(panel->PictureBox()->text(), QStringLiteral("Add an Image"));
  QVERIFY(!panel->PictureBox()->isChecked());
  QVERIFY(!panel->AltText()->isEnabled());
  QVERIFY(panel->AltText()->toolTip().contains(QStringLiteral("screen readers")));
  // The picture text has a visible caption right above its field, under the thumbnail's area.
  QCOMPARE(panel->AltTextLabel()->text(), QStringLiteral("Picture text:"));
  QVERIFY(panel->AltTextLabel()->isVisible());
  QCOMPARE(panel->AltTextLabel()->buddy(), static_cast<QWidget*>(panel->AltText()));
  QCOMPARE(panel->AltTextLabel()->geometry().bottom(), panel->AltText()->y() - 1);
  QVERIFY(panel->AltTextLabel()->y() >= 110);
  QVERIFY(panel->PictureBox()->geometry().bottom() < panel->PicturePart()->height());
}

void ArticleListTest::thumbnailStandsWhereTheRuleSays() {
  Fixture f;
  test::TempDir dir;
  f.doc.SetFlag(Field::BitCheckBox, true);
  f.doc.SetInt(Field::MaxWidth, 0);  // no limit: the thumbnail is made from the file's size
  f.Add("pictures");
  TNews* panel = f.list->PanelFor(0);
  QVERIFY(panel->PicturePart()->isVisible());

  // Entries in ui.files stand for the answers of the file dialog, taken by the clicks that open
  // it, so the file has to be queued before the click.
  f.ui.files.push_back(WriteJpeg(dir, "small.jpg", 40, 30));
  QTest::mouseClick(panel->PictureBox(), Qt::LeftButton);
  QVERIFY(f.doc.Article(0).HasBitmap());
  QVERIFY(panel->PictureBox()->isChecked());
  QVERIFY(panel->AltText()->isEnabled());
  // A picture smaller than the space keeps its size and is centred in the 140 pixel wide part:
  // (140 - 40) / 2 = 50.
  QCOMPARE(panel->Thumbnail()->geometry(), QRect(50, 40, 40, 30));

  // Unticking removes it (never uploaded: no question); another picture takes its place.
  QTest::mouseClick(panel->PictureBox(), Qt::LeftButton);
  QVERIFY(!f.doc.Article(0).HasBitmap());
  QVERIFY(!panel->Thumbnail()->isVisible());
  QVERIFY(!panel->AltText()->isEnabled());
  f.ui.files.push_back(WriteJpeg(dir, "wide.jpg", 400, 100));
  QTest::mouseClick(panel->PictureBox(), Qt::LeftButton);
  // A wide picture is reduced to 130 pixels, which leaves (140 - 130) / 2 = 5 at the side. The
  // height follows the proportions, 100 * 130 / 400 = 32.5, with the fraction dropped.
  QCOMPARE(panel->Thumbnail()->geometry(), QRect(5, 39, 130, 32));
  QVERIFY(f.ui.asked.empty());
}

void ArticleListTest::cancelledPictureDialogUntictsTheBoxOnce() {
  Fixture f;
  test::TempDir dir;
  f.doc.SetFlag(Field::BitCheckBox, true);
  f.Add();
  TNews* panel = f.list->PanelFor(0);
  // An empty optional stands for a dialog the user cancelled. The click has already ticked the
  // box, so the panel must untick it itself without taking that for a wish to remove a picture.
  f.ui.files.push_back(std::nullopt);
  QTest::mouseClick(panel->PictureBox(), Qt::LeftButton);
  QVERIFY(!panel->PictureBox()->isChecked());
  QVERIFY(!f.doc.Article(0).HasBitmap());
  // The guard ignored only the untick it caused: the next tick opens the dialog again.
  f.ui.files.push_back(WriteJpeg(dir, "p.jpg", 20, 20));
  QTest::mouseClick(panel->PictureBox(), Qt::LeftButton);
  QVERIFY(panel->PictureBox()->isChecked());
  QVERIFY(f.doc.Article(0).HasBitmap());
  // Both queued answers were used, so the second click did open the dialog again.
  QVERIFY(f.ui.files.empty());
}

// Goes the whole way from typed keys through the editor, the article and the file bytes into a
// second document with its own list. Nothing tells the panel to store its text before MakeFile, so
// edits must reach the article as they are made.
void ArticleListTest::formattingSurvivesSaveAndReopen() {
  Fixture f;
  f.Add("formats");
  TNews* panel = f.list->PanelFor(0);
  ui::BodyEdit* body = panel->Body();
  body->setFocus();
  QTest::keyClicks(body, QStringLiteral("Plain bold red"));
  // Select "bold red" and format it as the Bold and Color commands do.
  QTextCursor c = body->textCursor();
  // "Plain " is six characters long, so positions 6 to 14 select exactly the eight characters of
  // "bold red".
  c.setPosition(6);
  c.setPosition(14, QTextCursor::KeepAnchor);
  body->setTextCursor(c);
  QTextCharFormat format;
  format.setFontWeight(QFont::Bold);
  body->mergeCurrentCharFormat(format);
  // Starts from an empty format so that the second merge carries the colour alone; the bold from
  // the first merge must survive it.
  format = QTextCharFormat();
  format.setForeground(QColor(255, 0, 0));
  body->mergeCurrentCharFormat(format);
  QVERIFY(f.doc.DocumentModified);

  const Bytes file = MakeFile(f.doc);
  Fixture g;
  QVERIFY(ParseFile(g.doc, file));
  QCOMPARE(g.doc.ArticleCount(), 1);
  ui::BodyEdit* reopened = g.list->PanelFor(0)->Body();
  QCOMPARE(reopened->toPlainText(), QStringLiteral("Plain bold red"));
  bool sawPlain = false, sawBoldRed = false;
  // Walks the fragments of the first paragraph, each a stretch of one format. The texts match only
  // if the formats begin and end at the same characters as before the save.
  for (auto it = reopened->document()->begin().begin(); !it.atEnd(); ++it) {
    const QTextFragment fragment = it.fragment();
    const QTextCharFormat cf = fragment.charFormat();
    if (fragment.text() == QStringLiteral("Plain ")) {
      // Asks whether a colour is set at all, because reading the brush of an uncoloured text gives
      // a default that cannot be told from a chosen one by its colour.
      sawPlain = cf.fontWeight() == QFont::Normal && !cf.hasProperty(QTextFormat::ForegroundBrush);
    } else if (fragment.text() == QStringLiteral("bold red")) {
      sawBoldRed = cf.fontWeight() == QFont::Bold && cf.foreground().color() == QColor(255, 0, 0);
    }
  }
  QVERIFY(sawPlain);
  QVERIFY(sawBoldRed);
}

void ArticleListTest::pictureFileDroppedOnAPanelIsAttached() {
  Fixture f;
  test::TempDir dir;
  f.Add("no pictures");
  const std::string path = WriteJpeg(dir, "dropped.jpg", 60, 45);
  // Owned here because drag events do not take over their data, and the same object is dropped
  // several times.
  auto mime = std::make_unique<QMimeData>();
  mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});

  // The document takes no pictures: the panel refuses the drop.
  TNews* panel = f.list->PanelFor(0);
  QVERIFY(!Drop(panel, mime.get()));
  QVERIFY(!f.doc.Article(0).HasBitmap());

  f.doc.SetFlag(Field::BitCheckBox, true);
  QCoreApplication::processEvents();
  // The same panel that refused the file now accepts it, so the flag must be asked at the time of
  // the drop and not when the panel is made.
  QVERIFY(Drop(panel, mime.get()));
  QVERIFY(f.doc.Article(0).HasBitmap());
  QCOMPARE(f.doc.Article(0).Picture()->Width(), 60);
  QVERIFY(panel->PictureBox()->isChecked());
  QVERIFY(panel->AltText()->isEnabled());
  QCOMPARE(panel->Thumbnail()->geometry(), QRect(40, 33, 60, 45));
  QVERIFY(f.ui.asked.empty());

  // Dropped on the heading field and on the body, a picture replaces the one there.
  f.Add("second");
  TNews* other = f.list->PanelFor(1);
  // Text fields take dropped data as text by themselves. The unchanged heading shows that the
  // panel got the file first and its address was not inserted.
  QVERIFY(Drop(other->HeadingEdit(), mime.get()));
  QVERIFY(f.doc.Article(1).HasBitmap());
  QVERIFY(other->HeadingEdit()->text() == QStringLiteral("second"));
  const std::string wide = WriteJpeg(dir, "wide.jpg", 400, 100);
  mime->setUrls({QUrl::fromLocalFile(QString::fromStdString(wide))});
  // A text edit is a scroll area, and drops on it arrive at its viewport, so the event is sent
  // there.
  QVERIFY(Drop(other->Body()->viewport(), mime.get()));
  // Compares the proportions and not 400 by 100, so the check also holds when the document's width
  // limit has reduced the picture.
  QCOMPARE(f.doc.Article(1).Picture()->Width(), 4 * f.doc.Article(1).Picture()->Height());
  QVERIFY(other->Body()->toPlainText().isEmpty());
}

void ArticleListTest::pastedImageIsAttached() {
  Fixture f;
  f.doc.SetFlag(Field::BitCheckBox, true);
  f.Add("paste");
  TNews* panel = f.list->PanelFor(0);
  QImage image(40, 30, QImage::Format_RGB32);
  image.fill(QColor(10, 200, 30));
  // The clipboard holds bare pixels here, with no file behind them, so this covers a different
  // source than the copied file below.
  QApplication::clipboard()->setImage(image);
  panel->Body()->setFocus();
  panel->Body()->paste();
  QVERIFY(f.doc.Article(0).HasBitmap());
  QCOMPARE(f.doc.Article(0).Picture()->Width(), 40);
  QVERIFY(panel->PictureBox()->isChecked());
  QCOMPARE(panel->Thumbnail()->geometry(), QRect(50, 40, 40, 30));
  QVERIFY(panel->Body()->toPlainText().isEmpty());

  // A picture file copied elsewhere and pasted into the heading field replaces the picture.
  test::TempDir dir;
  const std::string path = WriteJpeg(dir, "copied.jpg", 80, 20);
  // Not freed here: the clipboard takes ownership of the data it is given.
  auto* files = new QMimeData;
  files->setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
  // The path is offered as text beside the file. The paste must prefer the picture, otherwise the
  // path would end up in the heading.
  files->setText(QString::fromStdString(path));
  QApplication::clipboard()->setMimeData(files);
  panel->HeadingEdit()->setFocus();
  QTest::keySequence(panel->HeadingEdit(), QKeySequence::Paste);
  QCOMPARE(f.doc.Article(0).Picture()->Width(), 80);
  QCOMPARE(panel->HeadingEdit()->text(), QStringLiteral("paste"));

  // Pasted rich text keeps its text and the formats the model knows.
  auto* mime = new QMimeData;
  mime->setHtml(QStringLiteral(
      "<p>one <b>two</b> <span style='font-size:30pt;font-family:Arial'>three</span></p>"
      "<table><tr><td>four</td></tr></table><img src='x.png'>"));
  mime->setText(QStringLiteral("one two three four"));
  QApplication::clipboard()->setMimeData(mime);
  panel->Body()->paste();
  const RichText model = ui::ToRichText(*panel->Body()->document());
  // The table cell becomes a paragraph of its own, separated by a line break, and the image leaves
  // nothing behind.
  QCOMPARE(ToPlainText(model), std::string("one two three\r\nfour"));
  // Run 1 is the bold word: the text before it differs in format, so runs[0] holds "one ".
  QCOMPARE(model.paragraphs[0].runs[1].text, std::string("two"));
  QVERIFY(model.paragraphs[0].runs[1].format.bold);
}

void ArticleListTest::deleteMarkWithShiftDeletesAtOnce() {
  Fixture f;
  f.Add("a");
  f.Add("b");
  f.Add("c");
  // Shift is scripted through ui.keys and not sent with the click, so the test sets the state that
  // the delete code asks the interface for.
  f.ui.keys.shift = true;
  TNews* panel = f.list->PanelFor(1);
  QTest::mouseClick(panel->DeleteMark(), Qt::LeftButton);
  QCOMPARE(f.doc.ArticleCount(), 2);
  QVERIFY(f.ui.asked.empty());
  QCOMPARE(f.doc.Article(0).Heading(), Bytes("a"));
  // The article above the deleted one moves from index 2 to 1, so panels may not hold on to an
  // index.
  QCOMPARE(f.doc.Article(1).Heading(), Bytes("c"));
  QCoreApplication::processEvents();
  // Every panel shows an article that is there, in its row.
  for (TNews* p : f.list->Panels())
    if (p->Article()) QVERIFY(f.doc.IndexOf(p->Article()) >= 0);
  QCOMPARE(f.list->PanelFor(1)->HeadingEdit()->text(), QStringLiteral("c"));
  QCOMPARE(f.list->PanelFor(0)->y(), ArticleList::RowHeight());
  // Two rows fit in the window, so no scroll range may be left over.
  QCOMPARE(f.list->verticalScrollBar()->maximum(), 0);
}

// Filling an editor from code can raise the same signals as typing. If the list took those for
// edits, opening a document would mark it as changed and rewrite its bodies.
void ArticleListTest::showingArticlesRaisesNoChange() {
  Fixture f;
  test::TempDir dir;
  f.doc.SetFlag(Field::BitCheckBox, true);
  NewsArticle& a = f.Add("heading");
  RichText text;
  text.paragraphs.push_back(Paragraph{{TextRun{"body", Format(true)}}});
  a.SetBody(WriteRtf(text));
  QVERIFY(a.AttachPicture(WriteJpeg(dir, "p.jpg", 30, 30)));
  a.SetImageAlt("alt");
  // Cleared after the article is set up, so that if the flag is set at the end, the refreshes
  // below did it.
  f.doc.DocumentModified = false;
  f.list->Rebuild();
  TNews* panel = f.list->PanelFor(0);
  QCOMPARE(panel->AltText()->text(), QStringLiteral("alt"));
  QCOMPARE(panel->Thumbnail()->toolTip(), QStringLiteral("alt"));
  QVERIFY(panel->PictureBox()->isChecked());
  f.list->RefreshPictureParts();
  f.list->RefreshEnabled();
  f.list->ApplyCharset(0);
  QCoreApplication::processEvents();
  QVERIFY(!f.doc.DocumentModified);
  // Compares the stored bytes: a body written back from the editor could look the same and still
  // differ here.
  QCOMPARE(a.Body(), WriteRtf(text));
}

void ArticleListTest::dateEditorChangesOnlyTheDate() {
  Fixture f;
  NewsArticle& a = f.Add();
  TNews* panel = f.list->PanelFor(0);
  QCOMPARE(panel->DateEdit()->date(), QDate(2024, 3, 5));
  panel->DateEdit()->setDate(QDate(2023, 12, 31));
  // The day comes from the editor, and 14:30 is the time the fixed clock gave the article, which
  // the editor does not show.
  QCOMPARE(a.NewsDate(), ToDateTime({2023, 12, 31, 14, 30, 0}));
  QVERIFY(f.doc.DocumentModified);
  // before 1899-12-30 the time counts away from zero
  QCOMPARE(ui::WithDate(ToDateTime({1899, 12, 31, 6, 0, 0}), QDate(1899, 12, 28)),
           ToDateTime({1899, 12, 28, 6, 0, 0}));
  QCOMPARE(ui::DateOf(ToDateTime({1899, 12, 28, 6, 0, 0})), QDate(1899, 12, 28));
}

void ArticleListTest::charsetShowsTheSameBytesAnew() {
  Fixture f;
  f.Add("\xC1");  // Á in Windows-1252, Б in Windows-1251
  TNews* panel = f.list->PanelFor(0);
  QCOMPARE(panel->HeadingEdit()->text(), QStringLiteral("\u00C1"));
  f.doc.DocumentModified = false;
  ui::SetCurrentCharset(204);
  f.list->ApplyCharset(204);
  QCOMPARE(panel->HeadingEdit()->text(), QStringLiteral("\u0411"));
  // Showing the bytes in another charset changes the text on screen but is no edit: the flag and
  // the stored byte stay as they were.
  QVERIFY(!f.doc.DocumentModified);
  QCOMPARE(f.doc.Article(0).Heading(), Bytes("\xC1"));
  // a panel made later takes the charset too
  for (int i = 0; i < 6; ++i) f.Add("\xC1");
  QCOMPARE(f.list->PanelFor(0)->HeadingEdit()->text(), QStringLiteral("\u0411"));
  ui::SetCurrentCharset(0);
}

// Panels are reused as rows leave the view, but the one with the focus is held back. Without that,
// typing after a scroll would go into a different article.
void ArticleListTest::focusedPanelKeepsItsArticleWhenScrolledAway() {
  Fixture f;
  for (int i = 0; i < 50; ++i) f.Add("article " + std::to_string(i));
  f.list->FocusArticle(49);
  QCOMPARE(f.list->CurrentArticleIndex(), 49);
  TNews* focused = f.list->PanelFor(49);
  QScrollBar* bar = f.list->verticalScrollBar();
  bar->setValue(bar->maximum());
  QCoreApplication::processEvents();
  QCOMPARE(focused->Article(), &f.doc.Article(49));
  QVERIFY(focused->Body()->hasFocus());
  QCOMPARE(f.list->CurrentArticleIndex(), 49);
  // Sent to whatever has the focus, as real keys would be, while the article's row is far out of
  // view.
  QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("typed"));
  QVERIFY(ToPlainText(ReadRtf(f.doc.Article(49).Body())) == "typed");
  // Once the focus is elsewhere, the panel goes back to the pool.
  f.list->FocusArticle(45);  // shown: the display count is 7
  QCoreApplication::processEvents();
  QCOMPARE(f.list->CurrentArticleIndex(), 45);
  QVERIFY(focused->Article() != &f.doc.Article(49));
  QVERIFY(f.PanelCount() <= 700 / ArticleList::RowHeight() + 3);
}

void ArticleListTest::tabGoesThroughThePanelsInTheOrderShown() {
  Fixture f;
  f.doc.SetFlag(Field::BitCheckBox, true);
  for (int i = 0; i < 10; ++i) f.Add("article " + std::to_string(i));
  // Panels are made and reused in any order; Tab follows the rows.
  QCoreApplication::processEvents();
  QScrollBar* bar = f.list->verticalScrollBar();
  bar->setValue(bar->maximum());
  QCoreApplication::processEvents();
  bar->setValue(0);
  QCoreApplication::processEvents();
  TNews* row2 = f.list->PanelFor(7);
  QVERIFY(f.list->viewport()->rect().contains(row2->geometry()));
  row2->PictureBox()->setFocus();
  QCOMPARE(QApplication::focusWidget(), row2->PictureBox());
  QTest::keyClick(row2->PictureBox(), Qt::Key_Tab);
  // The delete button comes last in its panel.
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(row2->DeleteMark()));
  QTest::keyClick(row2->DeleteMark(), Qt::Key_Tab);
  TNews* row3 = nullptr;
  for (TNews* p : f.list->Panels())
    if (p->Article() == &f.doc.Article(6)) row3 = p;
  QVERIFY(row3);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(row3->HeadingEdit()));
  QCOMPARE(f.list->CurrentArticleIndex(), 6);
  // The panel the keyboard moved into is scrolled into view whole.
  QVERIFY(f.list->viewport()->rect().contains(row3->geometry()));
  QTest::keyClick(row3->HeadingEdit(), Qt::Key_Backtab);
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(row2->DeleteMark()));
}

void ArticleListTest::fiveHundredArticlesMakeAFewPanels() {
  Fixture f;
  QElapsedTimer timer;
  timer.start();
  for (int i = 0; i < 500; ++i) f.Add("article " + std::to_string(i));
  QCoreApplication::processEvents();
  qInfo("500 articles added and shown in %lld ms", static_cast<long long>(timer.elapsed()));
  // The panels needed to cover the window: with rows of 201 pixels, 700 / 201 = 3, plus one for
  // the part left over. The checks allow two more as reserve.
  const int fewest = 700 / ArticleList::RowHeight() + 1;
  QVERIFY(f.PanelCount() <= fewest + 2);
  QCOMPARE(f.list->verticalScrollBar()->maximum(),
           500 * ArticleList::RowHeight() - f.list->viewport()->height());
  QScrollBar* bar = f.list->verticalScrollBar();
  // A third of a page at a time, so that rows come in and go out gradually and panels are reused
  // many times over before they are counted again.
  for (int v = 0; v <= bar->maximum(); v += bar->pageStep() / 3) {
    bar->setValue(v);
    QCoreApplication::processEvents();
  }
  bar->setValue(bar->maximum());
  QCoreApplication::processEvents();
  QVERIFY(f.PanelCount() <= fewest + 2);
  // The wheel over a date without the focus changes no date: the list behind takes it (the
  // scrolling itself needs a wheel from the window system, which the offscreen platform has not).
  TNews* newest = f.list->PanelFor(499);
  const double date = f.doc.Article(499).NewsDate();
  const QPoint at = newest->DateEdit()->rect().center();
  // One notch downwards, sent straight to the date field. A date editor would normally step its
  // value on this, so scrolling the list with the pointer over it could alter dates unnoticed.
  QWheelEvent wheel(at, newest->DateEdit()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                    Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(newest->DateEdit(), &wheel);
  QVERIFY(!wheel.isAccepted());
  QCOMPARE(f.doc.Article(499).NewsDate(), date);
  TNews* oldest = f.list->PanelFor(0);
  QCOMPARE(oldest->HeadingEdit()->text(), QStringLiteral("article 0"));
  // scrolled just far enough to show it whole, at the bottom
  QVERIFY(f.list->viewport()->rect().contains(oldest->geometry()));
  QCOMPARE(oldest->geometry().bottom(), f.list->viewport()->height() - 1);
  qInfo("500 articles added and scrolled through in %lld ms",
        static_cast<long long>(timer.elapsed()));
  // A generous bound, meant to catch work that grows with the number of articles on each change,
  // not to measure speed.
  QVERIFY(timer.elapsed() < 10000);
}

void ArticleListTest::bodyConversionKeepsTheFiveFormats() {
  RichText text;
  const CharFormat all = Format(true, true, true, true, 0x123456);
  // One run without formats and one with all five, and a tab, which must come back as a character
  // of the text.
  text.paragraphs.push_back(Paragraph{{TextRun{"plain\t", {}}, TextRun{"all", all}}});
  // An empty paragraph has no runs to carry it, yet must come back as a paragraph of its own.
  text.paragraphs.push_back(Paragraph{});
  text.paragraphs.push_back(Paragraph{{TextRun{"italic", Format(false, true)}}});
  QTextDocument document;
  ui::FromRichText(document, text);
  QCOMPARE(document.blockCount(), 3);
  QCOMPARE(ui::ToRichText(document), Normalized(text));
  // A soft line break ends a paragraph too; pictures are dropped.
  QTextCursor c(&document);
  c.movePosition(QTextCursor::End);
  c.insertText(QString(QChar::LineSeparator) + QStringLiteral("after"));
  c.insertImage(QStringLiteral("x.png"));
  const RichText back = ui::ToRichText(document);
  QCOMPARE(back.paragraphs.size(), std::size_t(4));
  // The three paragraphs become four. The exact text also shows that the inserted picture left no
  // placeholder character in the run.
  QCOMPARE(back.paragraphs[3].runs[0].text, std::string("after"));
}

void ArticleListTest::storedPictureThumbnailIsDecodedScaledOnce() {
  Fixture f;
  f.doc.SetFlag(Field::BitCheckBox, true);
  NewsArticle& a = f.Add();
  Image big{1600, 1200, {}};
  big.rgb.assign(std::size_t(1600) * 1200 * 3, 120);
  Bytes jpeg = EncodeJpeg(big, 90);
  a.SetPictureAttachedDirect(true);
  a.LoadStoredPicture(jpeg);  // as a document is read: nothing decoded
  const std::uint64_t before = JpegDecodeCount();
  f.list->Rebuild();
  TNews* panel = f.list->PanelFor(0);
  // 1200 * 130 / 1600 = 97.5, with the fraction dropped, and (140 - 130) / 2 = 5 at the side.
  QCOMPARE(panel->Thumbnail()->geometry(), QRect(5, 7, 130, 97));
  QVERIFY(!panel->Thumbnail()->pixmap().isNull());
  QCOMPARE(panel->Thumbnail()->pixmap().size(), QSize(130, 97));
  QCOMPARE(JpegDecodeCount(), before + 1);  // once, at a scale of the decoder's own
  // Neither showing the list again nor changing another part of the article may cost a second
  // decode; for large pictures that would slow down every edit.
  f.list->Rebuild();
  a.SetHeading("edited");
  QCoreApplication::processEvents();
  QCOMPARE(JpegDecodeCount(), before + 1);  // the thumbnail is not decoded again

  // A picture whose coded data is damaged shows no thumbnail; the viewer reports why.
  jpeg.replace(jpeg.size() / 2, jpeg.size() / 2 - 2, jpeg.size() / 2 - 2, '\xFF');
  a.LoadStoredPicture(jpeg);
  f.list->Rebuild();
  panel = f.list->PanelFor(0);
  QVERIFY(panel->Thumbnail()->pixmap().isNull());
  QTest::mouseDClick(panel->Thumbnail(), Qt::LeftButton);
  QVERIFY(!panel->Viewer());
  // One error in all: the double click reported it, and the failed thumbnail before it stayed
  // silent.
  QCOMPARE(f.ui.errors.size(), std::size_t(1));
}

void ArticleListTest::viewerOpensAndClosesOnDoubleClick() {
  Fixture f;
  test::TempDir dir;
  f.doc.SetFlag(Field::BitCheckBox, true);
  NewsArticle& a = f.Add();
  QVERIFY(a.AttachPicture(WriteJpeg(dir, "v.jpg", 300, 200)));
  a.SetImageAlt("seen");
  f.list->Rebuild();
  TNews* panel = f.list->PanelFor(0);
  QTest::mouseDClick(panel->Thumbnail(), Qt::LeftButton);
  // A QPointer turns null when the viewer is deleted, so the test can wait for the closing without
  // touching a deleted object.
  QPointer<ui::TImageViewer> viewer = panel->Viewer();
  QVERIFY(viewer);
  QCOMPARE(viewer->windowTitle(), QStringLiteral("Corvane - Image Preview"));
  QVERIFY(viewer->windowFlags() & Qt::WindowStaysOnTopHint);
  QCOMPARE(viewer->PictureLabel()->size(), QSize(300, 200));
  QCOMPARE(viewer->PictureLabel()->toolTip(), QStringLiteral("seen"));
  // The box is locked while the viewer is open, so the picture cannot be removed by a click on it.
  QVERIFY(!panel->PictureBox()->isEnabled());
  // The alternative text reaches the open viewer.
  panel->AltText()->setFocus();
  QCOMPARE(panel->AltText()->cursorPosition(), 0);  // shown from its start
  // The cursor stands at the start, so without this the typed character would give "!seen".
  QTest::keyClick(panel->AltText(), Qt::Key_End);
  QTest::keyClicks(panel->AltText(), QStringLiteral("!"));
  QCOMPARE(viewer->PictureLabel()->toolTip(), QStringLiteral("seen!"));
  QTest::mouseDClick(viewer->PictureLabel(), Qt::LeftButton);
  // Polls instead of checking at once, because the viewer need not be gone when the double click
  // returns.
  QTRY_VERIFY(!viewer);
  QVERIFY(panel->PictureBox()->isEnabled());
  // Opened again, unticking the picture closes it.
  QTest::mouseDClick(panel->Thumbnail(), Qt::LeftButton);
  viewer = panel->Viewer();
  QVERIFY(viewer);
  // Queued before the flag is cleared, since clearing it asks the question straight away.
  f.ui.answers.push_back(Answer::Yes);  // "All images will be deleted!"
  f.doc.SetFlag(Field::BitCheckBox, false);
  QCoreApplication::processEvents();
  QTRY_VERIFY(!viewer);
  QVERIFY(!panel->PicturePart()->isVisible());
  // No question came up that the test had not prepared an answer for.
  QCOMPARE(f.ui.unscripted, 0);
}

// A picture of the list with a few articles, to look at: saved as article-list.png in the
// folder CORVANE_SCREENSHOT_DIR names, when it names one.
void ArticleListTest::pictureOfTheList() {
  Fixture f(560);
  test::TempDir dir;
  f.doc.SetFlag(Field::BitCheckBox, true);
  // Three articles with two shown: 3 - 2 = 1, so the oldest one appears greyed in the picture.
  f.doc.SetInt(Field::SpinEdit1, 2);
  f.Add("An older article, greyed: the page shows two");
  NewsArticle& b = f.Add("Spring fair on the green");
  RichText text;
  text.paragraphs.push_back(
      Paragraph{{TextRun{"The fair opens on ", {}}, TextRun{"Saturday at ten", Format(true)},
                 TextRun{". Stalls, music and ", {}},
                 TextRun{"a cake competition", Format(false, true, false, false, 0xC00000)},
                 TextRun{".", {}}}});
  text.paragraphs.push_back(
      Paragraph{{TextRun{"Old timetable", Format(false, false, false, true)},
                 TextRun{"\tnew timetable below.", Format(false, false, true)}}});
  b.SetBody(WriteRtf(text));
  QVERIFY(b.AttachPicture(WriteJpeg(dir, "fair.jpg", 400, 100)));
  b.SetImageAlt("The green");
  NewsArticle& c = f.Add("Newest: a small picture");
  QVERIFY(c.AttachPicture(WriteJpeg(dir, "small.jpg", 40, 30)));
  // The body, pictures and alternative text were set on the articles after their panels were first
  // filled, so the list is filled again before the picture is taken.
  f.list->Rebuild();
  // Called for its effect: it brings the newest article into view, so the picture starts at the
  // top of the list.
  f.list->PanelFor(2);
  QCoreApplication::processEvents();
  const QPixmap picture = f.window.grab();
  QVERIFY(!picture.isNull());
  // An unset variable gives an empty array, so an ordinary run renders the window but writes no
  // file.
  const QByteArray folder = qgetenv("CORVANE_SCREENSHOT_DIR");
  if (!folder.isEmpty())
    QVERIFY(picture.save(QString::fromLocal8Bit(folder) + "/article-list.png"));
}

// Supplies a main function with a QApplication. The moc file has to be included after the class
// because a class with Q_OBJECT is declared in this source file and not in a header.
QTEST_MAIN(ArticleListTest)
#include "test_article_list.moc"
