// Opens a document in the desktop window and measures: the time from the start of the
// program to the window shown and idle (and, within it, the opening of the document), the
// resident memory then, and the longest frame while the News Editor scrolls from the top to
// the bottom. Prints one line of JSON.
//   window_startup FILE.wsu     (run under the offscreen platform or Xvfb)
#include <unistd.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>

#include "core/allocator.h"
#include "core/program.h"
#include "ui/article_list.h"
#include "ui/main_window.h"

namespace {

long ResidentKb() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Runs the event loop until it has nothing left to do.
void UntilIdle() {
  QEventLoop loop;
  QTimer::singleShot(0, &loop, &QEventLoop::quit);
  loop.exec();
  QCoreApplication::processEvents();
}

}  // namespace

int main(int argc, char** argv) {
  const auto start = std::chrono::steady_clock::now();
  corvane::TuneAllocator();  // as the program does, first thing
  QApplication app(argc, argv);
  if (argc != 2) {
    std::cerr << "usage: window_startup FILE.wsu\n";
    return 2;
  }
  const std::filesystem::path file = std::filesystem::absolute(argv[1]);
  corvane::SetProgramDir(file.parent_path().string());
  corvane::ui::TCorvane window(corvane::ui::TCorvane::Options{nullptr, false, 0});
  window.resize(1024, 768);
  window.show();
  const auto openStart = std::chrono::steady_clock::now();
  window.CompleteStartup(file.string());
  const double openMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - openStart)
          .count();
  window.repaint();
  UntilIdle();
  const double startupMs =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  const long rss = ResidentKb();

  // Scroll the News Editor from the top to the bottom, a quarter of a page a frame.
  corvane::ui::ArticleList* list = window.Articles();
  QScrollBar* bar = list->verticalScrollBar();
  const int step = std::max(1, bar->pageStep() / 4);
  double worstMs = 0, totalMs = 0;
  int frames = 0;
  for (int v = bar->minimum(); v <= bar->maximum(); v += step) {
    QElapsedTimer t;
    t.start();
    bar->setValue(v);
    window.repaint();
    QCoreApplication::processEvents();
    const double ms = t.nsecsElapsed() / 1e6;
    worstMs = std::max(worstMs, ms);
    totalMs += ms;
    ++frames;
  }
  std::printf(
      "{\"articles\": %d, \"startup_ms\": %.1f, \"open_ms\": %.1f, \"rss_kb\": %ld, "
      "\"frames\": %d, \"worst_frame_ms\": %.2f, \"mean_frame_ms\": %.2f}\n",
      window.Document().ArticleCount(), startupMs, openMs, rss, frames, worstMs,
      frames ? totalMs / frames : 0.0);
  return 0;
}
