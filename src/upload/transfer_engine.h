// The transfer engine behind the upload status window: the queue of files for the next
// upload, the list of pictures to remove from the server, the run that sends and deletes
// them, and the download of one file. Every step is written to the window's log.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "core/bytes.h"
#include "core/user_interface.h"
#include "upload/ftp_client.h"
#include "upload/sftp_client.h"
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
};

using TFilesArray = std::vector<Bytes>;

// Where a remote name goes: the file name, and the folder on the server (TargetDir).
struct RemoteTarget {
  Bytes fileName;
  Bytes targetDir;
};
RemoteTarget TargetDir(BytesView remoteName, BytesView baseDir);

// The name a file is sent under, in its own folder, until the server has it whole.
Bytes TemporaryName(BytesView fileName);

class TStatus {
 public:
  // `imagesToDelete` is the document's list, which the engine works on and empties.
  explicit TStatus(TFilesArray& imagesToDelete);
  TStatus(const TStatus&) = delete;
  TStatus& operator=(const TStatus&) = delete;

  // Set before each job. A host written "sftp://host" is reached by SFTP.
  Bytes ftpHost;
  Bytes UserName;
  Bytes Password;
  Bytes BaseDir;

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

  StatusModel& Window() { return window_; }
  const StatusModel& Window() const { return window_; }
  // The client settings; its port, passive mode, proxy and time limits are set by the site
  // update, and serve the SFTP client as well.
  ftp::FtpClient& FTP() { return ftp_; }
  // The SFTP client (its known-hosts files).
  ftp::SftpClient& SFTP() { return sftp_; }
  // The connection of the running or last job: FTP, or SFTP for an "sftp://" host.
  ftp::RemoteSession& Session() { return *session_; }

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
  // a run cut short leaves no file cut short under its own name; a server that refuses the
  // temporary name or the rename gets the files under their own names (logged). The log
  // ends with the outcome: complete, incomplete (files not sent), cancelled or failed.
  // Refusals are logged and the run goes on, except a refused folder creation. A file is
  // only sent into its own folder: one whose folder cannot be reached is logged as an
  // error and counted with the refused files, and a picture whose folder cannot be reached
  // is not deleted. Every other error ends the run and is thrown after the connection was
  // closed; then ImagesToDelete keeps its entries.
  void RunTransfers();
  // Fetches one file into the stream. Refusals leave the stream empty; other errors are
  // thrown (a file cut short never reaches the stream).
  void DownloadFile(BytesView remoteName, Bytes& stream);

  // Ends the running job as soon as possible (FtpCancelled). Any thread may call it.
  void Cancel() {
    ftp_.Cancel();
    sftp_.Cancel();
    followUpCancelled_ = true;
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
  void Log(BytesView text) { window_.AddLog(ftp::VisibleText(text)); }
  void ResetCancel();
  bool ChangeToParent();
  void Pump();
  void OnOwner(const std::function<void()>& task);
  void StoreFile(const Bytes& fileName, BytesView bytes);
  Bytes Outcome(const std::exception_ptr& error) const;
  void MakePlan(std::vector<std::shared_ptr<const Bytes>>& contents, std::vector<bool>& planned);

  ftp::FtpClient ftp_;
  ftp::SftpClient sftp_;
  ftp::RemoteSession* session_ = &ftp_;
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
  int filesSent_ = 0;
  std::int64_t bytesSent_ = 0;
};

}  // namespace corvane
