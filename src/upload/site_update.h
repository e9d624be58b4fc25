// The site update and the backup retrieval: checks the file names, queues the new
// pictures, the news page, the style sheet, the front-page snippet and the WSU backup,
// hands the FTP settings to the transfer engine and runs it; fetches the backup back and
// makes it the open document, on request or right after an open.
#pragma once

#include <chrono>
#include <functional>

#include "document/site_document.h"
#include "upload/site_check.h"
#include "upload/transfer_engine.h"
#include "wsu/file_commands.h"
#include "wsu/update_results.h"
#include "wsu/wsu_file.h"

namespace corvane {

// The four questions about missing file names, in the order they are asked.
extern const char* const kNoNewsFileName;
extern const char* const kNoCssFileName;
extern const char* const kNoFrontFileName;
extern const char* const kNoFeedFileName;
extern const char* const kNoArchiveName;
extern const char* const kNoBackupName;

class SiteUpdate {
 public:
  SiteUpdate(SiteDocument& doc, TStatus& status);

  // How long the server may stay silent before a job ends with an error (a setting).
  std::chrono::milliseconds idleTimeout{60000};
  // The largest backup a retrieval takes (a setting; the client refuses a larger file
  // before and during the transfer).
  std::int64_t maxDownload = std::int64_t{256} << 20;
  // Runs the transfers on a worker thread while this thread processes events (the
  // desktop program); the command-line tool runs them on the calling thread.
  bool useWorkerThread = false;
  // The desktop program's editor-password prompt for a retrieved document with an
  // EditorPassword; true when the password was given. A backup whose password is the one
  // just given at the open is let in without asking again. Without a hook the retrieved
  // document stays locked.
  std::function<bool()> askEditorPassword;
  // After a retrieval replaced the document: lay out the article panels, show the count.
  std::function<void()> afterRetrieval;
  // Look at the live site after the next updates although "Check the site after updating"
  // is not ticked (the command line's --check-site); the document is left as it is.
  bool checkSite = false;
  // The time limits and the size cap of that look.
  HttpFetchLimits siteCheckLimits;

  // "Send every file again": also the pictures the server has already (the command line's
  // --all, the check box of the plan's window).
  bool sendAll = false;

  // "Update Site". Before anything is sent the run lists the server's picture folders and
  // makes its plan (the engine's Plan()): every picture the page shows is sent unless the
  // server has it with the same size, and one the server has but the document did not mark
  // is marked uploaded. True when the run went through (some files may still have been
  // refused: see the engine's RefusedUploads); false when a question was cancelled or
  // the run ended with an error, which was reported (a Cancel by the person is no error:
  // the log says it was cancelled).
  bool UpdateSiteExecute();
  // The plan alone ("Show What Update Site Will Do", --dry-run): connects, lists the
  // folders, makes the plan and sends or deletes nothing; the document stays as it is
  // (defaults for missing file names aside, which the questions apply). True when the plan
  // was made (the engine's Plan()); false when a question was cancelled or it failed,
  // which was reported.
  bool PlanSiteUpdate();
  // Copies the account and proxy settings into the engine.
  void PrepareFTP();
  // "Retreive Backup" (sender RetBack: no question about unsaved changes), or the
  // automatic form (AutoRetrieval). True when the backup became the open document.
  bool RetBackExecute(Sender sender = Sender::RetBack);
  // Whether "Retreive Backup" is shown in the Site menu.
  bool RetBackUpdate() const;
  // A click on AutoSync; returns whether AutoROM is enabled now.
  bool AutoSyncClick(bool ticked);
  bool ShiftOrCtrl() const;

  // The articles whose pictures the last update queued.
  const std::vector<NewsArticle*>& QueuedPictures() const { return queuedPictures_; }
  // What the last update changed in the document: the pictures that are in place on the
  // server (also after a run that failed or was cancelled) and, once it completed, the
  // deletion list entries it dealt with.
  const UpdateResults& Results() const { return results_; }
  // The last update ended because the person cancelled it.
  bool Cancelled() const { return cancelled_; }

 private:
  bool CheckNames();
  void BuildQueue();
  bool Run(bool dryRun);
  void ReportFailure(const std::exception& error);
  // The password given at the opening of the document opens the retrieved one too.
  bool RememberedPasswordOpens();
  // After a run: fetches the news page and the style sheet from URLlink and compares them
  // with the bytes sent; what differs is a warning in the log. Returns the warnings.
  int CheckLiveSite(const std::shared_ptr<const Bytes>& page,
                    const std::shared_ptr<const Bytes>& css);
  void MarkLandedPictures();
  // Queues the archive pages after the news page, and the pages the last update sent that
  // the archive no longer has for deletion.
  void QueueArchive();
  // The ArchiveSent of the pages on the server after a completed run; nothing when it is
  // what the document holds.
  std::optional<Bytes> ArchiveAfterRun() const;

  SiteDocument& doc_;
  TStatus& status_;
  // The passwords the backup hashes, and their hashes once the job has made them.
  std::vector<Bytes> backupPasswords_;
  PasswordHashes backupHashes_;
  std::vector<NewsArticle*> queuedPictures_;
  std::vector<Bytes> queuedPictureNames_;
  struct ArchivePageSent {
    Bytes path;        // below the base folder
    Bytes remoteName;  // as queued
    Bytes digest;      // of the bytes queued; empty when the page could not be made
  };
  std::vector<ArchivePageSent> archivePages_;
  UpdateResults results_;
  bool cancelled_ = false;
};

// A retrieved backup whose PassWord or ProxyPass is empty (the uploaded copy carries
// none) takes the given ones, those of the document that fetched it.
void FillAccountPasswords(SiteDocument& doc, const Bytes& password, const Bytes& proxyPassword);

// Connects the document commands to the site update: "Yes" in the save question when no
// local save is possible publishes the site, and an open with AutoSync fetches the
// server's copy (the open command checks the conditions and asks the password first).
void ConnectFileCommands(FileCommands& commands, SiteUpdate& update);

}  // namespace corvane
