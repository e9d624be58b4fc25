/*
 * Keeps a transfer's progress and log consistent between the thread that changes them and those
 * that read them. Readers get copies made under the mutex, so nothing they hold changes later.
 * Each change is made in an inner block that releases the mutex before Changed() runs: the mutex
 * is not recursive, and a handler that calls Snapshot() or Counters() would otherwise deadlock. By
 * then another thread may have changed the state again, so a handler may read newer values than
 * those it was called for.
 */
#include "upload/status_model.h"

namespace corvane {

StatusModel::State StatusModel::Snapshot() const {
  std::lock_guard lock(mutex_);
  return state_;
}

StatusModel::State StatusModel::Counters() const {
  std::lock_guard lock(mutex_);
  return State{.log = {},
               .noOfFiles = state_.noOfFiles,
               .filesProgress = state_.filesProgress,
               .filesMax = state_.filesMax,
               .fileProgress = state_.fileProgress,
               .fileMax = state_.fileMax,
               .planBytes = state_.planBytes,
               .bytesDone = state_.bytesDone,
               .visible = state_.visible};
}

std::vector<Bytes> StatusModel::Log() const {
  std::lock_guard lock(mutex_);
  return state_.log;
}

std::vector<Bytes> StatusModel::LogSince(std::size_t first, std::size_t* length) const {
  std::lock_guard lock(mutex_);
  *length = state_.log.size();
  if (first >= state_.log.size()) return {};
  return {state_.log.begin() + static_cast<std::ptrdiff_t>(first), state_.log.end()};
}

bool StatusModel::Visible() const {
  std::lock_guard lock(mutex_);
  return state_.visible;
}

int StatusModel::FilesProgress() const {
  std::lock_guard lock(mutex_);
  return state_.filesProgress;
}

void StatusModel::Changed(Change change) {
  // onChange is read without the lock, so it must be set before another thread starts making
  // changes.
  if (onChange) onChange(change);
}

void StatusModel::ClearLog() {
  {
    std::lock_guard lock(mutex_);
    state_.log.clear();
  }
  Changed(Change::Log);
}

void StatusModel::AddLog(BytesView text) {
  {
    std::lock_guard lock(mutex_);
    std::size_t start = 0;
    // Runs one step past the end so that the last line is added too; an empty text therefore adds
    // one empty line, and "a\n" adds "a" and an empty one.
    for (std::size_t i = 0; i <= text.size(); ++i) {
      if (i < text.size() && text[i] != '\r' && text[i] != '\n') continue;
      state_.log.emplace_back(text.substr(start, i - start));
      // Skips the LF of a CR LF pair: in "a\r\nb" the break at 1 moves i to 2 and start to 3,
      // giving "a" and "b" with no empty line between.
      if (i + 1 < text.size() && text[i] == '\r' && text[i + 1] == '\n') ++i;
      start = i + 1;
    }
  }
  Changed(Change::Log);
}

void StatusModel::SetPlanBytes(std::int64_t n) {
  {
    std::lock_guard lock(mutex_);
    state_.planBytes = n;
    // Reset under the same lock, so no reader sees the new plan with the old count.
    state_.bytesDone = 0;
  }
  Changed(Change::Files);
}

void StatusModel::AddBytesDone(std::int64_t n) {
  {
    std::lock_guard lock(mutex_);
    state_.bytesDone += n;
  }
  Changed(Change::Files);
}

void StatusModel::SetNoOfFiles(int n) {
  {
    std::lock_guard lock(mutex_);
    state_.noOfFiles = n;
  }
  Changed(Change::Files);
}

void StatusModel::SetFilesProgress(int n) {
  {
    std::lock_guard lock(mutex_);
    state_.filesProgress = n;
  }
  Changed(Change::Files);
}

void StatusModel::SetFilesMax(int n) {
  {
    std::lock_guard lock(mutex_);
    state_.filesMax = n;
  }
  Changed(Change::Files);
}

// Not checked against fileMax, which is set under a lock of its own, so a reader can meet the new
// value of one beside the old value of the other.
void StatusModel::SetFileProgress(std::int64_t n) {
  {
    std::lock_guard lock(mutex_);
    state_.fileProgress = n;
  }
  Changed(Change::FileProgress);
}

void StatusModel::SetFileMax(std::int64_t n) {
  {
    std::lock_guard lock(mutex_);
    state_.fileMax = n;
  }
  Changed(Change::FileProgress);
}

void StatusModel::Show() {
  {
    std::lock_guard lock(mutex_);
    state_.visible = true;
  }
  Changed(Change::Visibility);
}

// Leaves the log and the counters as they are for the next Show().
void StatusModel::Hide() {
  {
    std::lock_guard lock(mutex_);
    state_.visible = false;
  }
  Changed(Change::Visibility);
}

}  // namespace corvane
