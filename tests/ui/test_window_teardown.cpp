// Closing the program never touches a document that is already gone: a field that loses the
// keyboard focus while the window is taken down must not run the field's leave handling.
#include <QApplication>
#include <QSpinBox>
#include <QTest>

#include "ui/field_pages.h"
#include "window_fixture.h"

using namespace corvane;

class WindowTeardownTest : public QObject {
  Q_OBJECT
 private slots:
  void closingWithAFieldFocusedEndsCleanly_data() {
    QTest::addColumn<QString>("field");
    QTest::newRow("JPEG quality") << QStringLiteral("JpegCompression");
    QTest::newRow("style sheet name") << QStringLiteral("CssName");
  }
  void closingWithAFieldFocusedEndsCleanly() {
    QFETCH(QString, field);
    test::WindowFixture f(1);
    f.window->PageControl1()->setCurrentIndex(1);
    QWidget* box = nullptr;
    for (QWidget* page : {f.window->Fields().TemplatePage(), f.window->Fields().SettingsPage()})
      if (!box) box = page->findChild<QWidget*>(field);
    QVERIFY(box);
    for (int i = 0; i < f.window->PageControl1()->count(); ++i)
      if (f.window->PageControl1()->widget(i)->isAncestorOf(box))
        f.window->PageControl1()->setCurrentIndex(i);
    f.window->activateWindow();
    box->setFocus();
    QCoreApplication::processEvents();
    QVERIFY(box->hasFocus());
    // Taking the window down moves the focus off the field while the document is destroyed.
    f.window.reset();
    QCoreApplication::processEvents();
  }
};

QTEST_MAIN(WindowTeardownTest)
#include "test_window_teardown.moc"
