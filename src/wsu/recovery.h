// Recovery copies: while a document has unsaved changes, the desktop program keeps a copy of
// it in the user's state folder, so that a crash, a killed program or a power cut loses
// nothing. One file a document, named after the document's path; it holds a small header
// (the document's path, when the copy was written, the writing program's process) and then
// the document's bytes as a save would write them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/bytes.h"

namespace corvane {

// $XDG_STATE_HOME/Corvane/recovery, or ~/.local/state/Corvane/recovery.
std::string RecoveryFolder();

// The document's path as the copy names it: absolute, with links and "." and ".." resolved
// where the folders exist. "" stays "" (a document without a file).
std::string RecoveryDocumentPath(const std::string& documentPath);

// The copy's file name in the folder: a hash of the document's absolute path, so that two
// documents never share one and one document reached by two names has one; a document
// without a path is "untitled-" and the process id of the program that holds it.
std::string RecoveryFileName(const std::string& documentPath, long pid);

// One recovery copy found in the folder.
struct RecoveryCopy {
  std::string file;            // the copy itself
  std::string documentPath;    // the document's path; "" for a document without a file
  std::int64_t savedAtMs = 0;  // when it was written, milliseconds since 1970
  long pid = 0;                // the program that wrote it
};

// Writes the copy through a temporary file in the folder that takes the copy's name once it
// is whole; readable by its owner only (it may hold passwords). Creates the folder (0700).
// Throws CorvaneError when it cannot be written.
void WriteRecoveryCopy(const std::string& folder, const std::string& documentPath,
                       BytesView document, std::int64_t savedAtMs, long pid);
// The header of a copy; none for a file that is not a recovery copy or is cut short.
std::optional<RecoveryCopy> ReadRecoveryHeader(const std::string& file);
// The document's bytes of a copy. Throws CorvaneError when it cannot be read.
Bytes ReadRecoveryDocument(const RecoveryCopy& copy);
// Removes the copy of that document written by that process (for a document without a
// path) or by any (a path names the copy by itself). Nothing when there is none.
void RemoveRecoveryCopy(const std::string& folder, const std::string& documentPath, long pid);

// The copies to offer at start, oldest first: each one newer than its document (the document
// was not saved after the copy was written, or is gone), and not written by a program that
// is still running (another window's document). A copy older than its document is not
// offered and is left as it is.
std::vector<RecoveryCopy> RecoveryCopiesToOffer(const std::string& folder);

// Milliseconds since 1970, now.
std::int64_t NowMs();

// Writes and removes copies on a thread of its own, in the order asked; a write asked while
// an earlier one of the same document still waits replaces it.
class RecoveryWriter {
 public:
  RecoveryWriter(std::string folder, long pid);
  // Finishes what was asked, then stops.
  ~RecoveryWriter();
  RecoveryWriter(const RecoveryWriter&) = delete;
  RecoveryWriter& operator=(const RecoveryWriter&) = delete;

  void Write(const std::string& documentPath, Bytes document, std::int64_t savedAtMs);
  void Remove(const std::string& documentPath);
  // Waits until everything asked so far is done.
  void Wait();
  // The copy of that document this writer writes.
  std::string FileFor(const std::string& documentPath) const;
  const std::string& Folder() const { return folder_; }
  // How many writes failed (a full disk); the last failure's text.
  int Failures() const;
  std::string LastFailure() const;

 private:
  struct Job {
    bool remove = false;
    std::string documentPath;
    Bytes document;
    std::int64_t savedAtMs = 0;
  };
  void Work();

  std::string folder_;
  long pid_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Job> jobs_;
  bool busy_ = false;
  bool stop_ = false;
  int failures_ = 0;
  std::string lastFailure_;
  std::thread thread_;
};

}  // namespace corvane
