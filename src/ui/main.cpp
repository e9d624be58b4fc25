// corvane [SITE-FOLDER | FILE.wsu]: the desktop program. A folder takes the program folder's
// role (its WSU files and its WorkDir); a file opens that document, its folder being the site
// folder. Without an argument the program's own folder is the site folder.
//
// corvane --localization-source FILE writes the texts of the windows, actions and messages
// as a localization source and quits (the build does this once for corvane-cli lkz export).
//
// For the screenshots of the README: CORVANE_SCREENSHOT=FILE.png and CORVANE_PAGE=edit,
// template, settings or about (the About box over the News Editor) show that page unlocked,
// maximized, save a picture of the window once it is idle (after CORVANE_SCREENSHOT_DELAY
// milliseconds, 1500 unless set) and quit.
#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "app/localization.h"
#include "core/allocator.h"
#include "core/program.h"
#include "ui/about_box.h"
#include "ui/main_window.h"
#include "wsu/recovery.h"

int main(int argc, char** argv) {
  corvane::TuneAllocator();
  // Without a display Qt would abort with a core dump; say what to do instead.
  if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") &&
      qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    std::cerr << "corvane: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                 "corvane-cli serve FILE.wsu previews a document without one\n";
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("Corvane"));
  QApplication::setApplicationDisplayName(QStringLiteral("Corvane"));
  QApplication::setApplicationVersion(QString::fromStdString(corvane::VersionText()));
  QApplication::setDesktopFileName(QStringLiteral("corvane"));

  std::string givenFile;
  const QStringList args = QApplication::arguments();
  if (args.size() == 3 && args[1] == QLatin1String("--localization-source")) {
    corvane::ui::TCorvane::Options options;
    options.startServer = false;
    corvane::ui::TCorvane window(options);
    const std::string json =
        corvane::SourceToJson(corvane::BuiltInSource(window.LocalizationControls()));
    std::ofstream out(args[2].toStdString(), std::ios::binary | std::ios::trunc);
    out << json;
    out.close();
    if (!out) {
      std::cerr << "corvane: cannot write " << args[2].toStdString() << "\n";
      return 1;
    }
    return 0;
  }
  if (args.size() > 2) {
    std::cerr << "usage: corvane [SITE-FOLDER | FILE.wsu]\n";
    return 2;
  }
  if (args.size() == 2) {
    std::error_code ec;
    const std::filesystem::path path =
        std::filesystem::absolute(std::filesystem::path(args[1].toStdString()), ec);
    if (std::filesystem::is_directory(path, ec)) {
      corvane::SetProgramDir(path.lexically_normal().string());
    } else if (std::filesystem::is_regular_file(path, ec)) {
      corvane::SetProgramDir(path.parent_path().lexically_normal().string());
      givenFile = path.lexically_normal().string();
    } else {
      std::cerr << "corvane: " << args[1].toStdString() << ": no such folder or file\n";
      return 1;
    }
  }

  const QString shot = qEnvironmentVariable("CORVANE_SCREENSHOT");
  // A screenshot needs no preview server (whose port may be taken by a running program).
  corvane::ui::TCorvane::Options options;
  options.startServer = shot.isEmpty();
  corvane::ui::TCorvane window(options);
  // Unsaved changes survive a crash (never in a screenshot run, which changes nothing).
  if (shot.isEmpty()) window.KeepRecoveryCopies(corvane::RecoveryFolder());
  if (shot.isEmpty()) {
    window.ShowAsRemembered();
  } else {
    // A desktop without a window manager maximizes nothing: the window takes the screen's
    // size itself.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
      window.resize(screen->availableGeometry().size());
    else
      window.resize(960, 680);
    window.showMaximized();
  }
  window.CompleteStartup(givenFile);
  if (shot.isEmpty()) window.OfferRecoveryCopies();

  if (!shot.isEmpty()) {
    const QString page = qEnvironmentVariable("CORVANE_PAGE", QStringLiteral("edit"));
    if (page != QLatin1String("edit")) window.UnlockSettings();
    if (page == QLatin1String("template")) window.PageControl1()->setCurrentIndex(1);
    if (page == QLatin1String("settings")) window.PageControl1()->setCurrentIndex(2);
    if (page == QLatin1String("about")) window.AboutBox()->show();
    bool delayGiven = false;
    const int delay = qEnvironmentVariableIntValue("CORVANE_SCREENSHOT_DELAY", &delayGiven);
    QTimer::singleShot(delayGiven ? delay : 1500, &window, [&window, shot] {
      window.grab().save(shot);
      QApplication::exit(0);
    });
  }
  return QApplication::exec();
}
