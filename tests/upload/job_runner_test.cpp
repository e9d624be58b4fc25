// Jobs on a worker: the calling thread keeps processing events, runs the tasks the job
// hands back (everything that touches the document), and gets the job's error.
#include "upload/job_runner.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>

#include "support/scripted_ui.h"

namespace corvane {
namespace {

TEST(RunJob, TasksRunOnTheCallingThreadAndErrorsComeBack) {
  for (bool onWorker : {false, true}) {
    SCOPED_TRACE(onWorker ? "on a worker" : "inline");
    test::ScriptedUi ui;
    const auto caller = std::this_thread::get_id();
    std::thread::id jobThread, taskThread;
    bool taskErrorSeen = false;
    EXPECT_THROW(RunJob(ui, onWorker,
                        [&](const OwnerCall& call) {
                          jobThread = std::this_thread::get_id();
                          call([&] { taskThread = std::this_thread::get_id(); });
                          try {
                            call([] { throw std::runtime_error("task failed"); });
                          } catch (const std::runtime_error&) {
                            taskErrorSeen = true;
                          }
                          std::this_thread::sleep_for(std::chrono::milliseconds(50));
                          throw std::logic_error("job failed");
                        }),
                 std::logic_error);
    EXPECT_EQ(taskThread, caller);
    EXPECT_EQ(jobThread == caller, !onWorker);
    EXPECT_TRUE(taskErrorSeen);
    if (onWorker) {
      EXPECT_GT(ui.eventPumps, 0);
    }
  }
}

}  // namespace
}  // namespace corvane
