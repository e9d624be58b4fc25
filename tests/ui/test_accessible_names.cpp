// What a screen reader is told about each control, through Qt's own accessibility interface
// (the one AT-SPI reads): every control that takes the keyboard focus has a name, in every
// window the program shows; names given from captions follow a new caption; a name a window
// chose itself stays. The walk over AT-SPI under a real desktop is tests/desktop.
#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "ui/about_box.h"
#include "ui/accessible_names.h"
#include "ui/password_dialogs.h"
#include "ui/status_window.h"
#include "ui/window_fixture.h"

using namespace corvane;

namespace {

// Controls of `window` that take the focus and that the accessibility interface names not.
QStringList Nameless(QWidget* window) {
  window->show();
  QCoreApplication::processEvents();
  QStringList nameless;
  QList<QWidget*> widgets = window->findChildren<QWidget*>();
  widgets.prepend(window);
  for (QWidget* w : widgets) {
    if (w->focusPolicy() == Qt::NoFocus || qobject_cast<QLabel*>(w)) continue;
    QAccessibleInterface* a = QAccessible::queryAccessibleInterface(w);
    if (!a || !a->text(QAccessible::Name).trimmed().isEmpty()) continue;
    nameless << QStringLiteral("%1 %2 in %3")
                    .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(),
                         w->parentWidget() ? w->parentWidget()->objectName() : QString());
  }
  return nameless;
}

}  // namespace

class AccessibleNamesTest : public QObject {
  Q_OBJECT
 private slots:
  void everyFocusableControlOfEveryWindowHasAName();
  void namesFollowTheirCaptionsAndChosenNamesStay();
};

void AccessibleNamesTest::everyFocusableControlOfEveryWindowHasAName() {
  test::WindowFixture f(1);
  f.window->UnlockSettings();
  const auto check = [](QWidget* window) {
    const QStringList nameless = Nameless(window);
    QVERIFY2(nameless.isEmpty(), qPrintable(nameless.join(QStringLiteral("; "))));
  };
  check(f.window.get());
  check(f.window->AboutBox());
  check(reinterpret_cast<QWidget*>(f.window->StatusForm()));
  f.window->Action(ActionId::PwdSet)->trigger();
  QCoreApplication::processEvents();
  QVERIFY(f.window->PassChangeDialog());
  check(f.window->PassChangeDialog());
  ui::TEnterPass enter(Bytes("secret"), true, f.window.get());
  check(&enter);
}

void AccessibleNamesTest::namesFollowTheirCaptionsAndChosenNamesStay() {
  QWidget window;
  auto* label = new QLabel(QStringLiteral("&Host:"), &window);
  auto* host = new QLineEdit(&window);
  label->setBuddy(host);
  auto* chosen = new QLineEdit(&window);
  ui::SetAccessibleTexts(chosen, QStringLiteral("Picture text"), QString());
  auto* tipped = new QLineEdit(&window);
  tipped->setToolTip(QStringLiteral("Where the <b>pictures</b> go"));
  ui::NameAccessibly(&window);
  QCOMPARE(host->accessibleName(), QStringLiteral("Host"));
  QCOMPARE(chosen->accessibleName(), QStringLiteral("Picture text"));
  QCOMPARE(tipped->accessibleName(), QStringLiteral("Where the pictures go"));
  QCOMPARE(tipped->accessibleDescription(), QString());

  // A translation changes the captions; the names given from them follow, the chosen stays.
  label->setText(QStringLiteral("Server:"));
  tipped->setToolTip(QStringLiteral("Bilder"));
  ui::NameAccessibly(&window);
  QCOMPARE(host->accessibleName(), QStringLiteral("Server"));
  QCOMPARE(tipped->accessibleName(), QStringLiteral("Bilder"));
  QCOMPARE(chosen->accessibleName(), QStringLiteral("Picture text"));
  // A name set by the window after the first naming stays too.
  host->setAccessibleName(QStringLiteral("FTP host"));
  label->setText(QStringLiteral("Rechner:"));
  ui::NameAccessibly(&window);
  QCOMPARE(host->accessibleName(), QStringLiteral("FTP host"));
}

QTEST_MAIN(AccessibleNamesTest)
#include "test_accessible_names.moc"
