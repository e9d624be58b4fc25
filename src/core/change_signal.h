// A counter of the document's changes that other threads can wait on: the preview's event
// stream tells the browser, within a second, that the page it shows is out of date.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

namespace corvane {

class ChangeSignal {
 public:
  // Counts one change and wakes every waiter. Cheap: called on every edit.
  void Raise() {
    {
      std::lock_guard lock(mutex_);
      count_.fetch_add(1, std::memory_order_relaxed);
    }
    changed_.notify_all();
  }
  std::uint64_t Count() const { return count_.load(std::memory_order_relaxed); }

  // Waits until the count differs from `known`, `stop` says so, or the time is up; the
  // count then. `stop` is looked at every `step` (a stopping server is never held up long).
  std::uint64_t WaitForChange(std::uint64_t known, std::chrono::milliseconds timeout,
                              const std::function<bool()>& stop,
                              std::chrono::milliseconds step = std::chrono::milliseconds(200)) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    while (Count() == known && !(stop && stop())) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) break;
      changed_.wait_for(lock, std::min<std::chrono::steady_clock::duration>(until - now, step));
    }
    return Count();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::atomic<std::uint64_t> count_{0};
};

}  // namespace corvane
