// The document's Undo and Redo in the window: the Edit menu names the step, a deleted
// article comes back in its panel, a date put back shows in its editor, and Ctrl+Z, Ctrl+Shift+Z
// and Ctrl+Y reach a heading's or body's own history while it has one, else the document's.
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScreen>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <QToolButton>
#include <mutex>

#include "app/actions.h"
#include "core/messages.h"
#include "ui/article_list.h"
#include "ui/body_edit.h"
#include "ui/news_panel.h"
#include "ui/window_fixture.h"

using namespace corvane;
using corvane::ui::TNews;

namespace {

struct Fixture : test::WindowFixture {
  Fixture() : WindowFixture(1) {
    // The demo document, opened; its panels bound.
    window->Articles()->PanelFor(0);
    QCoreApplication::processEvents();
  }
  QString UndoText() {
    window->UpdateActions();
    return window->Action(ActionId::EditUndo)->text();
  }
  QString RedoText() {
    window->UpdateActions();
    return window->Action(ActionId::EditRedo)->text();
  }
  void Press(QWidget* target, Qt::Key key, Qt::KeyboardModifiers mods) {
    QTest::keyClick(target, key, mods);
    QCoreApplication::processEvents();
  }
};

}  // namespace

class UndoTest : public QObject {
  Q_OBJECT
 private slots:
  void theEditMenuNamesTheStepAndPutsADeletedArticleBack();
  void aDatePutBackShowsInItsEditor();
  void aPictureRemovedComesBackInItsPanel();
  void theKeysReachTheFieldsOwnHistoryFirst();
  void editMenuScreenshot();
};

void UndoTest::theEditMenuNamesTheStepAndPutsADeletedArticleBack() {
  Fixture f;
  SiteDocument& doc = f.doc();
  QVERIFY(doc.ArticleCount() >= 2);
  QMenu* edit = f.window->Menu("menEdit");
  QCOMPARE(edit->actions().at(0), f.window->Action(ActionId::EditUndo));
  QCOMPARE(edit->actions().at(1), f.window->Action(ActionId::EditRedo));
  // A document just opened has nothing to take back.
  QCOMPARE(f.UndoText(), QStringLiteral("Undo"));
  QVERIFY(!f.window->Action(ActionId::EditUndo)->isEnabled());
  QVERIFY(!f.window->Action(ActionId::EditRedo)->isEnabled());

  const int count = doc.ArticleCount();
  NewsArticle* article = &doc.Article(1);
  const Bytes heading = article->Heading();
  f.ui.keys = KeyState{true, false};  // Shift held: no question
  f.window->Articles()->PanelFor(1)->DeleteMark()->click();
  QCoreApplication::processEvents();
  QCOMPARE(doc.ArticleCount(), count - 1);
  QCOMPARE(f.UndoText(), QStringLiteral("Undo Delete Article"));
  QCOMPARE(f.window->NumRep()->text(), QString::number(count - 1));

  f.window->Action(ActionId::EditUndo)->trigger();
  QCoreApplication::processEvents();
  QCOMPARE(doc.ArticleCount(), count);
  QCOMPARE(&doc.Article(1), article);
  QCOMPARE(f.window->NumRep()->text(), QString::number(count));
  TNews* panel = f.window->Articles()->PanelFor(1);
  QCOMPARE(panel->Article(), article);
  QCOMPARE(f.window->Articles()->CurrentArticleIndex(), 1);  // shown, with the keyboard in it
  QCOMPARE(panel->HeadingEdit()->text().toStdString(), std::string(heading));
  QCOMPARE(f.RedoText(), QStringLiteral("Redo Delete Article"));
  QCOMPARE(f.UndoText(), QStringLiteral("Undo"));

  f.window->Action(ActionId::EditRedo)->trigger();
  QCoreApplication::processEvents();
  QCOMPARE(doc.ArticleCount(), count - 1);
  QCOMPARE(doc.IndexOf(article), -1);
}

void UndoTest::aDatePutBackShowsInItsEditor() {
  Fixture f;
  TNews* panel = f.window->Articles()->PanelFor(0);
  const QDate before = panel->DateEdit()->date();
  panel->DateEdit()->setDate(before.addDays(3));
  QCoreApplication::processEvents();
  QCOMPARE(f.UndoText(), QStringLiteral("Undo Change Date"));
  f.window->Action(ActionId::EditUndo)->trigger();
  QCoreApplication::processEvents();
  panel = f.window->Articles()->PanelFor(0);
  QCOMPARE(panel->DateEdit()->date(), before);
  f.window->Action(ActionId::EditRedo)->trigger();
  QCoreApplication::processEvents();
  QCOMPARE(f.window->Articles()->PanelFor(0)->DateEdit()->date(), before.addDays(3));
}

void UndoTest::aPictureRemovedComesBackInItsPanel() {
  Fixture f;
  const int newest = f.doc().ArticleCount() - 1;  // it has a picture
  TNews* panel = f.window->Articles()->PanelFor(newest);
  NewsArticle* article = panel->Article();
  QVERIFY(article->HasBitmap());
  QVERIFY(panel->PictureBox()->isChecked());
  f.ui.answers = {Answer::Yes};  // when it was uploaded
  panel->PictureBox()->click();
  QCoreApplication::processEvents();
  QVERIFY(!article->HasBitmap());
  QCOMPARE(f.UndoText(), QStringLiteral("Undo Remove Picture"));
  f.window->Action(ActionId::EditUndo)->trigger();
  QCoreApplication::processEvents();
  panel = f.window->Articles()->PanelFor(newest);
  QVERIFY(article->HasBitmap());
  QVERIFY(panel->PictureBox()->isChecked());
  QVERIFY(panel->AltText()->isEnabled());
  QVERIFY(panel->Thumbnail()->isVisible());
  f.window->Action(ActionId::EditRedo)->trigger();
  QCoreApplication::processEvents();
  QVERIFY(!article->HasBitmap());
  QVERIFY(!f.window->Articles()->PanelFor(newest)->PictureBox()->isChecked());
}

// In a heading or body with changes of its own the keys take those back and do them again;
// once it has none, they reach the document.
void UndoTest::theKeysReachTheFieldsOwnHistoryFirst() {
  for (const char* field : {"body", "heading"}) {
    Fixture f;
    SiteDocument& doc = f.doc();
    {
      std::lock_guard lock(doc.PreviewLock());
      QVERIFY(doc.MoveUp(0));  // a step of the document
    }
    const int count = doc.ArticleCount();
    NewsArticle* moved = &doc.Article(1);
    f.Activate();
    TNews* panel = f.window->Articles()->PanelFor(1);
    QWidget* target = std::string(field) == "body" ? static_cast<QWidget*>(panel->Body())
                                                   : static_cast<QWidget*>(panel->HeadingEdit());
    target->setFocus();
    QCoreApplication::processEvents();
    QVERIFY2(QApplication::focusWidget() == target, field);
    const bool body = std::string(field) == "body";
    const auto shown = [&] {
      return body ? panel->Body()->toPlainText() : panel->HeadingEdit()->text();
    };
    const QString text = shown();
    QTest::keyClicks(target, QStringLiteral("xyz"));
    QCoreApplication::processEvents();
    QVERIFY2(shown().contains(QStringLiteral("xyz")), field);
    QVERIFY2((body ? moved->Body() : moved->Heading()).find("xyz") != std::string::npos, field);
    QCOMPARE(f.UndoText(), QStringLiteral("Undo"));  // the field's own, unnamed

    f.Press(target, Qt::Key_Z, Qt::ControlModifier);  // the field's typing
    QCOMPARE(shown(), text);
    QVERIFY2((body ? moved->Body() : moved->Heading()).find("xyz") == std::string::npos, field);
    QCOMPARE(&doc.Article(1), moved);
    QCOMPARE(f.UndoText(), QStringLiteral("Undo Move Up"));

    f.Press(target, Qt::Key_Z, Qt::ControlModifier);  // nothing left in the field: the move
    QCOMPARE(&doc.Article(0), moved);
    QCOMPARE(doc.ArticleCount(), count);

    f.Press(target, Qt::Key_Z,
            Qt::ControlModifier | Qt::ShiftModifier);  // the field's typing again
    QCOMPARE(panel->Article(), moved);
    QVERIFY2(shown().contains(QStringLiteral("xyz")), field);
    QCOMPARE(&doc.Article(0), moved);
    f.Press(target, Qt::Key_Y, Qt::ControlModifier);  // nothing left to redo there: the move
    QCOMPARE(&doc.Article(1), moved);
  }
}

// With CORVANE_SCREENSHOT set (under Xvfb), the Edit menu after a deletion is shown and the
// screen saved to that file.
void UndoTest::editMenuScreenshot() {
  const QByteArray file = qgetenv("CORVANE_SCREENSHOT");
  if (file.isEmpty()) QSKIP("no screenshot asked for");
  Fixture f;
  f.Activate();
  f.ui.keys = KeyState{true, false};
  f.window->Articles()->PanelFor(0)->DeleteMark()->click();
  QCoreApplication::processEvents();
  f.window->UpdateActions();
  QMenu* edit = f.window->Menu("menEdit");
  QTimer::singleShot(500, [&] {
    QApplication::primaryScreen()->grabWindow(0).save(QString::fromLocal8Bit(file));
    edit->close();
  });
  edit->exec(f.window->mapToGlobal(QPoint(60, 40)));
}

QTEST_MAIN(UndoTest)
#include "test_undo.moc"
