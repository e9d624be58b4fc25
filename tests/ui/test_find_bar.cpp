// The find bar of the News Editor: Ctrl+F opens it above the articles, Enter and F3 go to the
// next match (Shift: the previous), the article of a match is scrolled into view and the match
// selected, Replace keeps the format of what it replaces, Replace All counts and replaces in
// headings, bodies and picture texts, "Not found" is said in the bar, Escape closes it.
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>

#include "core/messages.h"
#include "document/site_document.h"
#include "html/rich_text.h"
#include "ui/body_edit.h"
#include "ui/find_bar.h"
#include "ui/news_panel.h"
#include "ui/text.h"
#include "window_fixture.h"

namespace corvane {

namespace {

RichText BoldFairBody(const std::string& before) {
  RichText body;
  CharFormat bold;
  bold.bold = true;
  body.paragraphs.push_back({{{before, {}}, {"fair", bold}, {" today.", {}}}});
  return body;
}

// A new document with articles of the given headings (oldest first), each body "<heading> fair
// today." with "fair" in bold.
struct FindFixture : test::WindowFixture {
  explicit FindFixture(const std::vector<std::string>& headings) : WindowFixture(0) {
    doc().SetFlag(Field::BitCheckBox, true);
    for (const std::string& h : headings) {
      NewsArticle& a = doc().AddArticle();
      a.SetHeading(h);
      a.SetBody(WriteRtf(BoldFairBody(h + " ")));
    }
    QCoreApplication::processEvents();
    Activate();
  }
  ui::FindBar* bar() { return window->FindBar1(); }
  void Key(int key, Qt::KeyboardModifiers mods = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget(), static_cast<Qt::Key>(key), mods);
    QCoreApplication::processEvents();
  }
  // The keyboard in the newest article (at the top), then Ctrl+F and the text typed.
  void OpenAndType(const QString& what) {
    Activate();
    window->Articles()->FocusArticle(doc().ArticleCount() - 1);
    QCoreApplication::processEvents();
    Key(Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(bar()->FindField(), what);
  }
  QString Selected(int article) {
    ui::TNews* panel = window->Articles()->PanelFor(article);
    return panel->Body()->textCursor().selectedText();
  }
};

}  // namespace

class FindBarTest : public QObject {
  Q_OBJECT
 private slots:
  void init() {
    SetDefaultTexts();
    ui::SetCurrentCharset(0);
  }

  void ctrlFOpensTheBarAndEscapeClosesIt() {
    FindFixture f({"one", "two"});
    QVERIFY(!f.bar()->isVisible());
    f.FocusFirstArticleText();
    f.Key(Qt::Key_F, Qt::ControlModifier);
    QVERIFY(f.bar()->isVisible());
    QCOMPARE(QApplication::focusWidget(), f.bar()->FindField());
    // Above the articles.
    QVERIFY(f.bar()->geometry().bottom() <= f.window->Articles()->geometry().top());
    f.Key(Qt::Key_Escape);
    QVERIFY(!f.bar()->isVisible());
    QVERIFY(f.window->Articles()->isAncestorOf(QApplication::focusWidget()));
  }

  void enterAndF3GoThroughTheArticlesInTheOrderShownAndWrap() {
    FindFixture f({"old", "middle", "new"});
    f.OpenAndType(QStringLiteral("FAIR"));
    // The newest article is at the top: its body's match first (the caret was at its start).
    f.Key(Qt::Key_Return);
    QCOMPARE(f.bar()->Current()->article, 2);
    QCOMPARE(f.Selected(2), QStringLiteral("fair"));
    QCOMPARE(QApplication::focusWidget(), f.bar()->FindField());  // Enter again goes on
    f.Key(Qt::Key_F3);
    QCOMPARE(f.bar()->Current()->article, 1);
    QCOMPARE(f.Selected(2), QString());  // only the match shown is selected
    f.Key(Qt::Key_Return);
    QCOMPARE(f.bar()->Current()->article, 0);
    f.Key(Qt::Key_F3);
    QCOMPARE(f.bar()->Current()->article, 2);
    QCOMPARE(f.bar()->StatusLine()->text(), ui::ToQt(Msg(MsgSearchWrapped)));
    f.Key(Qt::Key_Return, Qt::ShiftModifier);
    QCOMPARE(f.bar()->Current()->article, 0);
    f.Key(Qt::Key_F3, Qt::ShiftModifier);
    QCOMPARE(f.bar()->Current()->article, 1);

    // Match case and whole words: "FAIR" is not there in capitals, "fai" is no whole word.
    f.bar()->MatchCase()->setChecked(true);
    f.Key(Qt::Key_Return);
    QCOMPARE(f.bar()->StatusLine()->text(), QStringLiteral("Not found"));
    f.bar()->MatchCase()->setChecked(false);
    f.bar()->WholeWords()->setChecked(true);
    f.bar()->FindField()->setText(QStringLiteral("fai"));
    f.Key(Qt::Key_Return);
    QCOMPARE(f.bar()->StatusLine()->text(), QStringLiteral("Not found"));
    f.bar()->FindField()->setText(QStringLiteral("middle"));
    f.Key(Qt::Key_Return);
    QCOMPARE(f.bar()->Current()->article, 1);
  }

  void aMatchInAnArticleScrolledOutOfViewIsReachedAndShown() {
    std::vector<std::string> headings;
    for (int i = 0; i < 40; ++i) headings.push_back("article " + std::to_string(i));
    FindFixture f(headings);
    f.doc().Article(0).SetHeading("the hidden carnival");
    f.doc().SetInt(Field::SpinEdit1, 40);
    QCoreApplication::processEvents();
    ui::ArticleList* list = f.window->Articles();
    QCOMPARE(list->verticalScrollBar()->value(), 0);
    f.OpenAndType(QStringLiteral("carnival"));
    f.Key(Qt::Key_Return);
    QVERIFY(f.bar()->Current());
    QCOMPARE(f.bar()->Current()->article, 0);
    QCOMPARE(f.bar()->Current()->part, TextPart::Heading);
    // The oldest article, at the bottom, is now in view with the word selected.
    QVERIFY(list->verticalScrollBar()->value() > 0);
    ui::TNews* shown = nullptr;
    for (ui::TNews* p : list->Panels())
      if (p->Article() == &f.doc().Article(0) && p->isVisible()) shown = p;
    QVERIFY(shown);
    QVERIFY(list->viewport()->rect().contains(shown->geometry()));
    QCOMPARE(shown->HeadingEdit()->selectedText(), QStringLiteral("carnival"));
  }

  void replaceAcrossThreeArticlesKeepsBold() {
    FindFixture f({"old", "middle", "new"});
    f.OpenAndType(QStringLiteral("fair"));
    QTest::keyClicks(f.bar()->ReplaceField(), QStringLiteral("market"));
    // The first Replace finds, every later one replaces the match and finds the next.
    QTest::mouseClick(f.bar()->ReplaceButton(), Qt::LeftButton);
    QCOMPARE(f.bar()->Current()->article, 2);
    for (int i = 0; i < 3; ++i) QTest::mouseClick(f.bar()->ReplaceButton(), Qt::LeftButton);
    QCOMPARE(f.bar()->StatusLine()->text(), QStringLiteral("Not found"));
    for (int i = 0; i < 3; ++i) {
      const std::string h = f.doc().Article(i).Heading();
      RichText expected = BoldFairBody(h + " ");
      expected.paragraphs[0].runs[1].text = "market";
      QCOMPARE(ReadRtf(f.doc().Article(i).Body(), 0), expected);
    }
    QVERIFY(f.doc().DocumentModified);
    // The body's own undo takes a replacement back.
    ui::BodyEdit* body = f.window->Articles()->PanelFor(2)->Body();
    body->setFocus();
    body->undo();
    QCOMPARE(ReadRtf(f.doc().Article(2).Body(), 0), BoldFairBody("new "));
  }

  void replaceAllCountsAndReplacesInHeadingsBodiesAndPictureTexts() {
    FindFixture f({"fair one", "two", "fair three"});
    f.doc().Article(1).SetPictureAttachedDirect(true);
    f.doc().Article(1).SetImageAlt("the fair's picture");
    QCoreApplication::processEvents();
    f.OpenAndType(QStringLiteral("fair"));
    f.bar()->ReplaceField()->setText(QStringLiteral("fête"));
    QTest::mouseClick(f.bar()->ReplaceAllButton(), Qt::LeftButton);
    // Two headings, five in the bodies, one picture text.
    QCOMPARE(f.bar()->StatusLine()->text(), QStringLiteral("8 replaced"));
    QCOMPARE(f.doc().Article(0).Heading(), Bytes("f\xEAte one"));
    QCOMPARE(f.doc().Article(2).Heading(), Bytes("f\xEAte three"));
    QCOMPARE(f.doc().Article(1).ImageAlt(), Bytes("the f\xEAte's picture"));
    const RichText body = ReadRtf(f.doc().Article(2).Body(), 0);
    QCOMPARE(body.paragraphs[0].runs.size(), std::size_t(3));
    QCOMPARE(body.paragraphs[0].runs[0].text, std::string("fête three "));
    QCOMPARE(body.paragraphs[0].runs[1].text, std::string("fête"));
    QVERIFY(body.paragraphs[0].runs[1].format.bold);
    // What the panels show follows.
    QCOMPARE(f.window->Articles()->PanelFor(1)->AltText()->text(),
             QStringLiteral("the fête's picture"));
    QCOMPARE(f.window->Articles()->PanelFor(0)->HeadingEdit()->text(), QStringLiteral("fête one"));
    // The whole of it is one step of the document's Undo, named so in the Edit menu; Redo
    // does it again.
    QVERIFY(f.doc().Undo());
    QCoreApplication::processEvents();
    QCOMPARE(f.doc().Article(0).Heading(), Bytes("fair one"));
    QCOMPARE(f.doc().Article(1).ImageAlt(), Bytes("the fair's picture"));
    QCOMPARE(ReadRtf(f.doc().Article(2).Body(), 0), BoldFairBody("fair three "));
    QVERIFY(f.doc().Redo());
    QCOMPARE(f.doc().Article(2).Heading(), Bytes("f\xEAte three"));
    QVERIFY(f.doc().Undo());
    // Nothing left to replace says so.
    f.bar()->FindField()->setText(QStringLiteral("carnival"));
    QTest::mouseClick(f.bar()->ReplaceAllButton(), Qt::LeftButton);
    QCOMPARE(f.bar()->StatusLine()->text(), QStringLiteral("Not found"));
  }
};

}  // namespace corvane

QTEST_MAIN(corvane::FindBarTest)
#include "test_find_bar.moc"
