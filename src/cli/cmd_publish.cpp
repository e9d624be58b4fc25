// corvane-cli publish FILE.wsu: the site update of a document, with its log and progress.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <iomanip>
#include <iostream>
#include <memory>
#include <thread>

#include "cli/command_registry.h"
#include "cli/upload_output.h"
#include "core/clock.h"
#include "core/errors.h"
#include "document/article_settings.h"
#include "upload/site_update.h"

namespace corvane::cli {

namespace {

// The exit status of a site update the person cancelled (Ctrl+C, SIGINT or SIGTERM): not a
// failure (1) and not a usage error (2).
constexpr int kCancelled = 3;

// SIGINT and SIGTERM while the site update runs cancel it: the temporary file of the file on
// its way is removed and the files that are in place are marked. Whichever thread the signal
// reaches, the handler only writes a byte into a pipe; a thread of its own reads it and
// cancels the run.
class CancelOnSignal {
 public:
  explicit CancelOnSignal(TStatus& status) {
    if (pipe(fds_) != 0) return;
    writeEnd_.store(fds_[1]);
    struct sigaction action {};
    action.sa_handler = [](int) {
      const char byte = 'c';
      const int fd = writeEnd_.load();
      if (fd >= 0) [[maybe_unused]]
        auto n = write(fd, &byte, 1);
    };
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &oldInt_);
    sigaction(SIGTERM, &action, &oldTerm_);
    thread_ = std::thread([this, &status] {
      char byte = 0;
      while (read(fds_[0], &byte, 1) < 0 && errno == EINTR) {
      }
      if (byte == 'c') status.Cancel();
    });
  }
  // Ending without a signal: the thread is sent a byte of its own.
  ~CancelOnSignal() {
    if (!thread_.joinable()) return;
    sigaction(SIGINT, &oldInt_, nullptr);
    sigaction(SIGTERM, &oldTerm_, nullptr);
    writeEnd_.store(-1);
    const char byte = 'e';
    [[maybe_unused]] auto n = write(fds_[1], &byte, 1);
    thread_.join();
    close(fds_[0]);
    close(fds_[1]);
  }
  CancelOnSignal(const CancelOnSignal&) = delete;
  CancelOnSignal& operator=(const CancelOnSignal&) = delete;

 private:
  static inline std::atomic<int> writeEnd_{-1};
  int fds_[2] = {-1, -1};
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  std::thread thread_;
};

struct PublishOptions {
  std::string file;
  bool defaults = false;
  bool noSave = false;
  bool dryRun = false;
  bool all = false;
  double idleTimeout = 60;
  std::string trustFingerprint;
  int codepage = 0;
  bool checkSite = false;
  bool whenDue = false;
};

int Publish(const PublishOptions& options) {
  FtpSession session;
  auto& [ui, doc, commands, status, update] = session;
  ui.defaults = options.defaults;
  if (const std::string error = session.TrustFingerprint(options.trustFingerprint); !error.empty())
    return Fail(error);
  if (const std::string error = session.Open(options.file, options.idleTimeout); !error.empty())
    return Fail(error);
  doc.CodePage = options.codepage;
  update.checkSite = options.checkSite;

  update.sendAll = options.all;
  // From a timer: nothing to do while no article became due or was hidden since the last
  // update (a document never updated by this version is updated).
  if (options.whenDue) {
    const auto last = LastUpdateTime(doc);
    const double now = Now();
    if (last && !ArticleBecameDueOrHidden(doc, *last, now)) {
      std::cout << "Nothing became due or was hidden since the last update (" << RecordStamp(*last)
                << "); nothing sent\n";
      return 0;
    }
  }
  if (options.dryRun) {
    // Connects and lists the server's folders, sends and deletes nothing, saves nothing.
    if (!update.PlanSiteUpdate()) {
      if (!ui.stoppedAt.empty())
        return Fail(OneLine(ui.stoppedAt) + " (stopped; --defaults applies the default)");
      const std::string hint = ui.TrustHint();
      return Fail((ui.errors.empty() ? std::string("the plan could not be made") : ui.errors) +
                  (hint.empty() ? "" : "\n" + hint));
    }
    std::cout << status.Plan().Text();
    return 0;
  }

  PrintProgress(status);
  const bool hadDeletions = !doc.ImagesToDelete.empty();
  const Bytes recordBefore = doc.ReservedStrings[2];
  const auto start = std::chrono::steady_clock::now();
  bool completed = false;
  {
    CancelOnSignal signals(status);
    completed = update.UpdateSiteExecute();
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  if (!completed) {
    if (!ui.stoppedAt.empty())
      return Fail(OneLine(ui.stoppedAt) + " (stopped; --defaults applies the default)");
    // The pictures that are in place before the run ended are marked in the file, so that
    // the next run sends only the others.
    if (!options.noSave && !update.Results().Empty()) {
      std::string message;
      if (commands.SaveUpdateResults(update.Results(), message) !=
              FileCommands::UpdateSave::Saved &&
          !message.empty())
        std::cerr << "corvane-cli: " << message << "\n";
    }
    if (update.Cancelled()) {
      std::cerr << "corvane-cli: Cancelled by the user.\n";
      return kCancelled;
    }
    const std::string hint = ui.TrustHint();
    return Fail((ui.errors.empty() ? std::string("the site update failed") : ui.errors) +
                (hint.empty() ? "" : "\n" + hint));
  }

  // The pictures now marked uploaded and the emptied deletion list belong in the file, or
  // the next run would send and delete them again.
  // The time of the update, which publish --when-due looks at, belongs there too.
  const bool changed = doc.DocumentModified || hadDeletions || !update.Results().uploaded.empty() ||
                       doc.ReservedStrings[2] != recordBefore;
  // A save made elsewhere while the update ran is kept: only the update's own results go into
  // the newer file, and when that cannot be done safely nothing is saved.
  bool keptNewer = false;
  if (!options.noSave && changed) {
    std::string message;
    switch (commands.SaveUpdateResults(update.Results(), message)) {
      case FileCommands::UpdateSave::Saved: break;
      case FileCommands::UpdateSave::SavedIntoNewer:
      case FileCommands::UpdateSave::NewerKept:
        std::cerr << "corvane-cli: " << message << "\n";
        break;
      case FileCommands::UpdateSave::NotSaved:
        if (message.empty()) return Fail(options.file + ": " + ui.errors);
        std::cerr << "corvane-cli: " << message << "\n";
        keptNewer = true;
        break;
    }
  }

  std::cout << "Sent " << status.FilesSent() << " files (" << status.BytesSent() << " bytes) in "
            << std::fixed << std::setprecision(3) << took.count() << " s\n";
  if (keptNewer) return 1;
  const auto refused = status.RefusedUploads().size();
  if (refused)
    return Fail(std::to_string(refused) + (refused == 1 ? " file was" : " files were") +
                " not sent: refused by the server or its folder out of reach (see the log)");
  return 0;
}

const CommandRegistration kPublish{
    "publish", "Update the site: send the news page, style sheet, pictures and backup by FTP",
    [](CLI::App& sub) {
      sub.footer(
          "Exit status: 0 the update completed, 1 it failed or files were not sent, 2 wrong "
          "usage, 3 cancelled by Ctrl+C (SIGINT) or SIGTERM; then the pictures already in place "
          "are saved as marked unless --no-save.");
      auto options = std::make_shared<PublishOptions>();
      sub.add_option("FILE", options->file, "The WSU document")->required();
      sub.add_flag("--defaults", options->defaults,
                   "Apply the default where a file name is missing (news.htm, news.css, "
                   "front.htm, news.xml, no backup) instead of stopping");
      sub.add_flag("--no-save", options->noSave,
                   "Leave the file as it is (the next run sends the same pictures again)");
      sub.add_flag("--dry-run", options->dryRun,
                   "Connect, look at the files on the server and print the plan (each file to "
                   "send with its folder, size and why, the pictures to delete, the totals); "
                   "send, delete and save nothing");
      sub.add_flag("--all", options->all,
                   "Send every file again, also the pictures the server has already");
      sub.add_option("--trust-fingerprint", options->trustFingerprint,
                     "Connect to a server whose identity does not verify (an SSH host key not "
                     "in the known-hosts files, or with \"Use SSL\" a certificate that does not "
                     "verify) when its SHA-256 fingerprint is this one (SHA256:base64, or hex)");
      sub.add_option("--idle-timeout", options->idleTimeout,
                     "Seconds the server may stay silent before the run ends (default 60)");
      AddCodepageOption(sub, options->codepage);
      sub.add_flag("--when-due", options->whenDue,
                   "Update only when an article became due (\"Show articles from their date "
                   "on\") or reached its \"Hide from date\" since the last update, else send "
                   "nothing (for a timer; see corvane-cli schedule)");
      sub.add_flag("--check-site", options->checkSite,
                   "After the run, fetch the news page and the style sheet from the site's "
                   "address (URL dest) and warn where they differ from what was sent, as "
                   "\"Check the site after updating\" does");
      return [options]() -> int { return Publish(*options); };
    }};

}  // namespace

}  // namespace corvane::cli
