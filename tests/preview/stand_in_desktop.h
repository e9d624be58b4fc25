// A desktop of our own for the launcher tests: a temporary XDG data and configuration
// folder whose mimeapps.list makes a stand-in script the default web browser and mail
// client, so the real xdg-settings and xdg-mime answer as on a user's desktop, and a
// stand-in xdg-open first on PATH. Each stand-in records its arguments; the browser then
// waits until it is terminated or released.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "preview/ext_app.h"
#include "support/temp_dir.h"

namespace corvane::test {

class StandInDesktop {
 public:
  // Sets the XDG variables, HOME and PATH for the test and clears the variables that would
  // make xdg-settings ask a real desktop; the destructor puts them back.
  StandInDesktop();
  ~StandInDesktop();
  StandInDesktop(const StandInDesktop&) = delete;
  StandInDesktop& operator=(const StandInDesktop&) = delete;

  // Writes the stand-in browser program and a desktop entry `id` whose Exec line is the
  // program followed by `execArgs`, into the user's data folder (or `dataDir`), and makes
  // it the default for http, https and mailto.
  void InstallBrowser(const std::string& execArgs = "%u",
                      const std::string& id = "standin-browser.desktop",
                      const std::string& dataDir = {});
  // A desktop entry with any Exec line, made the default for http, https and mailto.
  void InstallEntry(const std::string& id, const std::string& exec,
                    const std::string& dataDir = {});
  // A mimeapps.list with these defaults (MIME type → desktop file ID).
  void SetDefaults(const std::map<std::string, std::string>& defaults);

  std::string Root() const { return root_.Path().string(); }
  std::string Path(const std::string& name) const { return root_ / name; }
  std::string BrowserProgram() const { return root_ / "bin-browser/standin-browser"; }

  // The arguments (after the program name) of the stand-in browser started as `pid`;
  // waits until it has written them. Empty on time-out.
  std::vector<std::string> BrowserArgs(int pid) const;
  // How many stand-in browsers have recorded their start so far.
  int BrowserStarts() const;
  // Lets every waiting stand-in browser end by itself.
  void ReleaseBrowsers() const;
  // Every xdg-open call so far, each as its argument list.
  std::vector<std::vector<std::string>> ShellOpens() const;

 private:
  TempDir root_;
  std::map<std::string, std::pair<bool, std::string>> savedEnv_;
};

// Bash lines that wait while `condition` holds, a minute at most, without a child process.
std::string WaitLoop(const std::string& condition);

// A timer host for the launcher: records whether the poll timer runs and at which interval.
struct ManualTimer {
  bool running = false;
  int interval = 0;
  ExtAppHost Host();
};

// Waits until `done` holds, up to `timeout`; calls `tick` between checks.
bool WaitUntil(const std::function<bool()>& done,
               std::chrono::milliseconds timeout = std::chrono::seconds(10),
               const std::function<void()>& tick = {});

}  // namespace corvane::test
