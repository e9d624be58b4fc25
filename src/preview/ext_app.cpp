// The browser launcher on Linux: the desktop's default programs come from xdg-settings and
// xdg-mime and their desktop entries; programs start through posix_spawn with an argument
// vector in a session of their own, are watched with waitpid and ended with SIGTERM, then
// SIGKILL, sent to their whole process group.
#include "preview/ext_app.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/text_utils.h"

extern char** environ;

namespace corvane {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::chrono::milliseconds kToolTimeout{10000};

std::vector<char*> ArgvOf(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Spawn attributes for a program that must not inherit anything of ours: its own session
// (so it has no terminal and its process group can be ended whole), no blocked signals, and
// every signal at its default (a host may ignore SIGPIPE, and ignoring survives exec).
class SpawnAttributes {
 public:
  explicit SpawnAttributes(bool ownSession) {
    posix_spawnattr_init(&attr_);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr_, &none);
    posix_spawnattr_setsigdefault(&attr_, &all);
    short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
    if (ownSession) {
#ifdef POSIX_SPAWN_SETSID
      flags |= POSIX_SPAWN_SETSID;
#else
      flags |= POSIX_SPAWN_SETPGROUP;
      posix_spawnattr_setpgroup(&attr_, 0);
#endif
    }
    posix_spawnattr_setflags(&attr_, flags);
  }
  ~SpawnAttributes() {
    posix_spawnattr_destroy(&attr_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;
  const posix_spawnattr_t* get() const {
    return &attr_;
  }

 private:
  posix_spawnattr_t attr_;
};

class FileActions {
 public:
  FileActions() { posix_spawn_file_actions_init(&fa_); }
  ~FileActions() { posix_spawn_file_actions_destroy(&fa_); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  void Open(int fd, const char* path, int flags) {
    posix_spawn_file_actions_addopen(&fa_, fd, path, flags, 0);
  }
  void Dup(int from, int to) { posix_spawn_file_actions_adddup2(&fa_, from, to); }
  // Descriptors of ours (the preview server's sockets, open files) stay ours.
  void CloseTheRest() {
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    posix_spawn_file_actions_addclosefrom_np(&fa_, 3);
#endif
  }
  const posix_spawn_file_actions_t* get() const {
    return &fa_;
  }

 private:
  posix_spawn_file_actions_t fa_;
};

// Reaps `pid` when it has ended; true then (also when it is no child of ours any more).
bool Reaped(int pid) {
  int status = 0;
  const pid_t r = waitpid(pid, &status, WNOHANG);
  return r == pid || (r < 0 && errno == ECHILD);
}

}  // namespace

bool ProcessGroupAlive(int pgid) {
  if (pgid <= 0) return false;
  if (kill(-pgid, 0) != 0 && errno == ESRCH) return false;
  // Members that have ended but wait to be reaped (by an init that may never do it) still
  // answer kill; the states in /proc tell them apart.
  std::error_code ec;
  for (fs::directory_iterator it("/proc", ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(it->path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;
    const std::size_t paren = stat.rfind(')');
    if (paren == std::string::npos) continue;
    std::istringstream fields(stat.substr(paren + 1));
    char state = 0;
    long ppid = 0, group = 0;
    if (!(fields >> state >> ppid >> group)) continue;
    if (group == pgid && state != 'Z' && state != 'X') return true;
  }
  return false;
}

namespace {

// The last step of ending a program: SIGKILL to what is left of its group, and to the leader
// itself (reaped here) unless it is gone already.
void KillRest(int pid, bool leaderGone) {
  kill(-pid, SIGKILL);
  if (!leaderGone) {
    kill(pid, SIGKILL);
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }
}

// Ends a program started in its own session: SIGTERM to its process group, SIGKILL to what
// is left after the grace period. The leader is reaped before this returns; its group id is
// never reused while a member lives, so signalling the group stays safe.
void TerminateGroup(int pid, std::chrono::milliseconds grace) {
  kill(-pid, SIGTERM);
  kill(pid, SIGTERM);  // in case it left its group
  bool leaderGone = false;
  const auto deadline = Clock::now() + grace;
  while (true) {
    if (!leaderGone) leaderGone = Reaped(pid);
    if (leaderGone && !ProcessGroupAlive(pid)) return;
    if (Clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  KillRest(pid, leaderGone);
}

// Ends a watched program gently: SIGTERM to the program alone, which then shuts down in its
// own way (a browser ends its helper processes, saves its session and marks its profile as
// closed properly) within the grace period. What is left of its process group after that
// gets SIGTERM, and what still lives a moment later SIGKILL.
void EndGently(int pid, std::chrono::milliseconds grace) {
  kill(pid, SIGTERM);
  bool leaderGone = false;
  const auto deadline = Clock::now() + grace;
  while (!leaderGone && Clock::now() < deadline) {
    leaderGone = Reaped(pid);
    if (!leaderGone) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (leaderGone && !ProcessGroupAlive(pid)) return;
  const auto helpersGrace =
      std::min<std::chrono::milliseconds>(grace, std::chrono::milliseconds(500));
  if (leaderGone) {
    TerminateGroup(pid, helpersGrace);  // the leader is reaped; only its helpers are left
    return;
  }
  kill(-pid, SIGTERM);
  const auto last = Clock::now() + helpersGrace;
  while (Clock::now() < last && !(leaderGone = Reaped(pid)))
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  KillRest(pid, leaderGone);
}

std::string FirstLine(const std::optional<std::string>& text) {
  if (!text) return {};
  const std::string line = text->substr(0, text->find('\n'));
  return TrimBlanks(line);
}

bool StartsWithUpper(BytesView text, BytesView upperPrefix) {
  if (text.size() < upperPrefix.size()) return false;
  for (std::size_t i = 0; i < upperPrefix.size(); ++i)
    if (std::toupper(static_cast<unsigned char>(text[i])) != upperPrefix[i]) return false;
  return true;
}

std::string FindInPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path = std::getenv("PATH");
  std::string list = path && *path ? path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= list.size()) {
    const std::size_t colon = list.find(':', start);
    std::string dir = list.substr(start, colon == std::string::npos ? colon : colon - start);
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return {};
}

// The desktop file ID of the program for a URL of another scheme or a local file.
std::string AssociatedDesktopId(const Bytes& document, const std::string& folder) {
  std::string type;
  if (HasUrlScheme(document)) {
    type = "x-scheme-handler/" + ToLowerAscii(document.substr(0, document.find(':')));
  } else {
    const std::string path = DocumentArgument(document, folder);
    std::error_code ec;
    if (!fs::exists(path, ec)) return {};
    type = FirstLine(RunAndRead({"xdg-mime", "query", "filetype", path}, kToolTimeout));
    if (type.empty()) return {};
  }
  return FirstLine(RunAndRead({"xdg-mime", "query", "default", type}, kToolTimeout));
}

}  // namespace

bool HasUrlScheme(BytesView text) {
  const std::size_t colon = text.find(':');
  if (colon == BytesView::npos || colon == 0) return false;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

Bytes DocumentArgument(const Bytes& document, const std::string& folder) {
  if (document.empty() || HasUrlScheme(document)) return document;
  std::error_code ec;
  fs::path p(document);
  if (p.is_relative()) p = (folder.empty() ? fs::current_path(ec) : fs::path(folder)) / p;
  return fs::absolute(p, ec).lexically_normal().string();
}

std::optional<std::string> RunAndRead(const std::vector<std::string>& args,
                                      std::chrono::milliseconds timeout) {
  if (args.empty()) return std::nullopt;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  FileActions actions;
  actions.Open(0, "/dev/null", O_RDONLY);
  actions.Dup(fds[1], 1);
  actions.Open(2, "/dev/null", O_WRONLY);
  actions.CloseTheRest();
  SpawnAttributes attributes(/*ownSession=*/true);
  std::vector<char*> argv = ArgvOf(args);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return std::nullopt;
  }
  std::string out;
  bool timedOut = false;
  const auto deadline = Clock::now() + timeout;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) continue;
    char buffer[4096];
    const ssize_t got = read(fds[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    out.append(buffer, static_cast<std::size_t>(got));
    if (out.size() > (1u << 20)) {  // a default program's name is one short line
      timedOut = true;
      break;
    }
  }
  close(fds[0]);
  if (timedOut) {
    TerminateGroup(pid, std::chrono::milliseconds(0));
    return std::nullopt;
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
  return out;
}

std::string ShellOpen(const Bytes& document, std::chrono::milliseconds wait) {
  const std::string program = FindInPath("xdg-open");
  if (program.empty()) return "xdg-open: not found";
  const std::vector<std::string> args{program, DocumentArgument(document)};
  std::vector<char*> argv = ArgvOf(args);
  char** env = environ;
  int reportPipe[2];
  if (pipe2(reportPipe, O_CLOEXEC) != 0) return std::string("pipe: ") + std::strerror(errno);
  // What comes back through the pipe: why xdg-open could not be run, or how it ended.
  struct Report {
    int kind;  // 1: exec failed (value: errno); 2: fork failed (errno); 3: ended (status)
    int value;
  };
  // Twice forked, so the unwatched program is no child of ours and never waits to be
  // reaped; the second child runs xdg-open as a child of its own and reports how it ended.
  // Between fork and exec only async-signal-safe calls: the parent may run threads.
  const pid_t middle = fork();
  if (middle < 0) {
    const int e = errno;
    close(reportPipe[0]);
    close(reportPipe[1]);
    return std::string("fork: ") + std::strerror(e);
  }
  if (middle == 0) {
    const pid_t child = fork();
    if (child != 0) {
      if (child < 0) {
        const Report r{2, errno};
        (void)!write(reportPipe[1], &r, sizeof r);
      }
      _exit(0);
    }
    setsid();
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    for (int sig = 1; sig < NSIG; ++sig) signal(sig, SIG_DFL);
    const int null = open("/dev/null", O_RDONLY);
    if (null >= 0 && null != 0) {
      dup2(null, 0);
      close(null);
    }
    if (reportPipe[1] > 3)
      syscall(SYS_close_range, 3u, static_cast<unsigned>(reportPipe[1] - 1), 0u);
    syscall(SYS_close_range, static_cast<unsigned>(reportPipe[1] + 1), ~0u, 0u);
    const pid_t opener = fork();
    if (opener == 0) {
      execve(argv[0], argv.data(), env);
      const Report r{1, errno};
      (void)!write(reportPipe[1], &r, sizeof r);
      _exit(127);
    }
    if (opener < 0) {
      const Report r{2, errno};
      (void)!write(reportPipe[1], &r, sizeof r);
      _exit(0);
    }
    int status = 0;
    while (waitpid(opener, &status, 0) < 0 && errno == EINTR) {
    }
    const Report r{3, status};
    (void)!write(reportPipe[1], &r, sizeof r);  // nobody may be reading any more: SIGPIPE ends us
    _exit(0);
  }
  close(reportPipe[1]);
  int status = 0;
  while (waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // xdg-open that finds nothing to open with ends at once with a failure; one that found a
  // browser may go on running in front of it, so a while without an answer counts as started.
  Report report{0, 0};
  const auto deadline = Clock::now() + wait;
  while (true) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) break;
    pollfd p{reportPipe[0], POLLIN, 0};
    const int n = poll(&p, 1, static_cast<int>(left));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    const ssize_t got = read(reportPipe[0], &report, sizeof report);
    if (got < 0 && errno == EINTR) continue;
    if (got != static_cast<ssize_t>(sizeof report)) report = {0, 0};
    break;
  }
  close(reportPipe[0]);
  switch (report.kind) {
    case 1: return "xdg-open: " + std::string(std::strerror(report.value));
    case 2: return std::string("fork: ") + std::strerror(report.value);
    case 3:
      if (WIFEXITED(report.value) && WEXITSTATUS(report.value) != 0)
        return "xdg-open ended with status " + std::to_string(WEXITSTATUS(report.value));
      if (WIFSIGNALED(report.value))
        return "xdg-open ended by signal " + std::to_string(WTERMSIG(report.value));
      return {};
    default: return {};
  }
}

std::vector<std::string> InstalledBrowsers() {
  std::vector<std::string> ids;
  for (const std::string& dir : XdgDataDirs()) {
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(dir) / "applications", ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string id = it->path().filename().string();
      if (it->path().extension() != ".desktop" ||
          std::find(ids.begin(), ids.end(), id) != ids.end())
        continue;
      std::ifstream in(it->path());
      std::string line;
      bool browser = false;
      while (std::getline(in, line))
        if (line.rfind("MimeType=", 0) == 0 &&
            (line + ";").find("x-scheme-handler/http;") != std::string::npos)
          browser = true;
      if (browser && ReadDesktopEntry(it->path().string())) ids.push_back(id);
    }
  }
  std::sort(ids.begin(), ids.end());
  return ids;
}

TExtAppEx::TExtAppEx(UserInterface& ui, ExtAppHost host) : ui_(ui), host_(std::move(host)) {}

TExtAppEx::~TExtAppEx() {
  StopTimer();
  if (AutoTerminateOnDestroy && processId_ != 0 && !processEnded_) Terminate();
}

void TExtAppEx::SetFilename(const Bytes& text) {
  if (text == filename_) return;
  if (active_) {
    SetActive(false);
    filename_ = text;
    SetActive(true);
  } else {
    filename_ = text;
  }
}

void TExtAppEx::SetActive(bool value) {
  if (value == active_) return;
  if (value) {
    Start();
    return;
  }
  if (AutoTerminateOnDeactivate) {
    Terminate();
  } else if (processId_ != 0 && !processEnded_) {
    abandoned_.push_back(processId_);
    processEnded_ = true;  // no longer ours to watch
  }
  active_ = false;
}

void TExtAppEx::SetRefreshRate(int milliseconds) {
  refreshRate_ = milliseconds;
  if (timerEnabled_ && host_.startTimer) host_.startTimer(refreshRate_);
}

std::optional<DesktopEntry> TExtAppEx::FindProgram(const Bytes& document,
                                                   const std::string& folder) {
  std::string id;
  if (StartsWithUpper(document, "HTTP:")) {
    id = FirstLine(RunAndRead({"xdg-settings", "get", "default-web-browser"}, kToolTimeout));
  } else if (StartsWithUpper(document, "MAILTO:")) {
    id = FirstLine(
        RunAndRead({"xdg-mime", "query", "default", "x-scheme-handler/mailto"}, kToolTimeout));
  } else {
    id = AssociatedDesktopId(document, folder);
    std::optional<DesktopEntry> entry;
    if (!id.empty()) entry = ReadDesktopEntry(FindDesktopFile(id));
    if (!entry) ui_.ShowError("No application is associated with \"" + document + "\".");
    return entry;
  }
  if (id.empty()) return std::nullopt;
  const std::string path = FindDesktopFile(id);
  if (path.empty()) return std::nullopt;
  return ReadDesktopEntry(path);
}

void TExtAppEx::Start() {
  const WindowState state = StartupWindowstate;
  const std::optional<DesktopEntry> entry = FindProgram(filename_);
  if (!entry) return;
  const std::optional<std::vector<std::string>> args =
      ExpandExec(*entry, DocumentArgument(filename_));
  if (!args) return;

  FileActions actions;
  actions.Open(0, "/dev/null", O_RDONLY);
  actions.CloseTheRest();
  SpawnAttributes attributes(/*ownSession=*/true);
  std::vector<char*> argv = ArgvOf(*args);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], actions.get(), attributes.get(), argv.data(), environ);
  if (rc != 0) {
    active_ = false;
    if (OnOpenFail) OnOpenFail(*this);
    return;
  }
  ReapAbandoned();
  processId_ = pid;
  processEnded_ = false;
  active_ = true;
  StartTimer();
  if (host_.applyWindowState) host_.applyWindowState(pid, state);
}

void TExtAppEx::Terminate() {
  if (processId_ == 0 || processEnded_) return;
  EndGently(processId_, TerminateGrace);
  processEnded_ = true;
}

void TExtAppEx::PollProcess() {
  if (!timerEnabled_) return;
  ReapAbandoned();
  if (processId_ != 0 && !processEnded_) {
    if (!Reaped(processId_)) return;
    processEnded_ = true;
  }
  StopTimer();
  active_ = false;
  processId_ = 0;
  processEnded_ = false;
  if (OnAppClose) OnAppClose(*this);
}

void TExtAppEx::StartTimer() {
  timerEnabled_ = true;
  if (host_.startTimer) host_.startTimer(refreshRate_);
}

void TExtAppEx::StopTimer() {
  if (!timerEnabled_) return;
  timerEnabled_ = false;
  if (host_.stopTimer) host_.stopTimer();
}

void TExtAppEx::ReapAbandoned() {
  std::erase_if(abandoned_, [](int pid) { return Reaped(pid); });
}

}  // namespace corvane
