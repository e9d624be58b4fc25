// View → "Preview Drafts" and the setting "Show articles from their date on" in the window: the
// menu entry is ticked while the preview shows drafts and changes nothing in the document; the
// Settings page's box sets the document's setting.
#include <QAction>
#include <QCheckBox>
#include <QMenu>
#include <QMenuBar>
#include <QScrollArea>
#include <QTest>

#include "app/actions.h"
#include "document/site_document.h"
#include "html/page_assembly.h"
#include "ui/field_pages.h"
#include "ui/main_window.h"
#include "ui/window_fixture.h"

using namespace corvane;

class PreviewDraftsTest : public QObject {
  Q_OBJECT
 private slots:
  void theViewMenuTicksPreviewDraftsWithoutChangingTheDocument();
  void theSettingsPageHasShowArticlesFromTheirDateOn();
};

void PreviewDraftsTest::theViewMenuTicksPreviewDraftsWithoutChangingTheDocument() {
  test::WindowFixture f(1);
  QAction* action = f.window->Action(ActionId::PreviewDrafts);
  QVERIFY(action->isCheckable());
  QVERIFY(!action->isChecked());
  QCOMPARE(action->text(), QStringLiteral("Preview Drafts"));
  // It stands in the View menu.
  bool inView = false;
  for (QAction* menu : f.window->menuBar()->actions())
    if (menu->menu() && menu->menu()->actions().contains(action))
      inView = menu->text() == QStringLiteral("&View");
  QVERIFY(inView);
  f.doc().DocumentModified = false;
  const Bytes published = GetNewsPage(f.doc());
  action->trigger();
  QCoreApplication::processEvents();
  QVERIFY(f.doc().PreviewDrafts);
  QVERIFY(action->isChecked());
  QVERIFY(!f.doc().DocumentModified);
  QCOMPARE(GetNewsPage(f.doc()), published);
  action->trigger();
  QCoreApplication::processEvents();
  QVERIFY(!f.doc().PreviewDrafts);
  QVERIFY(!action->isChecked());
}

void PreviewDraftsTest::theSettingsPageHasShowArticlesFromTheirDateOn() {
  test::WindowFixture f(1);
  auto* box =
      f.window->Fields().SettingsPage()->findChild<QCheckBox*>(QStringLiteral("ShowFromDate"));
  QVERIFY(box);
  QCOMPARE(box->text(), QStringLiteral("Show articles from their date on"));
  QVERIFY(!box->isChecked());
  box->click();
  QVERIFY(f.doc().Flag(Field::ShowFromDate));
  f.doc().SetFlag(Field::ShowFromDate, false);
  QCoreApplication::processEvents();
  QVERIFY(!box->isChecked());
}

QTEST_MAIN(PreviewDraftsTest)
#include "test_preview_drafts.moc"
