/*
 * Finds the program's folders, maps names to local and server paths, and answers questions about
 * folders and media. One shared string behind a mutex holds the program folder: SetProgramDir sets
 * it, or ProgramDir fills it from the executable's place on first need, and WorkDir and GetDirName
 * build on it. The remaining functions keep no state.
 */
#include "core/program.h"

#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "core/errors.h"
#include "core/messages.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

std::mutex& DirMutex() {
  static std::mutex m;
  return m;
}
std::string& ProgramDirStorage() {
  static std::string dir;
  return dir;
}

bool IsSeparator(char c) {
  return c == '/' || c == '\\';
}

}  // namespace

std::string CurrentDir() {
  std::error_code ec;
  // On Linux this link names the running executable; where it cannot be read, the working folder
  // stands in.
  const fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fs::current_path().string();
  const std::string path = exe.string();
  const auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

const std::string& ProgramDir() {
  std::lock_guard lock(DirMutex());
  std::string& dir = ProgramDirStorage();
  // An empty string means "not set yet", so SetProgramDir("") makes the next call look the folder
  // up again.
  if (dir.empty()) dir = CurrentDir();
  return dir;
}

// Trailing slashes go because callers append "/WorkDir"; a lone "/" is kept.
void SetProgramDir(std::string dir) {
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  std::lock_guard lock(DirMutex());
  ProgramDirStorage() = std::move(dir);
}

std::string WorkDir() {
  return ProgramDir() + "/WorkDir";
}

std::string GetDirName(BytesView name) {
  std::string base = ProgramDir();
  std::error_code ec;
  if (!fs::is_directory(base, ec)) throw CorvaneError(Msg(MsgCannotCreateDirectory) + " " + base);
  base += "/WorkDir";
  std::string rest(name);
  std::string component;
  std::string result = base;
  auto append = [&](const std::string& part) {
    // Dropped, not resolved: "a/../b" becomes WorkDir/a/b.
    if (part.empty() || part == "." || part == "..") return;
    result += '/';
    result += part;
  };
  std::size_t start = 0;
  // Runs one step past the last character, so that the final component is added without a
  // separator behind it.
  for (std::size_t i = 0; i <= rest.size(); ++i) {
    if (i == rest.size() || IsSeparator(rest[i])) {
      append(rest.substr(start, i - start));
      start = i + 1;
    }
  }
  return result;
}

Bytes GetFtpName(BytesView name) {
  Bytes result;
  Bytes rest(name);
  while (true) {
    const auto sep = rest.find_first_of("/\\");
    if (sep == Bytes::npos) break;
    // Leading and doubled separators add nothing: "images//a.jpg" still gives "/images\a.jpg", and
    // "a.jpg" alone gives "\a.jpg".
    if (sep == 0) {
      rest.erase(0, 1);
      continue;
    }
    result += "/" + rest.substr(0, sep);
    rest.erase(0, sep + 1);
  }
  result += "\\" + rest;
  return result;
}

// Only the ends are stripped; doubled separators inside stay. A name made of separators alone
// gives "".
Bytes NormalizeRemoteDir(BytesView dir) {
  std::size_t b = 0, e = dir.size();
  while (b < e && (dir[b] == '/' || dir[b] == '\\')) ++b;
  while (e > b && (dir[e - 1] == '/' || dir[e - 1] == '\\')) --e;
  Bytes out(dir.substr(b, e - b));
  for (char& c : out)
    if (c == '\\') c = '/';
  return out;
}

std::vector<std::string> ListWsuFiles(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  // With the error code forms an unreadable folder gives an empty list, and an error midway ends
  // the listing with the names found so far.
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.size() < 4) continue;
    std::string ext = name.substr(name.size() - 4);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext != ".wsu") continue;
    // A separate error code, so that a failed check of one entry does not end the loop; such an
    // entry counts as a file.
    std::error_code dirEc;
    if (it->is_directory(dirEc)) continue;
    names.push_back(name.substr(0, name.size() - 4));
  }
  return names;
}

// A path that neither call can examine counts as writable.
bool IsReadOnlyDevice(const std::string& path) {
  struct statvfs vfs {};
  if (statvfs(path.c_str(), &vfs) == 0 && (vfs.f_flag & ST_RDONLY)) return true;
  struct statfs sfs {};
  if (statfs(path.c_str(), &sfs) == 0) {
    constexpr long kIso9660Magic = 0x9660;
    constexpr long kUdfMagic = 0x15013346;
    if (sfs.f_type == kIso9660Magic || sfs.f_type == kUdfMagic) return true;
  }
  return false;
}

}  // namespace corvane
