/*
 * Writes, finds, reads and removes recovery copies, directly or through a queue served by one
 * worker thread. ParseHeader accepts exactly the layout Header writes, so the two must change
 * together. RecoveryCopiesToOffer reads just the headers, and ReadRecoveryDocument then loads one
 * copy whole. In RecoveryWriter, Write and Remove queue jobs under mutex_ and signal wake_; Work
 * runs them one by one through the free functions and signals idle_ for Wait. Writing and removing
 * both find the file through RecoveryFileName, so they meet at the same copy.
 */
#include "wsu/recovery.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "core/errors.h"
#include "core/preferences.h"
#include "core/sha256.h"

namespace corvane {

namespace fs = std::filesystem;

namespace {

constexpr char kMagic[] = "CORVANE-RECOVERY 1\n";
constexpr std::size_t kMaxPathLength = 16384;
constexpr char kSuffix[] = ".recovery";

// The path goes in with its length before it, so a line break inside a path does no harm. For
// "/a/b.wsu", saved at 1000 by process 42, the lines after the magic are "saved 1000", "pid 42",
// "path 8" and the path itself. The document's bytes follow directly after the last line break.
std::string Header(const std::string& documentPath, std::int64_t savedAtMs, long pid) {
  return std::string(kMagic) + "saved " + std::to_string(savedAtMs) + "\npid " +
         std::to_string(pid) + "\npath " + std::to_string(documentPath.size()) + "\n" +
         documentPath + "\n";
}

// Parses the header at the start of `data`; `end` gets where the document starts.
std::optional<RecoveryCopy> ParseHeader(BytesView data, std::size_t& end) {
  // Leaves out the literal's closing NUL, which is not in the file.
  const std::size_t magic = sizeof kMagic - 1;
  if (data.substr(0, magic) != BytesView(kMagic, magic)) return std::nullopt;
  std::size_t at = magic;
  auto number = [&](BytesView key, long long& value) {
    if (data.substr(at, key.size()) != key) return false;
    at += key.size();
    const std::size_t nl = data.find('\n', at);
    if (nl == BytesView::npos || nl == at || nl - at > 19) return false;
    value = 0;
    for (std::size_t i = at; i < nl; ++i) {
      if (data[i] < '0' || data[i] > '9') return false;
      value = value * 10 + (data[i] - '0');
    }
    at = nl + 1;
    return true;
  };
  long long saved = 0, pid = 0, length = 0;
  if (!number("saved ", saved) || !number("pid ", pid) || !number("path ", length))
    return std::nullopt;
  // The size is checked before the byte after the path is looked at. A path of 8 bytes needs 9
  // more from here: the path and the line break that proves the length was right.
  if (length < 0 || static_cast<std::size_t>(length) > kMaxPathLength ||
      data.size() < at + static_cast<std::size_t>(length) + 1 ||
      data[at + static_cast<std::size_t>(length)] != '\n')
    return std::nullopt;
  RecoveryCopy copy;
  copy.documentPath.assign(data.substr(at, static_cast<std::size_t>(length)));
  copy.savedAtMs = saved;
  copy.pid = static_cast<long>(pid);
  end = at + static_cast<std::size_t>(length) + 1;
  return copy;
}

// Another program still running wrote the copy: the process lives and runs the same
// program as this one.
bool WriterRunning(long pid) {
  // A copy that carries this process's own number counts as left behind, since an earlier program
  // may have had the same number.
  if (pid <= 0 || pid == static_cast<long>(getpid())) return false;
  // Signal 0 sends nothing and just tests for the process. EPERM means that it exists but belongs
  // to another user, so it still counts as alive.
  if (kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
  auto comm = [](const std::string& of) {
    std::ifstream in("/proc/" + of + "/comm");
    std::string name;
    std::getline(in, name);
    return name;
  };
  // The number may have passed to an unrelated program since the copy was written, so the names
  // must agree too. A name that cannot be read counts as not running.
  const std::string theirs = comm(std::to_string(pid));
  return !theirs.empty() && theirs == comm("self");
}

// The document's last change on disk in milliseconds since 1970; none when it is not there.
std::optional<std::int64_t> ModifiedMs(const std::string& path) {
  struct stat st {};
  if (path.empty() || stat(path.c_str(), &st) != 0) return std::nullopt;
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000;
}

void WriteAll(int fd, BytesView data, const std::string& what) {
  while (!data.empty()) {
    // write may take just part of the data, so the loop goes on with what is left, and a call
    // interrupted by a signal is tried again.
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw CorvaneError("Cannot write the recovery copy " + what, std::strerror(errno));
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

std::string RecoveryFolder() {
  const std::string base = UserFolder("XDG_STATE_HOME", "/.local/state");
  return base + "/Corvane/recovery";
}

std::string RecoveryDocumentPath(const std::string& documentPath) {
  if (documentPath.empty()) return {};
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::absolute(documentPath, ec), ec);
  // When the links cannot be resolved, the path is tidied as text alone, which still gives a
  // usable name.
  if (ec) p = fs::absolute(documentPath, ec).lexically_normal();
  return p.string();
}

std::string RecoveryFileName(const std::string& documentPath, long pid) {
  if (documentPath.empty()) return "untitled-" + std::to_string(pid) + kSuffix;
  // The process number plays no part for a document with a path, so a later program finds,
  // replaces or removes the same copy. 32 hex digits keep 128 bits of the hash.
  return Sha256Hex(RecoveryDocumentPath(documentPath)).substr(0, 32) + kSuffix;
}

void WriteRecoveryCopy(const std::string& folder, const std::string& documentPath,
                       BytesView document, std::int64_t savedAtMs, long pid) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) throw CorvaneError("Cannot create the folder " + folder, ec.message());
  ::chmod(folder.c_str(), 0700);
  const std::string target = folder + "/" + RecoveryFileName(documentPath, pid);
  // The temporary file lies beside the target because rename replaces a file in one step only
  // within one file system.
  std::string temp = target + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());  // 0600
  if (fd < 0) throw CorvaneError("Cannot write the recovery copy " + target, std::strerror(errno));
  try {
    WriteAll(fd, Header(RecoveryDocumentPath(documentPath), savedAtMs, pid), target);
    WriteAll(fd, document, target);
    // The bytes must reach the disk before the rename, or a power cut could leave the final name
    // on a file with missing contents.
    if (::fsync(fd) != 0)
      throw CorvaneError("Cannot write the recovery copy " + target, std::strerror(errno));
  } catch (...) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw;
  }
  ::close(fd);
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    // Kept because unlink may overwrite errno before the message is built.
    const int error = errno;
    ::unlink(temp.c_str());
    throw CorvaneError("Cannot write the recovery copy " + target, std::strerror(error));
  }
}

std::optional<RecoveryCopy> ReadRecoveryHeader(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  // Room for the longest path and the lines around it, which take at most 95 bytes with numbers of
  // 19 digits. A shorter file is cut to what was read.
  Bytes head(kMaxPathLength + 256, '\0');
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  head.resize(static_cast<std::size_t>(in.gcount()));
  std::size_t end = 0;
  auto copy = ParseHeader(head, end);
  if (copy) copy->file = file;
  return copy;
}

Bytes ReadRecoveryDocument(const RecoveryCopy& copy) {
  std::ifstream in(copy.file, std::ios::binary);
  Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::size_t end = 0;
  // A file that did not open has the fail bit set without the end-of-file bit.
  if (!in.eof() && in.fail()) throw CorvaneError("Cannot open file " + copy.file);
  if (!ParseHeader(data, end))
    throw CorvaneError("Cannot open file " + copy.file, "not a recovery copy");
  return data.substr(end);
}

void RemoveRecoveryCopy(const std::string& folder, const std::string& documentPath, long pid) {
  std::error_code ec;
  fs::remove(folder + "/" + RecoveryFileName(documentPath, pid), ec);
}

std::vector<RecoveryCopy> RecoveryCopiesToOffer(const std::string& folder) {
  std::vector<RecoveryCopy> copies;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const fs::path& p = it->path();
    // A temporary file left by a crash ends in six random characters, not in the suffix, so it is
    // passed over here.
    if (p.extension() != kSuffix || !it->is_regular_file(ec)) continue;
    std::optional<RecoveryCopy> copy = ReadRecoveryHeader(p.string());
    if (!copy || WriterRunning(copy->pid)) continue;
    const std::optional<std::int64_t> modified = ModifiedMs(copy->documentPath);
    // A tie counts as saved. With no file on disk, or no path at all, there is no time to compare
    // and the copy is offered.
    if (modified && *modified >= copy->savedAtMs) continue;  // saved after the copy
    copies.push_back(std::move(*copy));
  }
  std::sort(copies.begin(), copies.end(), [](const RecoveryCopy& a, const RecoveryCopy& b) {
    return a.savedAtMs != b.savedAtMs ? a.savedAtMs < b.savedAtMs : a.file < b.file;
  });
  return copies;
}

// Uses the system clock because the result is compared with file modification times.
std::int64_t NowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// ---- The writer ---------------------------------------------------------------------------

RecoveryWriter::RecoveryWriter(std::string folder, long pid)
    : folder_(std::move(folder)), pid_(pid), thread_([this] { Work(); }) {}

RecoveryWriter::~RecoveryWriter() {
  {
    std::lock_guard lock(mutex_);
    // Work returns only once the queue is empty, so jobs still waiting are carried out before join
    // comes back.
    stop_ = true;
  }
  wake_.notify_all();
  thread_.join();
}

void RecoveryWriter::Write(const std::string& documentPath, Bytes document,
                           std::int64_t savedAtMs) {
  {
    std::lock_guard lock(mutex_);
    // Names are compared rather than paths, so two spellings of one path count as one document.
    // With writes of A and B waiting, a new write of A leaves B, then the new A. A job Work has
    // already taken is no longer in the queue and runs to its end.
    const std::string name = RecoveryFileName(documentPath, pid_);
    // A newer copy of the same document replaces one still waiting; removals stay in place.
    for (auto it = jobs_.begin(); it != jobs_.end();)
      it = !it->remove && RecoveryFileName(it->documentPath, pid_) == name ? jobs_.erase(it)
                                                                           : it + 1;
    jobs_.push_back({false, documentPath, std::move(document), savedAtMs});
  }
  wake_.notify_all();
}

void RecoveryWriter::Remove(const std::string& documentPath) {
  {
    std::lock_guard lock(mutex_);
    const std::string name = RecoveryFileName(documentPath, pid_);
    // Waiting writes of this document are dropped, as the removal would delete their result
    // anyway.
    for (auto it = jobs_.begin(); it != jobs_.end();)
      it = !it->remove && RecoveryFileName(it->documentPath, pid_) == name ? jobs_.erase(it)
                                                                           : it + 1;
    jobs_.push_back({true, documentPath, {}, 0});
  }
  wake_.notify_all();
}

void RecoveryWriter::Wait() {
  std::unique_lock lock(mutex_);
  // An empty queue is not enough: Work takes a job out before running it, and busy_ covers that
  // time.
  idle_.wait(lock, [this] { return jobs_.empty() && !busy_; });
}

std::string RecoveryWriter::FileFor(const std::string& documentPath) const {
  return folder_ + "/" + RecoveryFileName(documentPath, pid_);
}

int RecoveryWriter::Failures() const {
  std::lock_guard lock(mutex_);
  return failures_;
}

std::string RecoveryWriter::LastFailure() const {
  std::lock_guard lock(mutex_);
  return lastFailure_;
}

void RecoveryWriter::Work() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || !jobs_.empty(); });
    if (jobs_.empty()) {
      if (stop_) return;
      continue;
    }
    Job job = std::move(jobs_.front());
    jobs_.pop_front();
    busy_ = true;
    // The disk work runs without the lock, so Write and Remove do not wait for a slow disk.
    lock.unlock();
    std::string failure;
    try {
      if (job.remove)
        RemoveRecoveryCopy(folder_, job.documentPath, pid_);
      else
        WriteRecoveryCopy(folder_, job.documentPath, job.document, job.savedAtMs, pid_);
    } catch (const CorvaneError& e) {
      // The text always holds at least ": ", so a failure is never mistaken for the empty string
      // that means success.
      failure = e.Message() + ": " + e.Detail();
    }
    lock.lock();
    busy_ = false;
    if (!failure.empty()) {
      ++failures_;
      lastFailure_ = failure;
    }
    if (jobs_.empty()) idle_.notify_all();
  }
}

}  // namespace corvane
