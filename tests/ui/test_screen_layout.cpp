// The main window on a small screen (800x600) and a large one (1920x1080), as a person sees it:
// every tool button is on the bar, the picture text reads whole, the heading's label stands
// level with its field with room for accents.
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include "ui/body_edit.h"
#include "ui/news_panel.h"
#include "ui/window_fixture.h"

using namespace corvane;

namespace {

void ResizeTo(ui::TCorvane& window, QSize size) {
  window.resize(size);
  QCoreApplication::processEvents();
}

// The article panels that show a picture part.
QList<ui::TNews*> PanelsWithPictures(ui::TCorvane& window) {
  QList<ui::TNews*> panels;
  for (ui::TNews* panel : window.findChildren<ui::TNews*>())
    if (panel->isVisible() && panel->PicturePart()->isVisible()) panels << panel;
  return panels;
}

}  // namespace

class ScreenLayoutTest : public QObject {
  Q_OBJECT
 private slots:
  void toolBarsShowEveryCommand_data();
  void toolBarsShowEveryCommand();
  void pictureTextReadsWhole_data();
  void pictureTextReadsWhole();
  void headingLabelStandsLevelWithItsField();
};

void ScreenLayoutTest::toolBarsShowEveryCommand_data() {
  QTest::addColumn<QSize>("size");
  QTest::newRow("800x600") << QSize(800, 600);
  QTest::newRow("1920x1080") << QSize(1920, 1080);
}

void ScreenLayoutTest::toolBarsShowEveryCommand() {
  QFETCH(QSize, size);
  test::WindowFixture f(1);
  ResizeTo(*f.window, size);
  const QList<QToolBar*> bars = f.window->findChildren<QToolBar*>();
  QCOMPARE(bars.size(), 2);
  for (QToolBar* bar : bars) {
    QVERIFY(bar->isVisible());
    // No "»" button that hides commands behind it.
    auto* extension = bar->findChild<QToolButton*>(QStringLiteral("qt_toolbar_ext_button"));
    QVERIFY2(!extension || !extension->isVisible(), qPrintable(bar->objectName()));
    for (QAction* action : bar->actions()) {
      if (action->isSeparator() || !action->isVisible()) continue;
      QWidget* button = bar->widgetForAction(action);
      QVERIFY2(button && button->isVisible(), qPrintable(action->objectName()));
      QVERIFY(bar->rect().contains(button->geometry()));
    }
    QVERIFY(bar->geometry().right() < f.window->width());
  }
}

void ScreenLayoutTest::pictureTextReadsWhole_data() {
  toolBarsShowEveryCommand_data();
}

void ScreenLayoutTest::pictureTextReadsWhole() {
  QFETCH(QSize, size);
  test::WindowFixture f(1);
  ResizeTo(*f.window, size);
  const QList<ui::TNews*> panels = PanelsWithPictures(*f.window);
  QVERIFY(!panels.isEmpty());  // the demo's articles have pictures
  for (ui::TNews* panel : panels) {
    const QLineEdit* alt = panel->AltText();
    // "The harbour at sunset", "Market stalls on the quay": the demo's texts, whole, with
    // the field's frame and margins around them.
    const QString text =
        alt->text().isEmpty() ? QStringLiteral("Market stalls on the quay") : alt->text();
    const int needed = alt->fontMetrics().horizontalAdvance(text) + 12;
    QVERIFY2(alt->width() >= needed,
             qPrintable(QStringLiteral("\"%1\" needs %2, the field is %3 wide")
                            .arg(text)
                            .arg(needed)
                            .arg(alt->width())));
    // The field takes the picture part's width, and the part stays within the panel.
    QCOMPARE(alt->width(), panel->PicturePart()->width() - 10);
    QVERIFY(panel->rect().contains(panel->PicturePart()->geometry()));
    QVERIFY(panel->Body()->geometry().right() < panel->PicturePart()->x());
    // The body keeps most of the panel.
    QVERIFY(panel->Body()->width() >= panel->width() * 2 / 3);
  }
}

void ScreenLayoutTest::headingLabelStandsLevelWithItsField() {
  test::WindowFixture f(1);
  ResizeTo(*f.window, QSize(800, 600));
  ui::TNews* panel = f.window->findChild<ui::TNews*>();
  QVERIFY(panel);
  QLabel* label = panel->HeadingLabel();
  // A German label's "Ü": the label is as tall as its font's lines, accents included.
  label->setText(QStringLiteral("Überschrift:"));
  label->adjustSize();  // as the panel does when it shows its texts
  panel->resize(panel->width() + 1, panel->height());
  QCoreApplication::processEvents();
  const QRect bar = panel->TopBar()->rect();
  QVERIFY(bar.contains(label->geometry()));
  QVERIFY(label->height() >= label->fontMetrics().height());
  QVERIFY(label->width() >= label->sizeHint().width());
  QVERIFY(label->geometry().right() < panel->HeadingEdit()->x());
  // Level with the field: their middles at most a pixel apart.
  const int labelMiddle = label->y() + label->height() / 2;
  const int fieldMiddle = panel->HeadingEdit()->y() + panel->HeadingEdit()->height() / 2;
  QVERIFY2(
      qAbs(labelMiddle - fieldMiddle) <= 1,
      qPrintable(
          QStringLiteral("label middle %1, field middle %2").arg(labelMiddle).arg(fieldMiddle)));
}

QTEST_MAIN(ScreenLayoutTest)
#include "test_screen_layout.moc"
