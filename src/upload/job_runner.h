// Runs an FTP job either on the calling thread or on a worker thread while the calling
// (window) thread keeps handling events, so the window stays responsive and its Cancel
// button can reach the job.
#pragma once

#include <functional>

#include "core/user_interface.h"

namespace corvane {

// Runs the job and returns when it has ended, rethrowing its error. On a worker, the
// calling thread processes the interface's events every few milliseconds meanwhile.
void RunJob(UserInterface& ui, bool onWorker, const std::function<void()>& job);

}  // namespace corvane
