// The lock file beside an open document.
#include "wsu/document_lock.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

namespace corvane {

namespace {

constexpr const char* kFirstLine = "Corvane document lock";
// A lock file that names no process and has not changed for this long is left over from a
// write that never ended; a younger one may still be being written.
constexpr std::time_t kDamagedLockAge = 10;

std::string HostName() {
  char name[256] = {};
  if (::gethostname(name, sizeof name - 1) != 0) return {};
  return name;
}

std::string UserName() {
  if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_name) return pw->pw_name;
  return std::to_string(::getuid());
}

// When a process started, in clock ticks since boot (the 22nd field of /proc/PID/stat): with
// the process id it tells a process from a later one that was given the same id.
unsigned long long ProcessStart(long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return 0;
  const std::size_t close = stat.rfind(')');  // the command name may hold blanks and ')'
  if (close == std::string::npos) return 0;
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  for (int i = 3; i <= 22; ++i)
    if (!(fields >> field)) return 0;
  try {
    return std::stoull(field);
  } catch (const std::exception&) {
    return 0;
  }
}

std::string LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  ::localtime_r(&now, &local);
  char text[32] = {};
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local);
  return text;
}

std::optional<std::string> ReadLockFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

LockHolder ParseLock(const std::string& content) {
  LockHolder holder;
  std::istringstream lines(content);
  std::string line;
  if (!std::getline(lines, line) || line != kFirstLine) return holder;
  while (std::getline(lines, line)) {
    const std::size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string key = line.substr(0, eq), value = line.substr(eq + 1);
    try {
      if (key == "pid")
        holder.pid = std::stol(value);
      else if (key == "host")
        holder.host = value;
      else if (key == "user")
        holder.user = value;
      else if (key == "since")
        holder.since = value;
      else if (key == "start")
        holder.start = std::stoull(value);
    } catch (const std::exception&) {
      if (key == "pid") holder.pid = 0;
    }
  }
  if (holder.pid < 0) holder.pid = 0;
  return holder;
}

bool IsLive(const LockHolder& holder, const std::string& file) {
  if (holder.pid == 0) {
    struct stat st;
    if (::stat(file.c_str(), &st) != 0) return false;
    return std::time(nullptr) - st.st_mtime < kDamagedLockAge;
  }
  if (holder.host != HostName()) return true;  // its process cannot be seen from here
  if (::kill(static_cast<pid_t>(holder.pid), 0) != 0 && errno == ESRCH) return false;
  // A process that was given the same id later is not the holder.
  if (holder.start != 0) {
    const unsigned long long start = ProcessStart(holder.pid);
    if (start != 0 && start != holder.start) return false;
  }
  return true;
}

// The lock files this process holds, for the ending by a signal (a session that ends, a
// kill): the handler removes them and the signal then ends the process as it would have.
// Fixed slots, so that the handler only reads memory and calls unlink.
struct HeldSlot {
  std::atomic<bool> used{false};
  std::atomic<bool> ready{false};
  char path[4096] = {};
};
HeldSlot gHeld[16];

extern "C" void RemoveHeldLocksAndEnd(int sig) {
  for (HeldSlot& slot : gHeld)
    if (slot.ready.load()) ::unlink(slot.path);
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

void InstallSignalHandlers() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
    struct sigaction old {};
    // A program that handles the signal itself keeps its own handling.
    if (::sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL) continue;
    struct sigaction action {};
    action.sa_handler = RemoveHeldLocksAndEnd;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
}

// Returns the slot, or -1 when all are taken (the lock then only goes by Release).
int Remember(const std::string& file) {
  if (file.size() >= sizeof(HeldSlot::path)) return -1;
  InstallSignalHandlers();
  for (int i = 0; i < static_cast<int>(std::size(gHeld)); ++i) {
    bool expected = false;
    if (!gHeld[i].used.compare_exchange_strong(expected, true)) continue;
    std::memcpy(gHeld[i].path, file.c_str(), file.size() + 1);
    gHeld[i].ready.store(true);
    return i;
  }
  return -1;
}

void Forget(int slot) {
  if (slot < 0) return;
  gHeld[slot].ready.store(false);
  gHeld[slot].used.store(false);
}

std::string NewLockContent() {
  static std::atomic<unsigned> instances{0};
  const long pid = static_cast<long>(::getpid());
  return std::string(kFirstLine) + "\npid=" + std::to_string(pid) + "\nhost=" + HostName() +
         "\nuser=" + UserName() + "\nsince=" + LocalTimeNow() +
         "\nstart=" + std::to_string(ProcessStart(pid)) +
         "\ninstance=" + std::to_string(instances++) + "\n";
}

}  // namespace

std::string LockFileFor(const std::string& documentPath) {
  const std::filesystem::path path(documentPath);
  return (path.parent_path() / (".~lock." + path.filename().string() + "#")).string();
}

std::optional<LockHolder> LiveLockHolder(const std::string& documentPath) {
  const std::string file = LockFileFor(documentPath);
  const auto content = ReadLockFile(file);
  if (!content) return std::nullopt;
  LockHolder holder = ParseLock(*content);
  if (!IsLive(holder, file)) return std::nullopt;
  return holder;
}

std::string DescribeHolder(const LockHolder& holder) {
  if (holder.pid == 0) return "(the lock file names nobody)";
  std::string text = holder.user.empty() ? std::string() : holder.user + "@";
  text += holder.host.empty() ? std::string("?") : holder.host;
  text += ", process " + std::to_string(holder.pid);
  if (!holder.since.empty()) text += ", " + holder.since;
  return text;
}

bool DocumentLock::Acquire(const std::string& documentPath) {
  Release();
  const std::string file = LockFileFor(documentPath);
  const std::string content = NewLockContent();
  // Twice at most: the second time after a stale lock was removed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const bool written =
          ::write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
      if (::close(fd) != 0 || !written) {
        ::unlink(file.c_str());
        return false;
      }
      document_ = documentPath;
      file_ = file;
      content_ = content;
      slot_ = Remember(file);
      return true;
    }
    if (errno != EEXIST || attempt > 0) return false;  // a folder that cannot be written
    const auto old = ReadLockFile(file);
    if (!old || IsLive(ParseLock(*old), file)) return false;
    // Stale: taken over. Only the file judged stale is removed.
    if (ReadLockFile(file) != old || ::unlink(file.c_str()) != 0) return false;
  }
  return false;
}

void DocumentLock::Release() {
  if (document_.empty()) return;
  // Removed only while it is the one written here: a lock another window took over (after
  // this one was judged stale) stays.
  Forget(slot_);
  slot_ = -1;
  if (ReadLockFile(file_) == content_) ::unlink(file_.c_str());
  document_.clear();
  file_.clear();
  content_.clear();
}

}  // namespace corvane
