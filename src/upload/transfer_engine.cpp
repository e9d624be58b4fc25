#include "upload/transfer_engine.h"

#include <algorithm>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "core/errors.h"
#include "core/messages.h"
#include "core/program.h"
#include "html/page_assembly.h"
#include "upload/open_session.h"

namespace corvane {

namespace {
const Bytes kNoProducer = "[Error]: No filestream assigned for:\r\n";
const Bytes kRefused = "[Error]: ";
const Bytes kUnreachable = "[Error]: Not sent, its folder cannot be reached: ";
const Bytes kNoTemporaryName = "The server does not take a file under a temporary name (";
const Bytes kNoRename = "The server does not rename files (";
const Bytes kOwnNames = "): the files are sent under their own names";
const Bytes kUpdateComplete = "Update complete.";
const Bytes kUpdateCancelled = "Cancelled by the user.";
const Bytes kRenaming = "Renaming into place: ";
const Bytes kLeftTemporary = "The temporary file could not be removed: ";
const Bytes kUpdateFailed = "Update failed: ";
const Bytes kUpdateIncomplete = "Update incomplete: ";
const Bytes kListing = "Looking at the files on the server: ";
const Bytes kNoListing = "The server gives no list of its files, the marks decide: ";
const Bytes kDryRun = "Nothing was sent or deleted: this was only the plan.";

// The folders of a relative path, or -1 when it climbs ("..") or stays (".") somewhere.
int FolderDepth(BytesView dir) {
  int depth = 0;
  std::size_t start = 0;
  while (start <= dir.size()) {
    const auto end = std::min(dir.find('/', start), dir.size());
    const BytesView part = dir.substr(start, end - start);
    if (part == "." || part == "..") return -1;
    if (!part.empty()) ++depth;
    start = end + 1;
  }
  return depth;
}
}  // namespace

Bytes TemporaryName(BytesView fileName) {
  // A name with a "/" inside keeps its folder part: the dot goes before the file's own name.
  const auto slash = fileName.find_last_of('/');
  const std::size_t cut = slash == BytesView::npos ? 0 : slash + 1;
  return Bytes(fileName.substr(0, cut)) + "." + Bytes(fileName.substr(cut)) + ".corvane-part";
}

RemoteTarget TargetDir(BytesView remoteName, BytesView baseDir) {
  const auto cut = remoteName.find_last_of("\\:");
  RemoteTarget target;
  target.fileName = Bytes(cut == BytesView::npos ? remoteName : remoteName.substr(cut + 1));
  const Bytes relative =
      NormalizeRemoteDir(cut == BytesView::npos ? BytesView() : remoteName.substr(0, cut + 1));
  const Bytes base = NormalizeRemoteDir(baseDir);
  target.targetDir = relative.empty() ? base : base + "/" + relative;
  return target;
}

// Refuses a second job while one runs: the engine holds a single connection.
class TStatus::BusyGuard {
 public:
  explicit BusyGuard(std::atomic<bool>& busy) : busy_(busy) {
    if (busy_.exchange(true)) throw CorvaneError("Another transfer is still running");
  }
  ~BusyGuard() { busy_ = false; }

 private:
  std::atomic<bool>& busy_;
};

TStatus::TStatus(TFilesArray& imagesToDelete) : ImagesToDelete(imagesToDelete) {}

void TStatus::ResetCancel() {
  std::lock_guard lock(pauseMutex_);
  if (session_) session_->ResetCancel();
  cancelled_ = false;
}

void TStatus::AddUpload(Bytes fileName, ContentProducer producer) {
  SharedContent shared;
  if (producer)
    shared = [producer = std::move(producer)] {
      Bytes stream;
      producer(stream);
      return std::make_shared<const Bytes>(std::move(stream));
    };
  AddSharedUpload(std::move(fileName), std::move(shared));
}

void TStatus::AddSharedUpload(Bytes fileName, SharedContent producer) {
  UploadQueue.push_back(RUploadFile{std::move(fileName), {}, true, std::move(producer)});
}

void TStatus::Pump() {
  if (processEvents) processEvents();
}

void TStatus::OnOwner(const std::function<void()>& task) {
  if (onOwnerThread)
    onOwnerThread(task);
  else
    task();
}

void TStatus::Begin(int files, int filesMax) {
  window_.SetFileProgress(0);
  window_.SetFilesProgress(0);
  window_.SetPlanBytes(0);
  window_.SetFilesMax(filesMax);
  window_.ClearLog();
  window_.SetNoOfFiles(files);
  window_.Show();
  Pump();
}

void TStatus::ConnectClient() {
  settings.host = ftpHost;
  settings.user = UserName;
  settings.password = Password;
  loginDir_.clear();
  depthBelowLogin_ = 0;
  upload::SessionEvents events;
  events.onStatus = [this](const Bytes& text) { Log(text); };
  events.onWorkBegin = [this](upload::WorkMode, std::int64_t expected) {
    // The count starts again at 0 before the new file's size shows.
    window_.SetFileProgress(0);
    window_.SetFileMax(expected);
  };
  events.onWork = [this](upload::WorkMode, std::int64_t count) { window_.SetFileProgress(count); };
  events.askTrust = [this](const TrustQuestion& question) {
    TrustAnswer answer = TrustAnswer::Cancel;
    if (askTrust) OnOwner([&] { answer = askTrust(question); });
    return answer;
  };
  events.trustedBeforehand = trustedBeforehand;
  std::unique_ptr<upload::RemoteSession> session = upload::OpenSession(settings, events);
  {
    // A Cancel from another thread reaches the new session too.
    std::lock_guard lock(pauseMutex_);
    if (cancelled_) session->Cancel();
    session_.swap(session);
  }
  // The connection before was closed already.
  session.reset();
  session_->Connect();
  // Many servers refuse "CWD ~": the folder of the login is the way home on them.
  loginDir_ = session_->CurrentDir();
}

bool TStatus::TryChangeDir(BytesView dir) {
  try {
    session_->ChangeDir(dir);
    return true;
  } catch (const upload::RemoteRefusal&) {
    return false;
  }
}

void TStatus::GoHome() {
  if (homeUnsupported_) return;
  if (!TryChangeDir(loginDir_.empty() ? BytesView("~") : BytesView(loginDir_))) {
    Log(Msg(MsgNoHomeDir));
    homeUnsupported_ = true;
  }
}

Bytes TStatus::FolderOnServer(const Bytes& targetDir) const {
  // Without a way home, a BaseDir written from the root is taken from the root.
  if (homeUnsupported_ && !targetDir.empty() && targetDir.front() != '/' && !BaseDir.empty() &&
      (BaseDir.front() == '/' || BaseDir.front() == '\\'))
    return "/" + targetDir;
  return targetDir;
}

bool TStatus::BackToLoginDir() {
  for (; depthBelowLogin_ > 0; --depthBelowLogin_) {
    if (!session_->ChangeToParent()) {
      depthBelowLogin_ = -1;
      break;
    }
  }
  return depthBelowLogin_ == 0;
}

// Changes into the folder of an entry, creating it when `create` and the way there is
// known. False when the folder cannot be reached: then nothing may be sent or deleted,
// since the client is in another folder. A refused creation ends the run.
bool TStatus::ReachFolder(BytesView dir, const Bytes& where, bool create) {
  if (!homeUnsupported_) {
    // At home, which is the login folder: the folder is reached from there. Should the
    // way home fail later, the way back up is known.
    if (dir.empty() && !create) return true;
    depthBelowLogin_ = dir.empty() || dir.front() != '/' ? FolderDepth(dir) : -1;
    if (TryChangeDir(dir)) return true;
    if (!create) {
      depthBelowLogin_ = 0;
      return false;
    }
    Log(Msg(MsgCreatingDir) + where);
    session_->MakeDir(dir);
    session_->ChangeDir(dir);
    return true;
  }
  if (!dir.empty() && dir.front() == '/') {
    // An absolute folder is found without the way home.
    depthBelowLogin_ = -1;
    if (TryChangeDir(dir)) return true;
    if (!create) return false;
    Log(Msg(MsgCreatingDir) + where);
    session_->MakeDir(dir);
    session_->ChangeDir(dir);
    return true;
  }
  // A relative folder only from the login folder, and never created there.
  if (!BackToLoginDir()) return false;
  if (dir.empty()) return true;
  if (!TryChangeDir(dir)) {
    if (create) Log(Msg(MsgNoNewDir));
    return false;
  }
  depthBelowLogin_ = FolderDepth(dir);
  return true;
}

bool TStatus::StoreFile(const Bytes& fileName, BytesView bytes, bool renameNow,
                        PendingRename pending) {
  if (UseTemporaryNames && !ownNames_) {
    const Bytes temporary = TemporaryName(fileName);
    pending.temporary = temporary;
    pending.fileName = fileName;
    // Sent again after a dropped connection: the same temporary file, kept once.
    std::erase_if(pending_, [&](const PendingRename& p) {
      return p.targetDir == pending.targetDir && p.temporary == temporary;
    });
    pending_.push_back(std::move(pending));
    Bytes refusedBy;
    try {
      session_->Store(temporary, bytes);
    } catch (const upload::RemoteRefusal& refusal) {
      pending_.pop_back();
      refusedBy = kNoTemporaryName + refusal.Message() + kOwnNames;
    }
    if (refusedBy.empty()) {
      if (!renameNow) return false;
      try {
        session_->Rename(temporary, fileName);
        pending_.pop_back();
        return true;
      } catch (const upload::RemoteRefusal& refusal) {
        refusedBy = kNoRename + refusal.Message() + kOwnNames;
      }
      try {
        session_->Delete(temporary);
      } catch (const upload::RemoteRefusal&) {
        // Left behind under a name no page links to; the next run sends over it.
      }
      pending_.pop_back();
    }
    // The server has its own reasons: the file goes as it did before temporary names,
    // and so does the rest of the run once that worked.
    Log(refusedBy);
    session_->Store(fileName, bytes);
    ownNames_ = true;
    return true;
  }
  session_->Store(fileName, bytes);
  return true;
}

void TStatus::RenameIntoPlace(const PendingRename& file) {
  try {
    session_->Rename(file.temporary, file.fileName);
    return;
  } catch (const upload::RemoteRefusal& refusal) {
    if (!ownNames_) Log(kNoRename + refusal.Message() + kOwnNames);
    ownNames_ = true;
  }
  session_->Store(file.fileName, *file.bytes);
  try {
    session_->Delete(file.temporary);
  } catch (const upload::RemoteRefusal&) {
    // Left behind under a name no page links to; the next run sends over it.
  }
}

// A connection that dropped or timed out, worth a new one; not a refusal by the server
// (except the replies that say the connection itself is gone), not a Cancel, not a file
// that cannot be made.
bool TStatus::IsDrop(const std::exception_ptr& error) const {
  if (session_->CancelRequested()) return false;
  try {
    std::rethrow_exception(error);
  } catch (const upload::RemoteCancelled&) {
    return false;
  } catch (const upload::RemoteRefusal& refusal) {
    // 421: the server closes the connection; 425 and 426: the data connection failed or
    // broke off.
    return refusal.Code() == 421 || refusal.Code() == 425 || refusal.Code() == 426;
  } catch (const upload::RemoteConnectionError&) {
    return true;
  } catch (const upload::RemoteClosed&) {
    return true;
  } catch (...) {
    return false;
  }
}

bool TStatus::Pause(std::chrono::milliseconds pause) {
  std::unique_lock lock(pauseMutex_);
  return !pauseWake_.wait_for(lock, pause, [this] { return cancelled_; });
}

void TStatus::Reconnect(const std::exception_ptr& dropped, int& tries) {
  std::exception_ptr last = dropped;
  for (;;) {
    if (tries >= static_cast<int>(retryPauses.size())) std::rethrow_exception(last);
    const std::chrono::milliseconds pause = retryPauses[static_cast<std::size_t>(tries)];
    ++tries;
    Bytes why;
    try {
      std::rethrow_exception(last);
    } catch (const CorvaneError& e) {
      why = e.Message();
    } catch (const std::exception& e) {
      why = e.what();
    }
    const auto ms = pause.count();
    const Bytes after =
        ms % 1000 == 0 ? std::to_string(ms / 1000) + " s" : std::to_string(ms) + " ms";
    Log("The connection was lost (" + why + "): connecting again in " + after + " (try " +
        std::to_string(tries) + " of " + std::to_string(retryPauses.size()) + ")");
    session_->Quit();
    Pump();
    if (!Pause(pause))
      throw upload::RemoteCancelled("The transfer was cancelled", "waiting to connect again");
    try {
      ConnectClient();
      Log("Connected again: the run goes on with the file that failed");
      return;
    } catch (...) {
      last = std::current_exception();
      if (!IsDrop(last)) throw;
    }
  }
}

void TStatus::RemoveTemporaryFiles() {
  if (pending_.empty()) return;
  // A Cancel ended the run, not this clean-up; a server that stalls gets a short time.
  ResetCancel();
  const auto idle = settings.idleTimeout;
  settings.idleTimeout = std::min(idle, std::chrono::milliseconds(5000));
  session_->settings.idleTimeout = settings.idleTimeout;
  Bytes why;
  for (int attempt = 0; attempt < 2 && !pending_.empty(); ++attempt) {
    try {
      if (attempt > 0 || !session_->Connected()) {
        session_->Quit();
        ConnectClient();
      }
      while (!pending_.empty()) {
        const PendingRename& file = pending_.back();
        const Bytes where = ftpHost + "/" + file.targetDir + "/" + file.temporary;
        GoHome();
        if (ReachFolder(FolderOnServer(file.targetDir), {}, false)) {
          try {
            session_->Delete(file.temporary);
            Log("Removed the temporary file " + where);
          } catch (const upload::RemoteRefusal& refusal) {
            // Not there (the file never started), or the server keeps it.
            if (refusal.Code() != 550) Log(kLeftTemporary + where + " (" + refusal.Message() + ")");
          }
        } else {
          Log(kLeftTemporary + where);
        }
        pending_.pop_back();
      }
    } catch (const CorvaneError& e) {
      why = e.Message();
    } catch (const std::exception& e) {
      why = e.what();
    }
  }
  for (const PendingRename& file : pending_)
    Log(kLeftTemporary + ftpHost + "/" + file.targetDir + "/" + file.temporary + " (" + why + ")");
  pending_.clear();
  settings.idleTimeout = idle;
}

void TStatus::RunTransfers() {
  if (UploadQueue.empty() && ImagesToDelete.empty()) return;
  BusyGuard busy(busy_);
  homeUnsupported_ = false;
  contentMissing_ = false;
  ownNames_ = false;
  refused_.clear();
  plan_ = {};
  landed_.clear();
  pending_.clear();
  filesRetried_ = 0;
  filesSent_ = 0;
  bytesSent_ = 0;
  const int count = static_cast<int>(UploadQueue.size());
  // A Cancel from the window counts from the moment it shows, so the earlier one is
  // forgotten first.
  ResetCancel();
  Begin(count, count - 1);

  std::exception_ptr error;
  try {
    ConnectClient();
    // The bytes of each file as the plan measured them, and whether the plan sends it.
    std::vector<std::shared_ptr<const Bytes>> contents(static_cast<std::size_t>(count));
    std::vector<bool> planned(static_cast<std::size_t>(count), true);
    if (PlanFirst) {
      MakePlan(contents, planned);
      Log(plan_.Totals());
      window_.SetNoOfFiles(plan_.Files());
      window_.SetFilesMax(plan_.Files() - 1);
      window_.SetPlanBytes(plan_.TotalBytes());
      Pump();
    }
    // The folder the client is in after the last file, when it got there: the next file for
    // the same folder goes there without changing folders again (most of a site update's
    // files share a folder, and each change costs the server two answers).
    bool knowFolder = false;
    Bytes inFolder;
    const auto alreadyIn = [&](const Bytes& folder) { return knowFolder && inFolder == folder; };
    // Into the folder of a file from home, unless the client is there already, creating it
    // when `create`; the log says so first when `announce`. False when the folder cannot be
    // reached: then the client is somewhere else, and nothing may be sent or deleted there.
    const auto enterFolder = [&](const Bytes& targetDir, const Bytes& where, bool create,
                                 bool announce) {
      if (!alreadyIn(targetDir)) GoHome();
      if (announce) {
        Log(Msg(MsgChangingDir) + where);
        Pump();
      }
      const bool there =
          alreadyIn(targetDir) || ReachFolder(FolderOnServer(targetDir), where, create);
      knowFolder = there;
      inFolder = targetDir;
      return there;
    };
    // Runs one step of the run; a connection that drops or times out in it is made again
    // and the step starts over (a file from its start).
    const auto retrying = [&](const std::function<void()>& step, bool aFile = true) {
      int tries = 0;
      for (;;) {
        try {
          step();
          return;
        } catch (...) {
          const std::exception_ptr dropped = std::current_exception();
          if (!IsDrop(dropped)) throw;
          if (tries == 0 && aFile) ++filesRetried_;
          knowFolder = false;
          Reconnect(dropped, tries);
        }
      }
    };
    // Files under their temporary names until the end of the uploads.
    std::vector<std::pair<int, PendingRename>> waiting;
    const auto landed = [&](const RUploadFile& entry) {
      landed_.push_back(entry.FileName);
      ++filesSent_;
    };
    // The files the run has dealt with, for the bar.
    int done = 0;
    for (int i = 0; i < count && !DryRun; ++i) {
      if (!planned[static_cast<std::size_t>(i)]) continue;
      const int step = done++;
      const RUploadFile& entry = UploadQueue[static_cast<std::size_t>(i)];
      const RemoteTarget target = TargetDir(entry.FileName, BaseDir);
      const Bytes where = ftpHost + "/" + target.targetDir;
      // Made for the plan already, or now; kept for a new try after a dropped connection.
      std::shared_ptr<const Bytes> bytes = std::move(contents[static_cast<std::size_t>(i)]);
      retrying([&] {
        // The bar shows this file from its start, not the end of the last one.
        window_.SetFileProgress(0);
        window_.SetFileMax(0);
        if (!enterFolder(target.targetDir, where, true, true)) {
          // Sent anywhere else, the file would be reported as published where it is not.
          Log(kUnreachable + where + "/" + target.fileName);
          refused_.push_back(entry.FileName);
          return;
        }
        // "Uploading: " ends in a blank; a file without a description is named at once.
        Log(Msg(MsgUploading) + (entry.Description.empty() ? Bytes() : entry.Description + " to ") +
            where + "/" + target.fileName);
        if (entry.Send) {
          if (entry.GetContent) {
            if (!bytes) OnOwner([&] { bytes = entry.GetContent(); });
            try {
              PendingRename pending;
              pending.targetDir = target.targetDir;
              pending.entry = static_cast<std::size_t>(i);
              pending.bytes = bytes;
              if (StoreFile(target.fileName, *bytes, entry.RenameLast == 0, pending))
                landed(entry);
              else
                waiting.emplace_back(entry.RenameLast, pending_.back());
              bytesSent_ += static_cast<std::int64_t>(bytes->size());
              window_.AddBytesDone(static_cast<std::int64_t>(bytes->size()));
            } catch (const upload::RemoteRefusal& refusal) {
              if (IsDrop(std::current_exception())) throw;
              // The file is not on the server: say so, and let the caller know.
              Log(kRefused + refusal.Message());
              refused_.push_back(entry.FileName);
            }
          } else {
            Log(kNoProducer + entry.FileName);
            contentMissing_ = true;
          }
        }
      });
      window_.SetFilesProgress(step);
      Pump();
    }

    // The pages take their names once every picture they show is in place.
    std::stable_sort(waiting.begin(), waiting.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [order, file] : waiting) {
      const RUploadFile& entry = UploadQueue[file.entry];
      const Bytes where = ftpHost + "/" + file.targetDir;
      retrying([&] {
        if (!enterFolder(file.targetDir, where, false, false)) {
          Log(kUnreachable + where + "/" + file.fileName);
          refused_.push_back(entry.FileName);
          return;
        }
        Log(kRenaming + where + "/" + file.fileName);
        try {
          RenameIntoPlace(file);
          landed(entry);
          std::erase_if(pending_, [&](const PendingRename& p) {
            return p.targetDir == file.targetDir && p.temporary == file.temporary;
          });
        } catch (const upload::RemoteRefusal& refusal) {
          if (IsDrop(std::current_exception())) throw;
          Log(kRefused + refusal.Message());
          refused_.push_back(entry.FileName);
        }
      });
      Pump();
    }

    // A dry run ends with the plan: the deletion list stays for the real run.
    const TFilesArray noDeletions;
    const TFilesArray& deletions = DryRun ? noDeletions : ImagesToDelete;
    if (!deletions.empty())
      Log(Msg(MsgDeleting) + std::to_string(deletions.size()) + " " + Msg(MsgOldImages));
    for (const Bytes& name : deletions) {
      // Entries made as ImageDir + "/" + file name go where the picture was uploaded.
      const Bytes remote = name.find('\\') == Bytes::npos ? GetFtpName(name) : name;
      const RemoteTarget target = TargetDir(remote, BaseDir);
      const Bytes where = ftpHost + "/" + target.targetDir;
      retrying(
          [&] {
            if (!enterFolder(target.targetDir, where, false, true)) {
              // A file of the same name in another folder is not the picture.
              Log(Msg(MsgCannotChangeDir));
            } else {
              Log(Msg(MsgDeleting) + where + "/" + target.fileName);
              try {
                session_->Delete(target.fileName);
              } catch (const upload::RemoteRefusal&) {
                if (IsDrop(std::current_exception())) throw;
                Log(Msg(MsgCannotDelete));
              }
            }
          },
          false);
      window_.SetFilesProgress(window_.FilesProgress() + 1);
      Pump();
    }
    if (!DryRun) ImagesToDelete.clear();
  } catch (...) {
    error = std::current_exception();
  }
  // A Cancel that broke a connection shows as that connection's error: it is a Cancel.
  bool cancelled = false;
  {
    std::lock_guard lock(pauseMutex_);
    cancelled = cancelled_;
  }
  if (error && cancelled) {
    try {
      std::rethrow_exception(error);
    } catch (const upload::RemoteCancelled&) {
    } catch (...) {
      error = std::make_exception_ptr(
          upload::RemoteCancelled("The transfer was cancelled", "cancelled"));
    }
  }
  // A run cut short leaves no temporary file of its own behind.
  if (error) RemoveTemporaryFiles();
  if (!DryRun) Log(Totals());
  if (session_) session_->Quit();
  // The window stays open to show what went wrong with a file.
  bool hide = false;
  if (HideStatus) {
    try {
      OnOwner([&] { hide = HideStatus(); });
    } catch (...) {
      // The window stays as it is.
    }
  }
  Log(DryRun && !error ? kDryRun : Outcome(error));
  // The plan is shown elsewhere (its window, the command line's output).
  if (DryRun) hide = !error;
  if (hide && (DryRun || (!contentMissing_ && refused_.empty()))) window_.Hide();
  if (error) std::rethrow_exception(error);
}

// Lists each folder of the checked pictures once, makes every file's bytes (their sizes are
// the plan's), and decides which pictures go: a picture the server has with the same size
// stays as it is, one missing there or of another size goes.
void TStatus::MakePlan(std::vector<std::shared_ptr<const Bytes>>& contents,
                       std::vector<bool>& planned) {
  plan_.checked = !SendAll;
  // A folder the server would not list: the marks decide, as without the check.
  std::map<Bytes, std::optional<upload::FileSizes>> listings;
  if (!SendAll) {
    // The folders in the order their first picture is queued, with the names asked about.
    std::vector<std::pair<Bytes, std::vector<Bytes>>> folders;
    for (const RUploadFile& entry : UploadQueue) {
      if (!entry.Checked || !entry.Send) continue;
      const RemoteTarget target = TargetDir(entry.FileName, BaseDir);
      auto found = std::find_if(folders.begin(), folders.end(),
                                [&](const auto& f) { return f.first == target.targetDir; });
      if (found == folders.end()) found = folders.insert(folders.end(), {target.targetDir, {}});
      found->second.push_back(target.fileName);
    }
    for (const auto& [folder, names] : folders) {
      const Bytes where = ftpHost + "/" + folder;
      GoHome();
      Log(kListing + where);
      Pump();
      // A folder that is not there holds none of the pictures.
      std::optional<upload::FileSizes>& listing = listings[folder];
      listing.emplace();
      if (!ReachFolder(FolderOnServer(folder), where, false)) continue;
      try {
        listing = session_->ListFiles(names);
      } catch (const upload::RemoteRefusal& refusal) {
        Log(kNoListing + refusal.Message());
        listing.reset();
      }
    }
  }
  for (std::size_t i = 0; i < UploadQueue.size(); ++i) {
    const RUploadFile& entry = UploadQueue[i];
    if (!entry.Send) {
      planned[i] = false;
      continue;
    }
    const RemoteTarget target = TargetDir(entry.FileName, BaseDir);
    PlanEntry item{entry.FileName, target.fileName, target.targetDir, 0, entry.Reason, i};
    if (entry.GetContent) {
      OnOwner([&] { contents[i] = entry.GetContent(); });
      item.size = static_cast<std::int64_t>(contents[i]->size());
    }
    if (entry.Checked) {
      if (SendAll) {
        item.reason = entry.MarkedUploaded ? PlanReason::PictureSentAgain : PlanReason::NewPicture;
      } else {
        const std::optional<upload::FileSizes>& listing = listings[target.targetDir];
        const upload::FileSizes none;
        const upload::FileSizes& files = listing ? *listing : none;
        const auto found = files.find(target.fileName);
        // A size the server does not give cannot be compared: the mark decides.
        const bool same =
            listing ? found != files.end() && (found->second == item.size ||
                                               (found->second < 0 && entry.MarkedUploaded))
                    : entry.MarkedUploaded;
        if (same) {
          item.reason = CheckedReason(entry.Reason, PlanReason::PictureOnServer);
          if (!entry.MarkedUploaded)
            Log(target.fileName + ": " + PlanWhy(item.reason) + ", not sent");
          plan_.kept.push_back(std::move(item));
          planned[i] = false;
          contents[i].reset();
          continue;
        }
        if (entry.MarkedUploaded) {
          item.reason =
              found == files.end() ? PlanReason::PictureMissing : PlanReason::PictureOtherSize;
          Log(target.fileName + ": " + PlanWhy(item.reason));
        } else {
          item.reason = PlanReason::NewPicture;
        }
      }
      item.reason = CheckedReason(entry.Reason, item.reason);
    }
    plan_.sends.push_back(std::move(item));
  }
  for (const Bytes& name : ImagesToDelete) {
    const Bytes remote = name.find('\\') == Bytes::npos ? GetFtpName(name) : name;
    const RemoteTarget target = TargetDir(remote, BaseDir);
    plan_.deletions.push_back({name, target.fileName, target.targetDir});
  }
}

Bytes TStatus::Totals() const {
  const auto files = [](std::size_t n) {
    return std::to_string(n) + (n == 1 ? " file" : " files");
  };
  return files(static_cast<std::size_t>(filesSent_)) + " sent, " + std::to_string(filesRetried_) +
         " sent again after a dropped connection, " + std::to_string(refused_.size()) + " refused.";
}

Bytes TStatus::Outcome(const std::exception_ptr& error) const {
  if (error) {
    try {
      std::rethrow_exception(error);
    } catch (const upload::RemoteCancelled&) {
      return kUpdateCancelled;
    } catch (const CorvaneError& e) {
      return kUpdateFailed + e.Message();
    } catch (const std::exception& e) {
      return kUpdateFailed + e.what();
    } catch (...) {
      return kUpdateFailed + "an unknown error";
    }
  }
  // The files the log marks with "[Error]".
  std::size_t count = refused_.size();
  if (contentMissing_)
    for (const RUploadFile& entry : UploadQueue)
      if (entry.Send && !entry.GetContent) ++count;
  if (count == 0) return kUpdateComplete;
  return kUpdateIncomplete + std::to_string(count) +
         (count == 1 ? " file was not sent (see the lines marked [Error])"
                     : " files were not sent (see the lines marked [Error])");
}

void TStatus::DownloadFile(BytesView remoteName, Bytes& stream) {
  BusyGuard busy(busy_);
  ResetCancel();
  Begin(1, 1);
  homeUnsupported_ = false;
  std::exception_ptr error;
  try {
    ConnectClient();
    const RemoteTarget target = TargetDir(remoteName, BaseDir);
    // A refused way home is no error here, and not logged.
    homeUnsupported_ = !TryChangeDir(loginDir_.empty() ? BytesView("~") : BytesView(loginDir_));
    Pump();
    // A file of that name in another folder is not the one asked for.
    if (ReachFolder(FolderOnServer(target.targetDir), {}, false)) {
      try {
        session_->Retrieve(target.fileName, stream);
      } catch (const upload::RemoteRefusal&) {
        // Not there, or not readable: the stream stays empty.
      }
    }
  } catch (...) {
    // A server that closes the connection before the file arrived whole is an error
    // like any other: a file cut short must not replace the document.
    error = std::current_exception();
  }
  if (session_) session_->Quit();
  window_.Hide();
  if (error) std::rethrow_exception(error);
}

void TStatus::RunFollowUp(const std::function<void(const std::atomic<bool>& cancelled)>& job) {
  BusyGuard busy(busy_);
  followUpCancelled_ = false;
  job(followUpCancelled_);
}

}  // namespace corvane
