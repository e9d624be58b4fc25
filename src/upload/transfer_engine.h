// The transfer engine behind the upload status window: the queue of files for the next
// upload, the list of pictures to remove from the server, the run that sends and deletes
// them, and the download of one file. Every step is written to the window's log.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "core/bytes.h"
#include "core/user_interface.h"
#include "upload/ftp_reply.h"
#include "upload/remote_session.h"
#include "upload/status_model.h"
#include "upload/update_plan.h"

namespace corvane {

// Writes a file's bytes into the stream when the file is sent.
using ContentProducer = std::function<void(Bytes& stream)>;
// Gives a file's bytes, kept elsewhere, when the file is sent: they go out as they are,
// without a copy into a stream of their own (a picture's web copy).
using SharedContent = std::function<std::shared_ptr<const Bytes>()>;

// One queued file.
struct RUploadFile {
  // Remote name: the directory part, a backslash, the file name (GetFtpName's form). A
  // name without a backslash has no directory part; its "/" stay in the name sent.
  Bytes FileName;
  Bytes Description;  // shown after "Uploading: "; empty for every queued file
  bool Send = false;
  SharedContent GetContent;  // may be empty
  // What the file is, for the plan.
  PlanReason Reason = PlanReason::Other;
  // A picture compared with the server's folder before the run: sent only when it is
  // missing there or of another size (or when every file is sent again).
  bool Checked = false;
  // The document marks the picture as uploaded.
  bool MarkedUploaded = false;
  // 0: the file takes its own name as soon as the server has it whole. Otherwise the file
  // waits under its temporary name until every other file is in place, and the waiting
  // files take their names in the order of this number (the style sheet before the news
  // page, so that a reader never sees a page whose pictures or style are not there yet).
  int RenameLast = 0;
};

using TFilesArray = std::vector<Bytes>;

// Where a remote name goes: the file name, and the folder on the server (TargetDir).
struct RemoteTarget {
  Bytes fileName;
  Bytes targetDir;
};
RemoteTarget TargetDir(BytesView remoteName, BytesView baseDir);

// The name a file is sent under, in its own folder, until the server has it whole: a dot,
// the file name and ".corvane-part" (private/site.wsu: private/.site.wsu.corvane-part).
Bytes TemporaryName(BytesView fileName);

class TStatus {
 public:
  // `imagesToDelete` is the document's list, which the engine works on and empties.
  explicit TStatus(TFilesArray& imagesToDelete);
  TStatus(const TStatus&) = delete;
  TStatus& operator=(const TStatus&) = delete;

  // Set before each job. The host picks the protocol (OpenSession): a host written
  // "sftp://host" is reached by SFTP.
  Bytes ftpHost;
  Bytes UserName;
  Bytes Password;
  Bytes BaseDir;
  // Files go under TemporaryName and are renamed into place (a setting, on by default);
  // off for servers that forbid renames: then each file is sent under its own name.
  bool UseTemporaryNames = true;
  // The pauses before each new connection after the connection dropped or timed out in
  // the middle of a run; as many tries as pauses.
  std::vector<std::chrono::milliseconds> retryPauses{
      std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4)};

  std::vector<RUploadFile> UploadQueue;
  TFilesArray& ImagesToDelete;

  // Set before a run. PlanFirst: after connecting, list the folders of the checked files,
  // make every file's bytes and the plan (Plan()), log its totals, then send what it says.
  // SendAll: no listing, every queued file goes. DryRun: the plan only, nothing is sent or
  // deleted.
  bool PlanFirst = false;
  bool SendAll = false;
  bool DryRun = false;

  // The window's check box "Hide this window automatically if uploaded successfully".
  std::function<bool()> HideStatus;
  // Lets the window handle pending events between steps (only when the job runs on the
  // window's thread).
  std::function<void()> processEvents;
  // Runs the producers and the look at HideStatus on the thread that owns the document
  // when the job runs on a worker; empty: on the job's own thread.
  std::function<void(const std::function<void()>& task)> onOwnerThread;
  // Asks the person whether to trust a server whose identity did not verify (asked on the
  // thread that owns the document); empty: nobody is trusted.
  std::function<TrustAnswer(const TrustQuestion&)> askTrust;
  // Whether the person trusts a certificate of this fingerprint before connecting (asked
  // on the job's thread); empty: none is.
  std::function<bool(const std::string& fingerprint)> trustedBeforehand;
  // The settings of each connection: the port, the time limits, the download cap and the
  // options of each protocol are set by the site update; host, user and password come from
  // ftpHost, UserName and Password when the job connects.
  upload::SessionSettings settings;

  StatusModel& Window() { return window_; }
  const StatusModel& Window() const { return window_; }
  // The connection of the running or last job (none before the first job connects).
  upload::RemoteSession& Session() { return *session_; }

  // A file whose bytes the producer writes into a stream of their own when it is sent.
  void AddUpload(Bytes fileName, ContentProducer producer);
  // A file whose bytes are kept elsewhere and go out as they are.
  void AddSharedUpload(Bytes fileName, SharedContent producer);
  void ClearUploads() { UploadQueue.clear(); }
  void AddDeletion(Bytes remoteName) { ImagesToDelete.push_back(std::move(remoteName)); }
  void ClearDeletions() { ImagesToDelete.clear(); }
  TFilesArray GetDeletions() const { return ImagesToDelete; }

  // Sends every queued file, then deletes the pictures of ImagesToDelete and empties it.
  // Each file goes under TemporaryName and is renamed once the server has it whole, so that
  // a run cut short leaves no file cut short under its own name; the files with RenameLast
  // are renamed at the end. A server that refuses the temporary name or the rename gets the
  // files under their own names (logged). A run that fails or is cancelled deletes the
  // temporary files it left (on a new connection when the old one is gone). A connection
  // that drops or times out in the middle of the run is made again (a try after each of
  // retryPauses, logged) and the run goes on with the file that failed, from its start; a
  // refusal by the server is not tried again. The log ends with the files sent, sent
  // again and refused, then the outcome: complete, incomplete (files not sent), cancelled
  // by the user or failed.
  // Refusals are logged and the run goes on, except a refused folder creation. A file is
  // only sent into its own folder: one whose folder cannot be reached is logged as an
  // error and counted with the refused files, and a picture whose folder cannot be reached
  // is not deleted. Every other error ends the run and is thrown after the connection was
  // closed; then ImagesToDelete keeps its entries.
  void RunTransfers();
  // Fetches one file into the stream. Refusals leave the stream empty; other errors are
  // thrown (a file cut short never reaches the stream).
  void DownloadFile(BytesView remoteName, Bytes& stream);

  // Ends the running job as soon as possible (RemoteCancelled). Any thread may call it.
  void Cancel() {
    followUpCancelled_ = true;
    {
      std::lock_guard lock(pauseMutex_);
      cancelled_ = true;
      if (session_) session_->Cancel();
    }
    pauseWake_.notify_all();
  }
  // Runs a job that belongs to the run just ended (the look at the live site after it):
  // Busy() is true meanwhile, so no other job starts, and Cancel sets `cancelled`.
  void RunFollowUp(const std::function<void(const std::atomic<bool>& cancelled)>& job);
  bool Busy() const { return busy_; }
  // The window's "OK." button.
  void Button5Click() { window_.Hide(); }

  // State of the last run.
  bool HomeUnsupported() const { return homeUnsupported_; }
  bool ContentMissing() const { return contentMissing_; }
  // Queued files that were not stored in the last run (their FileName): refused by the
  // server, or their folder could not be reached.
  const std::vector<Bytes>& RefusedUploads() const { return refused_; }
  // The folder the server put us in at the login (its answer to PWD), empty when unknown.
  const Bytes& LoginDir() const { return loginDir_; }
  // The plan of the last run (empty unless PlanFirst).
  const UpdatePlan& Plan() const { return plan_; }
  // Queued files of the last run that are in place under their own names (their FileName),
  // in the order they got there.
  const std::vector<Bytes>& Landed() const { return landed_; }
  // Files of the last run that were sent again after the connection dropped.
  int FilesRetried() const { return filesRetried_; }
  // Files and bytes the server took in the last run.
  int FilesSent() const { return filesSent_; }
  std::int64_t BytesSent() const { return bytesSent_; }

 private:
  class BusyGuard;
  void Begin(int files, int filesMax);
  void ConnectClient();
  void GoHome();
  bool TryChangeDir(BytesView dir);
  Bytes FolderOnServer(const Bytes& targetDir) const;
  bool ReachFolder(BytesView dir, const Bytes& where, bool create);
  bool BackToLoginDir();
  // The log's own texts carry no password; the server's texts in them were masked where
  // they came in (the sessions' Shown).
  void Log(BytesView text) { window_.AddLog(upload::VisibleText(text)); }
  void ResetCancel();
  void Pump();
  void OnOwner(const std::function<void()>& task);
  // A file under its temporary name on the server, not yet renamed into place.
  struct PendingRename {
    Bytes targetDir;
    Bytes temporary;
    Bytes fileName;
    std::size_t entry = 0;
    std::shared_ptr<const Bytes> bytes;
  };
  // Stores the file; true when it is in place under its own name, false when it waits
  // under its temporary name (`renameNow` false), in pending_.
  bool StoreFile(const Bytes& fileName, BytesView bytes, bool renameNow, PendingRename pending);
  void RenameIntoPlace(const PendingRename& file);
  bool IsDrop(const std::exception_ptr& error) const;
  // Waits before a new try; false when cancelled meanwhile.
  bool Pause(std::chrono::milliseconds pause);
  void Reconnect(const std::exception_ptr& dropped, int& tries);
  void RemoveTemporaryFiles();
  Bytes Totals() const;
  Bytes Outcome(const std::exception_ptr& error) const;
  void MakePlan(std::vector<std::shared_ptr<const Bytes>>& contents, std::vector<bool>& planned);

  // Made anew for each connection; replaced only under pauseMutex_, which Cancel takes.
  std::unique_ptr<upload::RemoteSession> session_;
  StatusModel window_;
  std::atomic<bool> busy_{false};
  std::atomic<bool> followUpCancelled_{false};
  bool homeUnsupported_ = false;
  bool contentMissing_ = false;
  // The server took a file under its own name after it refused a temporary name or the
  // rename: the rest of the run sends that way.
  bool ownNames_ = false;
  Bytes loginDir_;
  // Without a way home: how many folders the client went down from the login folder by
  // relative changes, -1 when it no longer knows where it is relative to it.
  int depthBelowLogin_ = 0;
  std::vector<Bytes> refused_;
  UpdatePlan plan_;
  std::vector<Bytes> landed_;
  // Temporary files on the server that this run made and did not rename yet.
  std::vector<PendingRename> pending_;
  std::mutex pauseMutex_;
  std::condition_variable pauseWake_;
  // Cancel was called since the job started: a session made meanwhile starts cancelled.
  bool cancelled_ = false;
  int filesRetried_ = 0;
  int filesSent_ = 0;
  std::int64_t bytesSent_ = 0;
};

}  // namespace corvane
