// The stand-in desktop of the launcher tests.
#include "preview/stand_in_desktop.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <thread>

namespace corvane::test {

namespace fs = std::filesystem;

namespace {

// The variables that make xdg-settings and xdg-open ask a running desktop instead of the
// mimeapps.list files.
const char* const kDesktopVariables[] = {"XDG_CURRENT_DESKTOP",
                                         "XDG_SESSION_DESKTOP",
                                         "DESKTOP_SESSION",
                                         "KDE_FULL_SESSION",
                                         "KDE_SESSION_VERSION",
                                         "GNOME_DESKTOP_SESSION_ID",
                                         "MATE_DESKTOP_SESSION_ID",
                                         "DISPLAY",
                                         "WAYLAND_DISPLAY",
                                         "DBUS_SESSION_BUS_ADDRESS",
                                         "BROWSER"};

}  // namespace

// Opening the FIFO for reading and writing on descriptor 3 neither blocks nor lets the read see
// end of file, and the open descriptor keeps it usable after its name is removed. 1200 rounds of
// 0.05 s make up the minute. `condition` is pasted in as a shell command and is tested before the
// first sleep.
std::string WaitLoop(const std::string& condition) {
  // A read from a FIFO that nobody writes is a sleep without a child process.
  return "f=$(mktemp -u)\nmkfifo \"$f\"\nexec 3<>\"$f\"\nrm -f \"$f\"\n"
         "for ((i = 0; i < 1200; i++)); do\n"
         "  " +
         condition +
         " || break\n"
         "  read -t 0.05 -u 3 _\n"
         "done\n";
}

namespace {

// Creates missing parent folders first, so the caller may name a path in a folder that does not
// exist yet.
void WriteExecutable(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  WriteFileBytes(path, text);
  // A stream creates files without execute permission, so the mode is set once the text is
  // written.
  chmod(path.c_str(), 0755);
}

// A stand-in that writes its arguments, argv[0] first, NUL-terminated, into
// <records>/<pid>.args (whole, by renaming), then waits for <records>/release (or for
// <records> to go) when `wait`, a minute at most. The wait uses only bash's own commands, so
// ending the stand-in leaves no child behind.
std::string RecorderScript(const std::string& records, bool wait) {
  // `records` goes between single quotes in the script, so it must not contain one itself. `$$` is
  // the process ID of the script's shell, which is how BrowserArgs finds the record of one start.
  // Until the rename the file ends in .tmp, so Records does not count a half-written one.
  std::string s =
      "#!/bin/bash\n"
      "d='" +
      records +
      "'\n"
      "printf '%s\\0' \"$0\" \"$@\" > \"$d/.$$.tmp\" && mv \"$d/.$$.tmp\" \"$d/$$.args\"\n";
  if (wait) s += WaitLoop("[ -d \"$d\" ] && [ ! -e \"$d/release\" ]");
  return s;
}

std::vector<std::string> ReadRecord(const std::string& path) {
  const Bytes data = ReadFileBytes(path);
  std::vector<std::string> args;
  std::size_t start = 0;
  while (start < data.size()) {
    const std::size_t nul = data.find('\0', start);
    // Bytes without a closing NUL are not a whole argument and are dropped.
    if (nul == Bytes::npos) break;
    args.push_back(data.substr(start, nul - start));
    start = nul + 1;
  }
  if (!args.empty()) args.erase(args.begin());  // the program's own name
  return args;
}

// Full paths of the records in `folder`, the oldest first; a folder that cannot be opened gives an
// empty list.
std::vector<std::string> Records(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    if (e.path().extension() == ".args") files.push_back(e.path().string());
  // The names are process IDs, which say nothing reliable about the order of starts, so the write
  // time decides.
  std::sort(files.begin(), files.end(), [](const std::string& a, const std::string& b) {
    std::error_code e1, e2;
    return fs::last_write_time(a, e1) < fs::last_write_time(b, e2);
  });
  return files;
}

}  // namespace

// Each variable is saved before it is changed, since the destructor restores from savedEnv_ alone.
StandInDesktop::StandInDesktop() {
  auto save = [this](const char* name) {
    const char* v = std::getenv(name);
    // The flag tells a variable that was unset from one that was set to an empty string.
    savedEnv_[name] = {v != nullptr, v ? v : ""};
  };
  for (const char* name : kDesktopVariables) {
    save(name);
    unsetenv(name);
  }
  for (const char* name :
       {"XDG_CONFIG_HOME", "XDG_CONFIG_DIRS", "XDG_DATA_HOME", "XDG_DATA_DIRS", "HOME", "PATH"})
    save(name);
  // bin goes on PATH, bin-browser does not: the browser is reached only through the full path in
  // its desktop entry.
  for (const char* dir : {"bin", "bin-browser", "home", "config", "sysconfig", "data/applications",
                          "sysdata/applications", "browser-runs", "shell-runs"})
    fs::create_directories(root_.Path() / dir);
  setenv("XDG_CONFIG_HOME", Path("config").c_str(), 1);
  setenv("XDG_CONFIG_DIRS", Path("sysconfig").c_str(), 1);
  setenv("XDG_DATA_HOME", Path("data").c_str(), 1);
  setenv("XDG_DATA_DIRS", Path("sysdata").c_str(), 1);
  setenv("HOME", Path("home").c_str(), 1);
  // The old PATH stays behind our bin folder, so bash and the real xdg tools are still found while
  // our xdg-open wins: "/usr/bin" becomes "<root>/bin:/usr/bin".
  const std::string path = savedEnv_["PATH"].second;
  setenv("PATH", (Path("bin") + ":" + (path.empty() ? "/usr/bin:/bin" : path)).c_str(), 1);

  // xdg-open records and returns at once; the browser stays alive until it is released.
  WriteExecutable(Path("bin/xdg-open"), RecorderScript(Path("shell-runs"), false));
  WriteExecutable(BrowserProgram(), RecorderScript(Path("browser-runs"), true));
}

// The browsers are released while the folder still exists; root_ removes it after this body, when
// the members are destroyed.
StandInDesktop::~StandInDesktop() {
  ReleaseBrowsers();
  for (const auto& [name, value] : savedEnv_) {
    if (value.first)
      setenv(name.c_str(), value.second.c_str(), 1);
    else
      unsetenv(name.c_str());
  }
}

void StandInDesktop::InstallBrowser(const std::string& execArgs, const std::string& id,
                                    const std::string& dataDir) {
  InstallEntry(id, BrowserProgram() + (execArgs.empty() ? "" : " " + execArgs), dataDir);
}

// Installing again replaces the defaults, so the entry installed last is the one that opens links.
void StandInDesktop::InstallEntry(const std::string& id, const std::string& exec,
                                  const std::string& dataDir) {
  const std::string folder = (dataDir.empty() ? Path("data") : dataDir) + "/applications";
  fs::create_directories(folder);
  WriteFileBytes(folder + "/" + id,
                 "[Desktop Entry]\nType=Application\nName=Stand-in Browser\nIcon=standin\n"
                 "Exec=" +
                     exec + "\n");
  SetDefaults({{"x-scheme-handler/http", id},
               {"x-scheme-handler/https", id},
               {"x-scheme-handler/mailto", id}});
}

// Rewrites the whole list; defaults from an earlier call are gone unless they are passed again.
void StandInDesktop::SetDefaults(const std::map<std::string, std::string>& defaults) {
  std::string text = "[Default Applications]\n";
  for (const auto& [type, id] : defaults) text += type + "=" + id + "\n";
  WriteFileBytes(Path("config/mimeapps.list"), text);
}

// The record appears under its final name by renaming, so once it exists it can be read whole. A
// browser started without arguments also gives an empty list.
std::vector<std::string> StandInDesktop::BrowserArgs(int pid) const {
  const std::string file = Path("browser-runs/" + std::to_string(pid) + ".args");
  if (!WaitUntil([&] { return fs::exists(file); })) return {};
  return ReadRecord(file);
}

int StandInDesktop::BrowserStarts() const {
  return static_cast<int>(Records(Path("browser-runs")).size());
}

// The file stays in place, so a browser started after this call records its arguments and ends
// without waiting.
void StandInDesktop::ReleaseBrowsers() const {
  WriteFileBytes(Path("browser-runs/release"), "");
}

// Does not wait: a caller that expects a call still under way has to poll, for example with
// WaitUntil.
std::vector<std::vector<std::string>> StandInDesktop::ShellOpens() const {
  std::vector<std::vector<std::string>> calls;
  for (const std::string& file : Records(Path("shell-runs"))) calls.push_back(ReadRecord(file));
  return calls;
}

// The callbacks hold `this`, so the timer must outlive the host and stay where it is. Nothing ever
// fires by itself; the test has to do the polling.
ExtAppHost ManualTimer::Host() {
  ExtAppHost host;
  host.startTimer = [this](int ms) {
    running = true;
    interval = ms;
  };
  host.stopTimer = [this] { running = false; };
  return host;
}

// `done` is checked before the deadline, so a condition that already holds succeeds even with a
// zero timeout. A slow `done` or `tick` can make the call last longer than `timeout`.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout,
               const std::function<void()>& tick) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    if (tick) tick();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace corvane::test
