// The window's side of the preview: F5 previews the news page, and with no browser to be
// found the person is told the address, which the status bar also shows.
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QStatusBar>
#include <QTest>
#include <filesystem>

#include "support/temp_dir.h"
#include "ui/preview_address.h"
#include "ui/window_fixture.h"

using namespace corvane;
namespace fs = std::filesystem;

class PreviewWindowTest : public QObject {
  Q_OBJECT
 private slots:
  void f5WithoutABrowserTellsTheAddressAndTheStatusBarShowsIt();
};

void PreviewWindowTest::f5WithoutABrowserTellsTheAddressAndTheStatusBarShowsIt() {
  // A machine where nothing opens a web page: no programs on PATH, no desktop defaults.
  test::TempDir empty;
  const QByteArray path = qgetenv("PATH");
  qputenv("PATH", QByteArray::fromStdString(empty.Path().string()));
  for (const char* name : {"XDG_DATA_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"})
    qputenv(name, QByteArray::fromStdString(empty.Path().string()));
  test::WindowFixture f(1);
  QVERIFY(f.window->Action(ActionId::PrevHome)->isEnabled());
  QCOMPARE(PreviewAddressLabel(f.window.get()), static_cast<QLabel*>(nullptr));

  f.window->activateWindow();
  QWidget* focus = QApplication::focusWidget() ? QApplication::focusWidget() : f.window.get();
  QTest::keyClick(focus, Qt::Key_F5);
  QCoreApplication::processEvents();
  qputenv("PATH", path);

  const std::string address =
      "http://localhost:" + f.doc().Text(Field::ServerPort) + "/.corvane/preview?page=velm.htm";
  QCOMPARE(f.ui.asked.size(), std::size_t{1});
  const Bytes& text = f.ui.asked[0].text;
  QVERIFY2(text.find("No web browser could be started") != Bytes::npos, text.c_str());
  QVERIFY2(text.find(address) != Bytes::npos, text.c_str());
  QVERIFY(text.find("xdg-settings set default-web-browser") != Bytes::npos);
  QCOMPARE(f.ui.clipboard.back(), address);

  QLabel* label = PreviewAddressLabel(f.window.get());
  QVERIFY(label);
  QCOMPARE(label->text().toStdString(), address);
  QVERIFY(label->isVisible());
  QVERIFY(label->textInteractionFlags() & Qt::TextSelectableByMouse);
}

QTEST_MAIN(PreviewWindowTest)
#include "test_preview_window.moc"
