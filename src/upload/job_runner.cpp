/*
 * Two threads share one mutex and one condition variable: the worker runs the job, while the
 * calling thread alternates between handed-over tasks and interface events. The worker posts a
 * pointer to its task and sleeps until the outcome comes back. Tasks and events run with the mutex
 * released.
 */
#include "upload/job_runner.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

namespace corvane {

void RunJob(UserInterface& ui, bool onWorker,
            const std::function<void(const OwnerCall& call)>& job) {
  if (!onWorker) {
    job([](const std::function<void()>& task) { task(); });
    return;
  }
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::exception_ptr error;
  // One task at a time, handed from the worker to this thread.
  const std::function<void()>* pending = nullptr;
  bool pendingDone = false;
  std::exception_ptr pendingError;

  const OwnerCall call = [&](const std::function<void()>& task) {
    std::unique_lock lock(mutex);
    pending = &task;
    pendingDone = false;
    wake.notify_all();
    wake.wait(lock, [&] { return pendingDone; });
    pending = nullptr;
    if (pendingError) {
      std::exception_ptr e = pendingError;
      pendingError = nullptr;
      std::rethrow_exception(e);
    }
  };
  std::thread worker([&] {
    try {
      job(call);
    } catch (...) {
      error = std::current_exception();
    }
    std::lock_guard lock(mutex);
    done = true;
    wake.notify_all();
  });

  std::unique_lock lock(mutex);
  while (!done) {
    if (pending && !pendingDone) {
      // The pointer stays valid because the worker waits inside `call` until pendingDone is set.
      const std::function<void()>* task = pending;
      lock.unlock();
      std::exception_ptr e;
      try {
        (*task)();
      } catch (...) {
        e = std::current_exception();
      }
      lock.lock();
      pendingError = e;
      pendingDone = true;
      wake.notify_all();
      continue;
    }
    lock.unlock();
    ui.ProcessEvents();
    lock.lock();
    // A task or the job's end cuts this wait short.
    wake.wait_for(lock, std::chrono::milliseconds(10),
                  [&] { return done || (pending && !pendingDone); });
  }
  lock.unlock();
  worker.join();
  // After the join the worker can no longer write error, so no lock is needed.
  if (error) std::rethrow_exception(error);
}

}  // namespace corvane
