// Runs an FTP job either on the calling thread or on a worker thread while the calling
// (window) thread keeps handling events, so the window stays responsive and its Cancel
// button can reach the job. Whatever the job must do with the document (produce a page,
// read a setting) it hands back to the calling thread, which owns the document and may
// hold its lock.
#pragma once

#include <functional>

#include "core/user_interface.h"

namespace corvane {

// Runs a task on the thread that started the job and returns when it has ended,
// rethrowing its error.
using OwnerCall = std::function<void(const std::function<void()>& task)>;

// Runs the job and returns when it has ended, rethrowing its error. On a worker, the
// calling thread processes the interface's events every few milliseconds meanwhile and
// runs the tasks the job hands it through `call`.
void RunJob(UserInterface& ui, bool onWorker,
            const std::function<void(const OwnerCall& call)>& job);

}  // namespace corvane
