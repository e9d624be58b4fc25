// A main window for window tests: a site folder of its own holding copies of the demo
// document, a fresh preference store, a scripted user interface, and no preview server.
#pragma once

#include <QApplication>
#include <QByteArray>
#include <QCoreApplication>
#include <QtGlobal>
#include <filesystem>
#include <memory>
#include <string>

#include "core/program.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "ui/article_list.h"
#include "ui/main_window.h"

namespace corvane::test {

struct WindowFixture {
  TempDir site, config;
  ScriptedUi ui;
  std::unique_ptr<ui::TCorvane> window;

  explicit WindowFixture(int documents) {
    const std::string demo = std::string(CORVANE_SOURCE_DIR) + "/examples/demo/news.wsu";
    for (int i = 0; i < documents; ++i)
      std::filesystem::copy_file(demo, site / ("news" + std::to_string(i) + ".wsu"));
    SetProgramDir(site.Path().string());
    qputenv("XDG_CONFIG_HOME", QByteArray::fromStdString(config.Path().string()));
    window = std::make_unique<ui::TCorvane>(ui::TCorvane::Options{&ui, false, 0});
    ui.onStopPreviewBrowser = [this] { window->Preview().StopPreviewBrowser(); };
    window->resize(1024, 768);
    window->show();
    window->CompleteStartup();
    QCoreApplication::processEvents();
  }
  SiteDocument& doc() { return window->Document(); }
  // Makes the window the active one, as the desktop does when the person clicks into it.
  void Activate() {
    window->activateWindow();
    QApplication::setActiveWindow(window.get());
    QCoreApplication::processEvents();
  }
  // The keyboard in the newest article's text, as after a click into it; returns the text.
  QWidget* FocusFirstArticleText() {
    Activate();
    window->Articles()->FocusArticle(0);
    QCoreApplication::processEvents();
    return QApplication::focusWidget();
  }
};

}  // namespace corvane::test
