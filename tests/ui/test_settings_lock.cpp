// The settings lock holds on every path: while locked, the Template and Settings pages are
// not pages of the page control, so no key, tab, accessibility call or localization file
// brings them up; the settings password or an empty one shows them again.
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextEdit>
#include <QTimer>
#include <filesystem>
#include <fstream>

#include "app/localization.h"
#include "core/messages.h"
#include "ui/article_list.h"
#include "ui/field_pages.h"
#include "ui/password_dialogs.h"
#include "ui/window_fixture.h"

using namespace corvane;
using corvane::ui::TCorvane;

namespace {

struct Fixture : test::WindowFixture {
  Fixture() : WindowFixture(1) {
    doc().SetText(Field::EditPass, "abc");
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
  }
  QTabWidget* pages() { return window->PageControl1(); }
  QWidget* templatePage() { return window->Fields().TemplatePage(); }
  QWidget* settingsPage() { return window->Fields().SettingsPage(); }
  // True when a page of the settings can be seen or reached.
  bool lockedPageReachable() {
    QCoreApplication::processEvents();
    for (QWidget* page : {templatePage(), settingsPage()}) {
      if (pages()->currentWidget() == page || page->isVisible() || pages()->indexOf(page) >= 0)
        return true;
      QWidget* focus = QApplication::focusWidget();
      if (focus && page->isAncestorOf(focus)) return true;
    }
    return pages()->count() != 1 || pages()->tabBar()->isVisible();
  }
  void closePopups() {
    while (QWidget* popup = QApplication::activePopupWidget()) popup->close();
  }
};

}  // namespace

class SettingsLockTest : public QObject {
  Q_OBJECT
 private slots:
  void noKeyReachesALockedPage();
  void theTabBarAndAccessibilityReachNoLockedPage();
  void aLocalizationWhileLockedKeepsThePagesLocked();
  void thePasswordUnlocksAndLockingHidesAgain();
};

void SettingsLockTest::noKeyReachesALockedPage() {
  Fixture f;
  QVERIFY(f.window->SettingsLocked());
  QVERIFY(!f.lockedPageReachable());
  f.window->Articles()->FocusArticle(0);
  QCoreApplication::processEvents();
  QWidget* body = QApplication::focusWidget();
  QVERIFY(qobject_cast<QTextEdit*>(body));
  struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers mods;
  };
  const Key keys[] = {
      {Qt::Key_Tab, Qt::ControlModifier},
      {Qt::Key_Backtab, Qt::ControlModifier | Qt::ShiftModifier},
      {Qt::Key_Tab, Qt::ControlModifier | Qt::ShiftModifier},
      {Qt::Key_PageDown, Qt::ControlModifier},
      {Qt::Key_PageUp, Qt::ControlModifier},
      {Qt::Key_T, Qt::AltModifier},
      {Qt::Key_S, Qt::AltModifier},
  };
  // From the body, from a heading and from the page control itself.
  auto* heading = f.window->Articles()->findChild<QLineEdit*>();
  QVERIFY(heading);
  for (QWidget* target : {body, static_cast<QWidget*>(heading), static_cast<QWidget*>(f.pages())}) {
    for (const Key& k : keys)
      for (int round = 0; round < 3; ++round) {
        target->setFocus();
        QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : target, k.key,
                        k.mods);
        f.closePopups();
        QVERIFY2(!f.lockedPageReachable(),
                 qPrintable(QKeySequence(k.key | k.mods).toString() + " reached a locked page"));
      }
  }
  // Tab and Shift+Tab through every control never give a field of a locked page the focus.
  body->setFocus();
  for (int i = 0; i < 150; ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab,
                    i % 2 ? Qt::NoModifier : Qt::ControlModifier);
    QVERIFY(!f.lockedPageReachable());
  }
}

void SettingsLockTest::theTabBarAndAccessibilityReachNoLockedPage() {
  Fixture f;
  // The page control's own calls.
  for (int i : {1, 2, -1, 5}) {
    f.pages()->setCurrentIndex(i);
    QVERIFY(!f.lockedPageReachable());
  }
  f.pages()->setCurrentWidget(f.templatePage());
  f.pages()->setCurrentWidget(f.settingsPage());
  QVERIFY(!f.lockedPageReachable());
  f.pages()->tabBar()->setCurrentIndex(1);
  f.pages()->tabBar()->setCurrentIndex(2);
  QVERIFY(!f.lockedPageReachable());
  // A click where the tabs would be.
  QTest::mouseClick(f.pages()->tabBar(), Qt::LeftButton, {}, QPoint(150, 10));
  QVERIFY(!f.lockedPageReachable());

  // The accessibility interface: every child of the tab bar and of the page control, pressed.
  for (QWidget* w :
       {static_cast<QWidget*>(f.pages()->tabBar()), static_cast<QWidget*>(f.pages())}) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    QVERIFY(iface);
    for (int i = 0; i < iface->childCount(); ++i) {
      QAccessibleInterface* child = iface->child(i);
      if (!child) continue;
      QVERIFY(child->text(QAccessible::Name) != QLatin1String("Template"));
      QVERIFY(child->text(QAccessible::Name) != QLatin1String("Settings"));
      if (QAccessibleActionInterface* a = child->actionInterface())
        for (const QString& name : a->actionNames()) a->doAction(name);
      QVERIFY(!f.lockedPageReachable());
    }
  }
}

void SettingsLockTest::aLocalizationWhileLockedKeepsThePagesLocked() {
  test::TempDir cwd;
  const QString before = QDir::currentPath();
  Fixture f;
  LocalizationSource source = BuiltInSource(f.window->LocalizationControls());
  for (auto& c : source.controls) {
    if (c.window == "Corvane" && c.name == "Template") c.caption = "Vorlage";
    if (c.window == "Corvane" && c.name == "Settings") c.caption = "Einstellungen";
    if (c.window == "Corvane" && c.name == "FtpHost") c.text = "ftp.example.org";
  }
  const Bytes file = PackLocalization(source);
  {
    std::ofstream out(cwd / "Local.lkz", std::ios::binary);
    out.write(file.data(), static_cast<std::streamsize>(file.size()));
  }
  QDir::setCurrent(QString::fromStdString(cwd.Path().string()));
  const LocalizeResult result = f.window->Localize();
  QDir::setCurrent(before);
  SetDefaultTexts();
  QVERIFY(result.complete);
  QVERIFY(f.window->SettingsLocked());
  QVERIFY(!f.lockedPageReachable());
  // The pages took their texts all the same, and show them once unlocked.
  QCOMPARE(f.templatePage()->findChild<QLineEdit*>(QStringLiteral("FtpHost")), nullptr);
  QCOMPARE(f.settingsPage()->findChild<QLineEdit*>(QStringLiteral("FtpHost"))->text(),
           QStringLiteral("ftp.example.org"));
  f.window->UnlockSettings();
  QCOMPARE(f.pages()->count(), 3);
  QCOMPARE(f.pages()->tabText(1), QStringLiteral("Vorlage"));
  QCOMPARE(f.pages()->tabText(2), QStringLiteral("Einstellungen"));
  // The walk sees the same controls in the same order, locked or not.
  const auto unlocked = f.window->LocalizationControls();
  f.window->LockSettings();
  const auto locked = f.window->LocalizationControls();
  QCOMPARE(locked.size(), unlocked.size());
  for (std::size_t i = 0; i < locked.size(); ++i) {
    QVERIFY2(locked[i].name == unlocked[i].name,
             (std::to_string(i) + " " + locked[i].name + " / " + unlocked[i].name).c_str());
    QCOMPARE(locked[i].caption, unlocked[i].caption);
  }
}

void SettingsLockTest::thePasswordUnlocksAndLockingHidesAgain() {
  Fixture f;
  // A wrong password, then Cancel: still locked.
  QTimer::singleShot(50, [] {
    auto* dialog = qobject_cast<ui::TEnterPass*>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    QTest::keyClicks(dialog->EPass(), "ABC");
    dialog->findChild<QPushButton*>(QStringLiteral("Cancel"))->click();
  });
  f.window->Action(ActionId::EditHTM)->trigger();
  QVERIFY(f.window->SettingsLocked());
  QVERIFY(!f.lockedPageReachable());

  QTimer::singleShot(50, [] {
    auto* dialog = qobject_cast<ui::TEnterPass*>(QApplication::activeModalWidget());
    QVERIFY(dialog);
    QTest::keyClicks(dialog->EPass(), "abc");
  });
  f.window->Action(ActionId::EditHTM)->trigger();
  QVERIFY(!f.window->SettingsLocked());
  QCOMPARE(f.pages()->count(), 3);
  QVERIFY(f.pages()->tabBar()->isVisible());
  QCOMPARE(f.pages()->tabText(1), QStringLiteral("Template"));
  QCOMPARE(f.pages()->tabText(2), QStringLiteral("Settings"));
  f.pages()->setCurrentWidget(f.settingsPage());
  QVERIFY(f.settingsPage()->isVisible());
  // Ctrl+Tab goes round the three pages while unlocked.
  f.pages()->setFocus();
  QTest::keyClick(f.pages(), Qt::Key_Tab, Qt::ControlModifier);
  QCOMPARE(f.pages()->currentIndex(), 0);

  // Opening a document locks again, from the Settings page too.
  f.pages()->setCurrentWidget(f.settingsPage());
  f.ui.files = {f.site / "news0.wsu"};
  f.window->Action(ActionId::OpenFile)->trigger();
  QVERIFY(f.window->SettingsLocked());
  QVERIFY(!f.lockedPageReachable());
  QCOMPARE(f.pages()->currentIndex(), 0);
}

QTEST_MAIN(SettingsLockTest)
#include "test_settings_lock.moc"
