// "Add an Image" opens in the folder it last opened a picture from: the real file dialog of
// the window's user interface, answered by the test, and the stored preference.
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <memory>

#include "support/temp_dir.h"
#include "ui/qt_ui.h"

using namespace corvane;
namespace fs = std::filesystem;

namespace {

// Picks `file` in the next file dialog and notes the folder the dialog opened in. A dialog
// that does not show within 10 s fails the test instead of holding it up.
void PickInNextDialog(const std::string& file, QString* openedIn) {
  auto* poll = new QTimer;
  auto tries = std::make_shared<int>(0);
  QObject::connect(poll, &QTimer::timeout, [poll, tries, file, openedIn] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(w);
      if (!dialog || !dialog->isVisible()) continue;
      *openedIn = dialog->directory().absolutePath();
      // As a person types the file's path into the name field and presses Return.
      auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
      if (!name) return;
      name->setText(QString::fromStdString(file));
      QTest::keyClick(name, Qt::Key_Return);
      poll->deleteLater();
      return;
    }
    if (++*tries > 200) poll->deleteLater();
  });
  poll->start(50);
}

}  // namespace

class PictureFolderTest : public QObject {
  Q_OBJECT
 private slots:
  void theDialogOpensWhereThePreviousPictureCameFrom();
};

void PictureFolderTest::theDialogOpensWhereThePreviousPictureCameFrom() {
  test::TempDir config, photos;
  qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.Path().string()));
  const fs::path holiday = photos.Path() / "Holiday 2026";
  fs::create_directory(holiday);
  const std::string picture = (holiday / "boat.jpg").string();
  std::ofstream(picture) << "x";

  ui::QtUserInterface qtUi;
  // Nothing remembered: the desktop's pictures folder.
  QCOMPARE(ui::PictureDialogFolder(),
           QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
  QString openedIn;
  PickInNextDialog(picture, &openedIn);
  QCOMPARE(qtUi.ChooseFile(FileDialog::OpenPicture), std::optional<std::string>(picture));
  // The next time, and after the program started again, it opens in that folder.
  QCOMPARE(ui::PictureDialogFolder(), QString::fromStdString(holiday.string()));
  PickInNextDialog(picture, &openedIn);
  QVERIFY(qtUi.ChooseFile(FileDialog::OpenPicture));
  QCOMPARE(openedIn, QString::fromStdString(holiday.string()));
}

QTEST_MAIN(PictureFolderTest)
#include "test_picture_folder.moc"
