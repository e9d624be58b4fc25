// The program's pictures: every position of the image list has an icon that draws at tool-bar
// size, the built-in pictures load (so a desktop without an icon theme still shows every
// command) and tell the commands apart, and the program's own icon is there.
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QTest>

#include "ui/icons.h"

using namespace corvane::ui;

namespace {

// The share of pixels that are not transparent.
double Covered(const QIcon& icon, int size) {
  const QImage image = icon.pixmap(QSize(size, size)).toImage();
  if (image.isNull()) return 0;
  int opaque = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (qAlpha(image.pixel(x, y)) > 64) ++opaque;
  return double(opaque) / (image.width() * image.height());
}

}  // namespace

class IconsTest : public QObject {
  Q_OBJECT
 private slots:
  void everyPositionDraws();
  void builtInPicturesLoadAndDiffer();
  void appIcon();
};

void IconsTest::everyPositionDraws() {
  for (int i = 0; i < kActionIconCount; ++i) {
    const QIcon icon = ActionIcon(i);
    QVERIFY2(!icon.isNull(), qPrintable(QString::number(i)));
    // A theme's icon may be a thin outline; it draws something all the same.
    QVERIFY2(Covered(icon, 16) > 0.02, qPrintable(QString::number(i)));
  }
  QVERIFY(ActionIcon(-1).isNull());
  QVERIFY(ActionIcon(kActionIconCount).isNull());
}

void IconsTest::builtInPicturesLoadAndDiffer() {
  // A theme that does not exist: every icon comes from the program itself.
  QIcon::setThemeName(QStringLiteral("corvane-test-no-such-theme"));
  QIcon::setFallbackThemeName(QStringLiteral("corvane-test-no-such-theme"));
  std::vector<QImage> seen;
  for (int i = 0; i < kActionIconCount; ++i) {
    const QIcon icon = ActionIcon(i);
    const double covered = Covered(icon, 16);
    QVERIFY2(covered > 0.1, qPrintable(QStringLiteral("icon %1: %2").arg(i).arg(covered)));
    const QImage image = icon.pixmap(QSize(16, 16)).toImage();
    for (std::size_t j = 0; j < seen.size(); ++j)
      QVERIFY2(image != seen[j], qPrintable(QStringLiteral("icons %1 and %2").arg(j).arg(i)));
    seen.push_back(image);
    // The same picture as the built-in one.
    QCOMPARE(image, BuiltInActionIcon(i).pixmap(QSize(16, 16)).toImage());
  }
}

void IconsTest::appIcon() {
  const QIcon icon = AppIcon();
  QVERIFY(!icon.isNull());
  QVERIFY(Covered(icon, 256) > 0.5);
  QVERIFY(Covered(icon, 32) > 0.5);
}

QTEST_MAIN(IconsTest)
#include "test_icons.moc"
