#include "upload/transfer_engine.h"

#include <exception>
#include <string>

#include "core/errors.h"
#include "core/messages.h"
#include "core/program.h"
#include "html/page_assembly.h"

namespace corvane {

namespace {
const Bytes kNoProducer = "[Error]: No filestream assigned for:\r\n";
const Bytes kRefused = "[Error]: ";
}  // namespace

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

TStatus::TStatus(TFilesArray& imagesToDelete) : ImagesToDelete(imagesToDelete) {
  ftp_.onStatus = [this](const Bytes& text) { Log(text); };
  ftp_.onWorkBegin = [this](ftp::WorkMode, std::int64_t expected) {
    window_.SetFileMax(expected);
    window_.SetFileProgress(0);
  };
  ftp_.onWork = [this](ftp::WorkMode, std::int64_t count) { window_.SetFileProgress(count); };
}

void TStatus::AddUpload(Bytes fileName, ContentProducer producer) {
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
  window_.SetFilesMax(filesMax);
  window_.ClearLog();
  window_.SetNoOfFiles(files);
  window_.Show();
  Pump();
}

void TStatus::ConnectClient() {
  ftp_.settings.host = ftpHost;
  ftp_.settings.user = UserName;
  ftp_.settings.password = Password;
  ftp_.Connect();
}

bool TStatus::TryChangeDir(BytesView dir) {
  try {
    ftp_.ChangeDir(dir);
    return true;
  } catch (const ftp::FtpRefusal&) {
    return false;
  }
}

void TStatus::GoHome() {
  if (homeUnsupported_) return;
  if (!TryChangeDir("~")) {
    Log(Msg(MsgNoHomeDir));
    homeUnsupported_ = true;
  }
}

void TStatus::RunTransfers() {
  if (UploadQueue.empty() && ImagesToDelete.empty()) return;
  BusyGuard busy(busy_);
  homeUnsupported_ = false;
  contentMissing_ = false;
  refused_.clear();
  filesSent_ = 0;
  bytesSent_ = 0;
  const int count = static_cast<int>(UploadQueue.size());
  // A Cancel from the window counts from the moment it shows, so the earlier one is
  // forgotten first.
  ftp_.ResetCancel();
  Begin(count, count - 1);

  std::exception_ptr error;
  try {
    ConnectClient();
    for (int i = 0; i < count; ++i) {
      const RUploadFile& entry = UploadQueue[static_cast<std::size_t>(i)];
      GoHome();
      const RemoteTarget target = TargetDir(entry.FileName, BaseDir);
      const Bytes where = ftpHost + "/" + target.targetDir;
      Log(Msg(MsgChangingDir) + where);
      Pump();
      if (!TryChangeDir(target.targetDir)) {
        if (homeUnsupported_) {
          Log(Msg(MsgNoNewDir));
        } else {
          Log(Msg(MsgCreatingDir) + where);
          ftp_.MakeDir(target.targetDir);
          ftp_.ChangeDir(target.targetDir);
        }
      }
      Log(Msg(MsgUploading) + entry.Description + " to " + where + "/" + target.fileName);
      if (entry.Send) {
        if (entry.GetContent) {
          Bytes stream;
          OnOwner([&] { entry.GetContent(stream); });
          try {
            ftp_.Store(target.fileName, stream);
            ++filesSent_;
            bytesSent_ += static_cast<std::int64_t>(stream.size());
          } catch (const ftp::FtpRefusal& refusal) {
            // The file is not on the server: say so, and let the caller know.
            Log(kRefused + refusal.Message());
            refused_.push_back(entry.FileName);
          }
        } else {
          Log(kNoProducer + entry.FileName);
          contentMissing_ = true;
        }
      }
      window_.SetFilesProgress(i);
      Pump();
    }

    if (!ImagesToDelete.empty())
      Log(Msg(MsgDeleting) + std::to_string(ImagesToDelete.size()) + " " + Msg(MsgOldImages));
    for (const Bytes& name : ImagesToDelete) {
      GoHome();
      // Entries made as ImageDir + "/" + file name go where the picture was uploaded.
      const Bytes remote = name.find('\\') == Bytes::npos ? GetFtpName(name) : name;
      const RemoteTarget target = TargetDir(remote, BaseDir);
      const Bytes where = ftpHost + "/" + target.targetDir;
      Log(Msg(MsgChangingDir) + where);
      Pump();
      if (!TryChangeDir(target.targetDir)) Log(Msg(MsgCannotChangeDir));
      Log(Msg(MsgDeleting) + where + "/" + target.fileName);
      try {
        ftp_.Delete(target.fileName);
      } catch (const ftp::FtpRefusal&) {
        Log(Msg(MsgCannotDelete));
      }
      window_.SetFilesProgress(window_.FilesProgress() + 1);
      Pump();
    }
    ImagesToDelete.clear();
  } catch (...) {
    error = std::current_exception();
  }
  ftp_.Quit();
  // The window stays open to show what went wrong with a file.
  bool hide = false;
  if (HideStatus) {
    try {
      OnOwner([&] { hide = HideStatus(); });
    } catch (...) {
      // The window stays as it is.
    }
  }
  if (hide && !contentMissing_ && refused_.empty()) window_.Hide();
  if (error) std::rethrow_exception(error);
}

void TStatus::DownloadFile(BytesView remoteName, Bytes& stream) {
  BusyGuard busy(busy_);
  ftp_.ResetCancel();
  Begin(1, 1);
  std::exception_ptr error;
  try {
    ConnectClient();
    const RemoteTarget target = TargetDir(remoteName, BaseDir);
    TryChangeDir("~");
    Pump();
    TryChangeDir(target.targetDir);
    try {
      ftp_.Retrieve(target.fileName, stream);
    } catch (const ftp::FtpRefusal&) {
      // Not there, or not readable: the stream stays empty.
    }
  } catch (...) {
    // A server that closes the connection before the file arrived whole is an error
    // like any other: a file cut short must not replace the document.
    error = std::current_exception();
  }
  ftp_.Quit();
  window_.Hide();
  if (error) std::rethrow_exception(error);
}

}  // namespace corvane
