// The browser launcher: finds the desktop's program for a URL or a document, starts it as a
// process of its own, watches it until it ends and can end it again. Programs are always
// started with an argument vector, never through a shell, so no text of a URL can run a
// command. Runs on the user-interface thread; the host program hands in a timer.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/user_interface.h"
#include "preview/desktop_entry.h"

namespace corvane {

enum class WindowState { wsNormal, wsMinimized, wsMaximized };

// What the program that hosts the launcher provides.
struct ExtAppHost {
  // A repeating timer on the user-interface thread that calls PollProcess every intervalMs
  // milliseconds; starting a running timer restarts it with the new interval.
  std::function<void(int intervalMs)> startTimer;
  std::function<void()> stopTimer;
  // Called after each start with the new process and the window state asked for. A Linux
  // program chooses its own first window state, so only the host, through its window
  // system, can apply one. May be left empty.
  std::function<void(int pid, WindowState state)> applyWindowState;
};

class TExtAppEx {
 public:
  using Event = std::function<void(TExtAppEx& sender)>;

  explicit TExtAppEx(UserInterface& ui, ExtAppHost host = {});
  // Terminates the watched program when AutoTerminateOnDestroy is set.
  ~TExtAppEx();
  TExtAppEx(const TExtAppEx&) = delete;
  TExtAppEx& operator=(const TExtAppEx&) = delete;

  // The URL or document to open. Setting another one while a program runs closes it and
  // starts it again on the new one.
  const Bytes& Filename() const { return filename_; }
  void SetFilename(const Bytes& text);

  // True while a started program runs and is watched. Setting it true starts the program
  // (a failed start raises OnOpenFail; no program known for the document starts nothing
  // and reports nothing); setting it false terminates it when AutoTerminateOnDeactivate is
  // set, and the next poll raises OnAppClose.
  bool Active() const { return active_; }
  void SetActive(bool value);

  int GetRefreshRate() const { return refreshRate_; }
  void SetRefreshRate(int milliseconds);

  bool AutoTerminateOnDestroy = true;
  bool AutoTerminateOnDeactivate = true;
  WindowState StartupWindowstate = WindowState::wsNormal;
  Event OnAppClose;
  Event OnOpenFail;
  // How long a program asked to end (SIGTERM) may take for its own clean shutdown before
  // what is left of it is ended by force.
  std::chrono::milliseconds TerminateGrace{5000};

  // The watched process, 0 when none.
  int ProcessId() const { return processId_; }
  bool PollTimerEnabled() const { return timerEnabled_; }

  // The desktop's program for a document: the default web browser for an "http:" URL, the
  // mail client for "mailto:", the handler of the scheme for another URL, and the program
  // for the file's type for a local file (relative to `folder`, or to the current folder).
  // When a URL of another scheme or a file has no program, an error box says so. nullopt
  // when there is none.
  std::optional<DesktopEntry> FindProgram(const Bytes& document, const std::string& folder = {});

  // The timer's handler: when the watched program has ended, the timer stops, Active
  // becomes false and OnAppClose is raised.
  void PollProcess();

 private:
  void Start();
  void Terminate();
  void StartTimer();
  void StopTimer();
  void ReapAbandoned();

  UserInterface& ui_;
  ExtAppHost host_;
  Bytes filename_;
  bool active_ = false;
  int refreshRate_ = 500;
  bool timerEnabled_ = false;
  int processId_ = 0;
  bool processEnded_ = false;   // processId_ has ended and was reaped
  std::vector<int> abandoned_;  // deactivated without being terminated, reaped when they end
};

// The document as the started program gets it: a URL as it stands, a file as an absolute
// path (so it never reads as an option).
Bytes DocumentArgument(const Bytes& document, const std::string& folder = {});

// Whether the text starts with a URL scheme ("http:", "mailto:", "x-foo:").
bool HasUrlScheme(BytesView text);

// Whether a process group has a member that has not ended.
bool ProcessGroupAlive(int pgid);

// Opens a URL or document through the desktop ("xdg-open"), unwatched. xdg-open is waited
// for up to `wait`: "" when it succeeded or still runs then (it may run the browser in front
// of it), otherwise why it could not open the document (not found, or ended with a failure,
// as it does when it knows no program for it).
std::string ShellOpen(const Bytes& document,
                      std::chrono::milliseconds wait = std::chrono::milliseconds(1500));

// The desktop file IDs of the installed web browsers (entries that open http addresses),
// sorted, each once.
std::vector<std::string> InstalledBrowsers();

// Runs a program with an argument vector and returns what it wrote to its standard output;
// nullopt when it cannot be started, fails, or takes longer than the time-out (then it is
// killed).
std::optional<std::string> RunAndRead(const std::vector<std::string>& argv,
                                      std::chrono::milliseconds timeout);

}  // namespace corvane
