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
  // The hand-off between the two threads. This thread (the owner of the document and the
  // window) keeps the window alive and runs what the worker hands it; the worker runs the
  // job. Everything below is guarded by `mutex`, and `wake` is signalled on each change:
  // a task handed over, a task finished, the job finished.
  std::mutex mutex;
  std::condition_variable wake;
  bool done = false;
  std::exception_ptr error;
  // One task at a time, handed from the worker to this thread. `pending` points at the
  // worker's own std::function, which lives as long as the worker waits in `call`.
  const std::function<void()>* pending = nullptr;
  bool pendingDone = false;
  std::exception_ptr pendingError;

  // On the worker: hands the task over and blocks until this thread has run it; an
  // exception of the task is thrown again here, on the worker, as if it ran there.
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

  // On this thread: until the job is done, run each task handed over, and between them let
  // the window handle its events. The lock is let go while a task or the events run, so
  // that the worker is never held by them, and the wait wakes at least every 10 ms so the
  // window stays responsive while the worker transfers.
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
  // The job's own error is thrown on this thread, once the worker is gone.
  worker.join();
  // After the join the worker can no longer write error, so no lock is needed.
  if (error) std::rethrow_exception(error);
}

}  // namespace corvane
