// What the window shows of its document and remembers between runs: the title with the
// document's name and the modified marker, the documents opened last in the File menu, and
// the window's place and size (each run with a configuration folder of its own).
#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QTest>
#include <filesystem>

#include "core/preferences.h"
#include "ui/window_fixture.h"

using namespace corvane;
using corvane::ui::TCorvane;
namespace fs = std::filesystem;

namespace {

const QString kDash = QStringLiteral(" \u2014 Corvane");

QStringList RecentEntries(TCorvane& w) {
  w.RebuildRecentMenu();
  QStringList entries;
  for (QAction* a : w.RecentMenu()->actions()) entries << a->toolTip();
  return entries;
}

QString Canonical(const fs::path& p) {
  return QString::fromStdString(fs::absolute(p).lexically_normal().string());
}

}  // namespace

class WindowMemoryTest : public QObject {
  Q_OBJECT
 private slots:
  void theTitleNamesTheDocumentAndShowsChanges();
  void theFileMenuListsTheDocumentsOpenedLast();
  void theWindowOpensWhereItWasClosed();
};

void WindowMemoryTest::theTitleNamesTheDocumentAndShowsChanges() {
  test::WindowFixture f(1);  // the only document is opened at start-up
  TCorvane& w = *f.window;
  QCOMPARE(w.windowTitle(), QStringLiteral("news0[*]") + kDash);
  QVERIFY(!w.isWindowModified());

  // A change shows at once.
  f.doc().AddArticle();
  w.UpdateActions();
  QVERIFY(w.isWindowModified());

  // Save As: the new name, unmodified.
  f.ui.files = {f.site / "Renamed.WSU"};
  w.Action(ActionId::SaveAs)->trigger();
  QCoreApplication::processEvents();
  QCOMPARE(w.windowTitle(), QStringLiteral("Renamed[*]") + kDash);
  QVERIFY(!w.isWindowModified());

  // New: "Untitled", the program's name once, no leading blank.
  w.Action(ActionId::MakeNew)->trigger();
  QCoreApplication::processEvents();
  QCOMPARE(w.windowTitle(), QStringLiteral("Untitled[*]") + kDash);
  // (The marker follows the document's own modified flag, whatever New leaves in it.)
  QCOMPARE(w.isWindowModified(), f.doc().DocumentModified);
  QCOMPARE(w.windowTitle().count(QStringLiteral("Corvane")), 1);

  // Open: the opened document's name.
  f.ui.files = {f.site / "news0.wsu"};
  w.Action(ActionId::OpenFile)->trigger();
  QCoreApplication::processEvents();
  QCOMPARE(w.windowTitle(), QStringLiteral("news0[*]") + kDash);
}

void WindowMemoryTest::theFileMenuListsTheDocumentsOpenedLast() {
  test::WindowFixture f(3);  // three documents: none is opened at start-up
  TCorvane& w = *f.window;
  QVERIFY(w.RecentMenu());
  QVERIFY(RecentEntries(w).isEmpty());
  QVERIFY(!w.RecentMenu()->isEnabled());
  for (const char* name : {"news0.wsu", "news1.wsu", "news2.wsu", "news0.wsu"}) {
    f.ui.files = {f.site / name};
    w.Action(ActionId::OpenFile)->trigger();
    QCoreApplication::processEvents();
  }
  QCOMPARE(RecentEntries(w),
           (QStringList{Canonical(f.site / "news0.wsu"), Canonical(f.site / "news2.wsu"),
                        Canonical(f.site / "news1.wsu")}));
  // Kept in the preferences for the next run.
  QCOMPARE(LoadRecentDocuments().size(), std::size_t{3});

  // An entry opens its document; a document that is gone is greyed.
  fs::remove(f.site / "news2.wsu");
  w.RebuildRecentMenu();
  const QList<QAction*> entries = w.RecentMenu()->actions();
  QVERIFY(entries[0]->isEnabled());
  QVERIFY(!entries[1]->isEnabled());
  QVERIFY(entries[2]->isEnabled());
  QVERIFY(entries[2]->text().startsWith(QStringLiteral("&3 news1.wsu")));
  entries[2]->trigger();
  QCoreApplication::processEvents();
  QCOMPARE(QString::fromStdString(fs::path(f.doc().DocumentPath).filename().string()),
           QStringLiteral("news1.wsu"));
  QCOMPARE(RecentEntries(w).front(), Canonical(f.site / "news1.wsu"));
  // The submenu sits in the File menu, before Close.
  QMenu* file = w.Menu("MenFile");
  const int recentAt = file->actions().indexOf(w.RecentMenu()->menuAction());
  QVERIFY(recentAt >= 0);
  QVERIFY(recentAt < file->actions().indexOf(w.Action(ActionId::CloseTheApp)));
}

void WindowMemoryTest::theWindowOpensWhereItWasClosed() {
  test::WindowFixture f(0);
  // Nothing remembered: maximized, as the program always started.
  {
    TCorvane w(TCorvane::Options{&f.ui, false, 0});
    w.ShowAsRemembered();
    QTRY_VERIFY(w.isMaximized());
  }
  f.window->showNormal();
  f.window->setGeometry(60, 50, 700, 520);
  QCoreApplication::processEvents();
  const QRect normal = f.window->geometry();
  QVERIFY(f.window->close());
  {
    TCorvane w(TCorvane::Options{&f.ui, false, 0});
    w.ShowAsRemembered();
    QCoreApplication::processEvents();
    QVERIFY(!w.isMaximized());
    QCOMPARE(w.geometry(), normal);
    // Closed maximized: opens maximized again.
    w.showMaximized();
    QTRY_VERIFY(w.isMaximized());
    QVERIFY(w.close());
  }
  const auto place = LoadWindowPlace();
  QVERIFY(place && place->maximized);
  TCorvane again(TCorvane::Options{&f.ui, false, 0});
  again.ShowAsRemembered();
  QTRY_VERIFY(again.isMaximized());
}

QTEST_MAIN(WindowMemoryTest)
#include "test_window_memory.moc"
