// Tab goes round the News Editor: from the window's start every press moves the keyboard on to
// a control the person can see, through "Add news article", every article's fields and back to
// the start, forwards and backwards, while the settings are locked (their page headers hidden)
// and after they are unlocked. Tab in an article's text types a tab; Ctrl+Tab leaves it.
#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <set>

#include "ui/window_fixture.h"

using namespace corvane;

namespace {

struct Fixture : test::WindowFixture {
  Fixture() : WindowFixture(1) { Activate(); }

  // One press of Tab (Shift+Tab backwards) where the keyboard is, as the window system
  // delivers it; in an article's text the press that leaves it, Ctrl+Tab.
  QWidget* press(bool forward) {
    QWidget* at = QApplication::focusWidget();
    QWidget* target = at ? at : window.get();
    Qt::KeyboardModifiers mods = forward ? Qt::NoModifier : Qt::ShiftModifier;
    if (qobject_cast<QTextEdit*>(at)) mods |= Qt::ControlModifier;
    QTest::keyClick(target, forward ? Qt::Key_Tab : Qt::Key_Backtab, mods);
    QCoreApplication::processEvents();
    return QApplication::focusWidget();
  }

  // Goes round with Tab until the focus comes back to where the first press took it.
  // Fails when a press leaves the focus nowhere, on a hidden control or where it was.
  std::vector<QWidget*> round(bool forward) {
    std::vector<QWidget*> seen;
    QWidget* first = press(forward);
    if (!first) return seen;
    seen.push_back(first);
    for (int i = 0; i < 200; ++i) {
      QWidget* before = QApplication::focusWidget();
      QWidget* now = press(forward);
      if (!now || now == before || !now->isVisible()) {
        seen.push_back(nullptr);  // stuck
        return seen;
      }
      if (now == first) return seen;
      seen.push_back(now);
    }
    seen.push_back(nullptr);  // never came back
    return seen;
  }

  static QString names(const std::vector<QWidget*>& widgets) {
    QStringList list;
    for (QWidget* w : widgets) list << (w ? w->objectName() : QStringLiteral("(stuck)"));
    return list.join(QStringLiteral(", "));
  }
};

int countNamed(const std::vector<QWidget*>& widgets, const QString& name) {
  int n = 0;
  for (QWidget* w : widgets)
    if (w && w->objectName() == name) ++n;
  return n;
}

}  // namespace

class TabCycleTest : public QObject {
  Q_OBJECT
 private slots:
  void tabGoesRoundTheLockedWindow_data();
  void tabGoesRoundTheLockedWindow();
  void unlockedTheHeadersAreInTheRound();
};

void TabCycleTest::tabGoesRoundTheLockedWindow_data() {
  QTest::addColumn<bool>("forward");
  QTest::newRow("Tab") << true;
  QTest::newRow("Shift+Tab") << false;
}

void TabCycleTest::tabGoesRoundTheLockedWindow() {
  QFETCH(bool, forward);
  Fixture f;
  QVERIFY(!f.window->PageControl1()->tabBar()->isVisible());
  const std::vector<QWidget*> seen = f.round(forward);
  QVERIFY2(!seen.empty() && seen.back() != nullptr, qPrintable(Fixture::names(seen)));
  for (QWidget* w : seen) QVERIFY2(w->isVisible() && w->isEnabled(), qPrintable(w->objectName()));
  QCOMPARE(countNamed(seen, QStringLiteral("Button1")), 1);
  // The three articles of the demo, each heading, date, text, picture box and delete button.
  const int articles = f.doc().ArticleCount();
  for (const char* part : {"Heading", "NewsDate", "Body", "PictureBox", "DeleteMark"})
    QVERIFY2(countNamed(seen, QLatin1String(part)) == articles,
             qPrintable(QLatin1String(part) + QStringLiteral(": ") + Fixture::names(seen)));
  // Each control once in a round.
  QCOMPARE(std::set<QWidget*>(seen.begin(), seen.end()).size(), seen.size());
}

void TabCycleTest::unlockedTheHeadersAreInTheRound() {
  Fixture f;
  f.window->UnlockSettings();
  QCoreApplication::processEvents();
  QTabBar* headers = f.window->PageControl1()->tabBar();
  QVERIFY(headers->isVisible());
  const std::vector<QWidget*> seen = f.round(true);
  QVERIFY2(!seen.empty() && seen.back() != nullptr, qPrintable(Fixture::names(seen)));
  QVERIFY2(std::find(seen.begin(), seen.end(), headers) != seen.end(),
           qPrintable(Fixture::names(seen)));
  // Locked again, the headers leave the round and the keyboard is not left on them.
  headers->setFocus();
  f.window->LockSettings();
  QCoreApplication::processEvents();
  QVERIFY(!headers->hasFocus());
  const std::vector<QWidget*> locked = f.round(true);
  QVERIFY2(!locked.empty() && locked.back() != nullptr, qPrintable(Fixture::names(locked)));
  QVERIFY(std::find(locked.begin(), locked.end(), headers) == locked.end());
}

QTEST_MAIN(TabCycleTest)
#include "test_tab_cycle.moc"
