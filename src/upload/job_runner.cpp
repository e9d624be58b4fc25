#include "upload/job_runner.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace corvane {

void RunJob(UserInterface& ui, bool onWorker, const std::function<void()>& job) {
  if (!onWorker) {
    job();
    return;
  }
  std::mutex mutex;
  std::condition_variable ended;
  bool done = false;
  std::exception_ptr error;
  std::thread worker([&] {
    try {
      job();
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mutex);
    done = true;
    ended.notify_all();
  });
  std::unique_lock lock(mutex);
  while (!done) {
    lock.unlock();
    ui.ProcessEvents();
    lock.lock();
    ended.wait_for(lock, std::chrono::milliseconds(10), [&] { return done; });
  }
  lock.unlock();
  worker.join();
  if (error) std::rethrow_exception(error);
}

}  // namespace corvane
