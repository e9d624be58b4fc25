// The Status window and the keyboard: when a site update shows it, it takes the keyboard from
// the main window, so that Return ("OK.") or Escape closes it once the job is done; closed, it
// hands the keyboard back to the control of the main window that had it, also after a run,
// which greys the main window's pages (and so takes the keyboard from them) while it lasts.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include "app/actions.h"
#include "document/site_document.h"
#include "ui/article_list.h"
#include "ui/news_panel.h"
#include "ui/status_window.h"
#include "ui/window_fixture.h"
#include "upload/transfer_engine.h"

using namespace corvane;

namespace {

struct Fixture : test::WindowFixture {
  Fixture() : WindowFixture(1) {
    Activate();
    heading = window->Articles()->PanelFor(0)->HeadingEdit();
    heading->setFocus();
    QCoreApplication::processEvents();
  }
  ui::StatusWindow* status() { return window->StatusForm(); }
  void showStatus() {
    window->Status().Window().Show();
    QTRY_VERIFY(status()->isVisible());
  }
  QLineEdit* heading = nullptr;
};

}  // namespace

class StatusWindowKeyboardTest : public QObject {
  Q_OBJECT
 private slots:
  void theStatusWindowTakesAndGivesBackTheKeyboard_data();
  void theStatusWindowTakesAndGivesBackTheKeyboard();
  void afterAnUpdateTheKeyboardIsBackWhereItWas();
};

void StatusWindowKeyboardTest::theStatusWindowTakesAndGivesBackTheKeyboard_data() {
  QTest::addColumn<int>("key");
  QTest::newRow("Return (OK.)") << int(Qt::Key_Return);
  QTest::newRow("Escape") << int(Qt::Key_Escape);
}

void StatusWindowKeyboardTest::theStatusWindowTakesAndGivesBackTheKeyboard() {
  QFETCH(int, key);
  Fixture f;
  QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.heading));
  f.showStatus();
  QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(f.status()));

  // The key goes where the keyboard is, as the window system delivers it.
  QWidget* target = QApplication::focusWidget() ? QApplication::focusWidget() : f.status();
  QCOMPARE(target->window(), static_cast<QWidget*>(f.status()));
  QTest::keyClick(target, static_cast<Qt::Key>(key));
  QTRY_VERIFY(!f.status()->isVisible());
  QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(f.window.get()));
  QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.heading));

  // Shown again, it takes the keyboard again.
  f.showStatus();
  QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(f.status()));
}

void StatusWindowKeyboardTest::afterAnUpdateTheKeyboardIsBackWhereItWas() {
  Fixture f;
  // A port nobody listens on: the run ends at once, refused.
  int port = 0;
  {
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0);
    QVERIFY(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0);
    port = ntohs(address.sin_port);
    close(probe);
  }
  f.doc().SetText(Field::FtpHost, "127.0.0.1");
  f.doc().SetText(Field::FtpPort, std::to_string(port));
  f.doc().SetText(Field::UserName, "corv");
  f.doc().SetText(Field::PassWord, "secret");
  f.window->Action(ActionId::UpdateSite)->trigger();
  QTRY_VERIFY(!f.window->Status().Busy());
  QVERIFY(!f.ui.errors.empty());  // the refused connection was told
  QCoreApplication::processEvents();
  if (f.status()->isVisible()) {
    QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(f.status()));
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : f.status(),
                    Qt::Key_Escape);
    QTRY_VERIFY(!f.status()->isVisible());
  }
  QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(f.window.get()));
  QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(f.heading));
}

QTEST_MAIN(StatusWindowKeyboardTest)
#include "test_status_window_keyboard.moc"
