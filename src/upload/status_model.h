// What the upload status window shows, without the window: the log, the number of files,
// the progress of the files and of the bytes of the current transfer, and whether the
// window is visible. A job changes it (possibly on a worker thread); the desktop window
// shows it and repaints on each change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "core/bytes.h"

namespace corvane {

class StatusModel {
 public:
  enum class Change { Log, Files, FileProgress, Visibility };

  struct State {
    std::vector<Bytes> log;  // Memo2, one entry a line
    int noOfFiles = 0;       // NoOfFiles
    int filesProgress = 0;   // FilesProgress: files done, up to filesMax
    int filesMax = 0;
    std::int64_t fileProgress = 0;  // FileProgress: bytes of the current transfer
    std::int64_t fileMax = 0;
    // The bytes the run's plan sends (0: no plan), and those of the files already sent: the
    // files bar counts them, so that a large picture moves it more than a small page.
    std::int64_t planBytes = 0;
    std::int64_t bytesDone = 0;
    bool visible = false;
  };

  // Called after every change, on the thread that made it, without the lock held.
  std::function<void(Change)> onChange;

  State Snapshot() const;
  // The state without its log: what a change of the counters needs, whatever the log's length.
  State Counters() const;
  std::vector<Bytes> Log() const;
  // The log's lines from `first` on (none when it has no more), and in *length its length,
  // which is less than first after the log was cleared.
  std::vector<Bytes> LogSince(std::size_t first, std::size_t* length) const;
  bool Visible() const;

  void ClearLog();
  // A text with line breaks (CR LF, CR or LF) adds one log line for each of its lines.
  void AddLog(BytesView text);
  void SetNoOfFiles(int n);
  void SetFilesProgress(int n);
  void SetFilesMax(int n);
  int FilesProgress() const;
  void SetFileProgress(std::int64_t n);
  void SetFileMax(std::int64_t n);
  // Sets the plan's bytes and starts their count at 0.
  void SetPlanBytes(std::int64_t n);
  void AddBytesDone(std::int64_t n);
  void Show();
  void Hide();  // also the window's "OK." button

 private:
  void Changed(Change change);
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace corvane
