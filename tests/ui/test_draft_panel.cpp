// The article panel's Draft box and mark and its "Hide from date": each an undoable change of
// the article, shown again after Undo, kept while the heading is edited.
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QVBoxLayout>
#include <cmath>

#include "articles/news_article.h"
#include "core/clock.h"
#include "document/site_document.h"
#include "support/scripted_ui.h"
#include "ui/article_list.h"
#include "ui/editor_helpers.h"
#include "ui/news_panel.h"

using namespace corvane;
using corvane::ui::ArticleList;
using corvane::ui::TNews;

namespace {

// Drives the Draft and hide-date controls of an article panel and checks both the document and
// what the panel shows. Each test builds a new fixture, in which two callbacks join the document
// to the list: one rebuilds it when the articles change, the other refreshes what is enabled. A
// test adds an article, lets pending events run and takes the panel of article 0. After a change
// made in the document itself, by Undo or Redo too, Refresh() brings the panel up to date before
// its widgets are read.
struct Fixture {
  test::ScriptedUi ui;
  // Built from ui, so ui has to stay declared above it: members are initialised in declaration
  // order.
  SiteDocument doc{ui};
  QWidget window;
  ArticleList* list;

  Fixture() {
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    list = new ArticleList(doc, ui, &window);
    layout->addWidget(list);
    // The callbacks hold this, so a Fixture must stay where it was built, neither copied nor
    // moved.
    doc.onArticlesChanged = [this] { list->Rebuild(); };
    doc.onArticlesEnabled = [this] { list->RefreshEnabled(); };
    window.resize(1000, 600);
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    QCoreApplication::processEvents();
  }
};

}  // namespace

class DraftPanelTest : public QObject {
  Q_OBJECT
 private slots:
  void draftBoxMakesADraftAsAStepOfUndo();
  void editingTheHeadingKeepsTheDraft();
  void hideBoxSetsTheDayTheArticleLeaves();
  void theBoxesWaitWhileTheRecordIsNotOurs();
};

void DraftPanelTest::draftBoxMakesADraftAsAStepOfUndo() {
  Fixture f;
  NewsArticle& a = f.doc.AddArticle();
  QCoreApplication::processEvents();
  TNews* panel = f.list->PanelFor(0);
  QVERIFY(panel);
  QCOMPARE(panel->DraftBox()->text(), QStringLiteral("Draft"));
  QVERIFY(!panel->DraftMark()->isVisible());
  // Aimed 4 pixels from the left edge, at half height, to hit the indicator: the middle of a check
  // box wider than its caption does not react to a click.
  QTest::mouseClick(panel->DraftBox(), Qt::LeftButton, {},
                    QPoint(4, panel->DraftBox()->height() / 2));
  QVERIFY(a.Draft());
  QVERIFY(panel->DraftMark()->isVisible());
  QCOMPARE(panel->DraftMark()->text(), QStringLiteral("Draft"));
  // The mark stands in the heading row, between the heading and the boxes.
  QVERIFY(panel->HeadingEdit()->geometry().right() < panel->DraftMark()->x());
  QVERIFY(panel->DraftMark()->geometry().right() < panel->DraftBox()->x());
  QVERIFY(panel->HideDate()->geometry().right() < panel->DateEdit()->x());
  QCOMPARE(f.doc.UndoSteps().UndoName(), Bytes("Change Draft"));
  QVERIFY(f.doc.Undo());
  panel->Refresh();
  QVERIFY(!a.Draft());
  QVERIFY(!panel->DraftBox()->isChecked());
  QVERIFY(!panel->DraftMark()->isVisible());
  QVERIFY(f.doc.Redo());
  panel->Refresh();
  QVERIFY(panel->DraftBox()->isChecked());
}

void DraftPanelTest::editingTheHeadingKeepsTheDraft() {
  Fixture f;
  NewsArticle& a = f.doc.AddArticle();
  f.doc.ChangeDraft(a, true);
  QCoreApplication::processEvents();
  TNews* panel = f.list->PanelFor(0);
  QVERIFY(panel);
  panel->Refresh();
  QVERIFY(panel->DraftBox()->isChecked());
  panel->HeadingEdit()->setFocus();
  QTest::keyClicks(panel->HeadingEdit(), "A new heading");
  QCOMPARE(a.Heading(), Bytes("A new heading"));
  QVERIFY(a.Draft());
  QVERIFY(panel->DraftMark()->isVisible());
}

void DraftPanelTest::hideBoxSetsTheDayTheArticleLeaves() {
  Fixture f;
  NewsArticle& a = f.doc.AddArticle();
  // The time of 9:30 lets the check below show that the time of day is dropped: 1 January plus 30
  // days is 31 January, 0:00.
  a.SetNewsDate(ToDateTime({2027, 1, 1, 9, 30, 0}));
  QCoreApplication::processEvents();
  TNews* panel = f.list->PanelFor(0);
  QVERIFY(panel);
  panel->Refresh();
  QVERIFY(!panel->HideDate()->isEnabled());
  panel->HideBox()->setChecked(true);
  // A month after the article's date, at midnight.
  QCOMPARE(a.HideFrom(), ToDateTime({2027, 1, 31}));
  QVERIFY(panel->HideDate()->isEnabled());
  panel->HideDate()->setDate(QDate(2027, 2, 14));
  QCOMPARE(a.HideFrom(), ToDateTime({2027, 2, 14}));
  QCOMPARE(f.doc.UndoSteps().UndoName(), Bytes("Change Hide Date"));
  panel->HideBox()->setChecked(false);
  // Zero means no hide date. Undo has to bring back 14 February, the date last chosen, not the 31
  // January that ticking the box gives.
  QCOMPARE(a.HideFrom(), 0.0);
  QVERIFY(f.doc.Undo());
  panel->Refresh();
  QCOMPARE(a.HideFrom(), ToDateTime({2027, 2, 14}));
  QVERIFY(panel->HideBox()->isChecked());
  QCOMPARE(panel->HideDate()->date(), QDate(2027, 2, 14));
}

void DraftPanelTest::theBoxesWaitWhileTheRecordIsNotOurs() {
  Fixture f;
  // Set before the article is added. Text in this slot that is not the program's own keeps both
  // boxes disabled.
  f.doc.ReservedStrings[2] = "another program's text";
  f.doc.AddArticle();
  QCoreApplication::processEvents();
  TNews* panel = f.list->PanelFor(0);
  QVERIFY(panel);
  panel->Refresh();
  QVERIFY(!panel->DraftBox()->isEnabled());
  QVERIFY(!panel->HideBox()->isEnabled());
}

QTEST_MAIN(DraftPanelTest)
#include "test_draft_panel.moc"
