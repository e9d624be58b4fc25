// A document open in one window of the program is marked by a lock file beside it, so that a
// second window (of this or another run, on this or another computer) opening the same file
// can say so. The lock file of news.wsu is ".~lock.news.wsu#" in the same folder: a few lines
// of text naming the process, the host, the user and the time it was taken. See
// docs/document-lock.md.
#pragma once

#include <optional>
#include <string>

namespace corvane {

// Who holds a lock, as its lock file says.
struct LockHolder {
  long pid = 0;  // 0: the file names no process (damaged)
  std::string host;
  std::string user;
  std::string since;             // "2026-12-31 18:40" in the holder's local time
  unsigned long long start = 0;  // when the process started (clock ticks since boot), 0: unknown
};

// ".~lock." + the document's file name + "#", in the document's folder.
std::string LockFileFor(const std::string& documentPath);

// The holder of a live lock on the document: nothing when there is no lock file, or when the
// lock is stale (its process ran on this host and has ended, or a damaged lock file that
// nobody is writing any more). A lock taken on another host is always live.
std::optional<LockHolder> LiveLockHolder(const std::string& documentPath);

// The holder in one line: "ann@pc1, process 1234, 2026-12-31 18:40".
std::string DescribeHolder(const LockHolder& holder);

class DocumentLock {
 public:
  DocumentLock() = default;
  ~DocumentLock() { Release(); }
  DocumentLock(const DocumentLock&) = delete;
  DocumentLock& operator=(const DocumentLock&) = delete;

  // Marks the document as open here (a lock held before is released first): writes the lock
  // file, taking over a stale one silently. False, and nothing written, when another window
  // holds a live lock or the folder cannot be written (a read-only medium, say).
  bool Acquire(const std::string& documentPath);
  // Removes the lock file, if it is still the one this lock wrote. A process ended by
  // SIGTERM, SIGHUP or SIGINT (unless it handles them itself) removes its lock files too.
  void Release();
  // The document locked; empty when none is.
  const std::string& Document() const { return document_; }

 private:
  std::string document_;
  std::string file_;
  std::string content_;
  int slot_ = -1;  // where the signal handler finds the lock file
};

}  // namespace corvane
