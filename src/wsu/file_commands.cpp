// The document commands and the safe save.
#include "wsu/file_commands.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

#include "core/allocator.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/program.h"
#include "wsu/file_reading.h"
#include "wsu/wsu_file.h"

namespace corvane {

namespace {

std::error_code LastError() {
  return {errno, std::generic_category()};
}

std::string FolderOf(const std::string& path) {
  const std::string folder = std::filesystem::path(path).parent_path().string();
  return folder.empty() ? "." : folder;
}

// Writes `data` into a new temporary file next to `target`, flushed and closed. Returns its
// path; on failure the temporary file is gone and `step` says what failed. With `mode` the
// file takes that mode before any byte is in it (on a file system without modes it stays as
// it is made).
std::error_code WriteTempFile(FileOps& ops, const std::string& target, BytesView data,
                              std::string& tempPath, std::string& step,
                              std::optional<mode_t> mode = std::nullopt) {
  int fd = -1;
  if (auto ec = ops.CreateTemp(target, tempPath, fd)) {
    step = "creating a temporary file";
    return ec;
  }
  if (mode) ::fchmod(fd, *mode);
  std::error_code ec = ops.Write(fd, data);
  if (ec) step = "writing " + tempPath;
  if (!ec && (ec = ops.Sync(fd))) step = "flushing " + tempPath;
  const std::error_code closed = ops.Close(fd);
  if (!ec && (ec = closed)) step = "closing " + tempPath;
  if (ec) ops.Remove(tempPath);
  return ec;
}

// The temporary names of a save: the target's name, ".tmp-", the saving process's id, "-" and
// a number. Another save of the same document knows them by that form.
std::string TempNameFor(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  return target + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(counter++);
}

// The process id in `name` when it is one of our temporary names for `target`'s file name.
std::optional<pid_t> TempNameProcess(const std::string& name, const std::string& targetName) {
  const std::string prefix = targetName + ".tmp-";
  if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix) != 0)
    return std::nullopt;
  const std::string rest = name.substr(prefix.size());
  const std::size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string::npos || dash > 9 || dash + 1 == rest.size())
    return std::nullopt;
  for (std::size_t i = 0; i < rest.size(); ++i)
    if (i != dash && (rest[i] < '0' || rest[i] > '9')) return std::nullopt;
  return static_cast<pid_t>(std::stol(rest.substr(0, dash)));
}

// Temporary files that an interrupted save of `path` (or of its .bak copy) left beside it:
// only names of our own form, only regular files, and only when the process that made them
// is gone.
void RemoveLeftTemporaries(FileOps& ops, const std::string& path) {
  const std::filesystem::path target(path);
  const std::string name = target.filename().string();
  std::error_code ec;
  std::filesystem::directory_iterator it(FolderOf(path), ec);
  for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string entry = it->path().filename().string();
    std::optional<pid_t> pid = TempNameProcess(entry, name);
    if (!pid) pid = TempNameProcess(entry, name + ".bak");
    if (!pid || *pid <= 0 || *pid == ::getpid()) continue;
    if (::kill(*pid, 0) == 0 || errno != ESRCH) continue;  // its process still runs
    std::error_code typeError;
    if (!it->is_regular_file(typeError) || it->is_symlink(typeError)) continue;
    ops.Remove(it->path().string());
  }
}

// The previous version becomes the .bak copy while it keeps its own name: a second name
// where the file system has them, a flushed copy otherwise, made under a temporary name and
// then renamed over the old .bak copy, so that a whole .bak copy exists at every moment. A
// copy that cannot be made is skipped; the save goes on without a new one.
void KeepBackup(FileOps& ops, const std::string& path) {
  const std::string bak = path + ".bak";
  std::string temp = TempNameFor(bak);
  if (ops.Link(path, temp)) {
    temp.clear();
    Bytes old;
    if (ops.ReadAll(path, old)) return;
    // The copy is as private as the version it keeps.
    struct stat st;
    std::optional<mode_t> mode;
    if (::stat(path.c_str(), &st) == 0) mode = st.st_mode & 07777;
    std::string step;
    if (WriteTempFile(ops, bak, old, temp, step, mode)) return;
  }
  // A rename between two names of one file (the .bak copy already is the document, as a save
  // stopped between its renames leaves it) changes nothing and leaves the temporary name.
  if (ops.Rename(temp, bak) || ops.Exists(temp)) ops.Remove(temp);
}

}  // namespace

// ---- The real file system ------------------------------------------------------------------

Bytes ReadWholeFile(const std::string& path) {
  Bytes data;
  FileOps ops;
  if (const auto ec = ops.ReadAll(path, data))
    throw CorvaneError("Cannot open file " + path, ec.message());
  return data;
}

std::error_code FileOps::ReadAll(const std::string& path, Bytes& data) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return LastError();
  data.clear();
  // Room for the whole file at once (a file that grows meanwhile is read to its end all the
  // same): a large document is not copied again and again as the string grows, and its
  // memory is written once, by the copy from a small buffer that stays in the cache.
  struct stat st;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    const auto size = static_cast<std::size_t>(st.st_size);
    if (Bytes spare = TakeSpareBuffer(size); spare.capacity() >= size) {
      data = std::move(spare);  // in use before: bringing its pages in again only walks them
    } else {
      data.reserve(size);
      PopulateForWriting(data.data(), size);
    }
  }
  const std::size_t kChunk = 256 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kChunk]);
  for (;;) {
    const ssize_t n = ::read(fd, buffer.get(), kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const auto ec = LastError();
      ::close(fd);
      data.clear();
      return ec;
    }
    if (n == 0) break;
    data.append(buffer.get(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return {};
}

bool FileOps::Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

std::error_code FileOps::CreateTemp(const std::string& target, std::string& tempPath, int& fd) {
  // The new file takes the permissions of the one it replaces.
  struct stat st;
  const bool replacing = ::stat(target.c_str(), &st) == 0;
  for (int attempt = 0; attempt < 100; ++attempt) {
    tempPath = TempNameFor(target);
    fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      if (replacing) ::fchmod(fd, st.st_mode & 07777);
      return {};
    }
    if (errno != EEXIST) return LastError();
  }
  return std::make_error_code(std::errc::file_exists);
}

std::error_code FileOps::Write(int fd, BytesView data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastError();
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::error_code FileOps::Sync(int fd) {
  return ::fsync(fd) == 0 ? std::error_code{} : LastError();
}

std::error_code FileOps::Close(int fd) {
  return ::close(fd) == 0 ? std::error_code{} : LastError();
}

std::error_code FileOps::Remove(const std::string& path) {
  return ::unlink(path.c_str()) == 0 ? std::error_code{} : LastError();
}

std::error_code FileOps::Link(const std::string& from, const std::string& to) {
  return ::link(from.c_str(), to.c_str()) == 0 ? std::error_code{} : LastError();
}

std::error_code FileOps::Rename(const std::string& from, const std::string& to) {
  return ::rename(from.c_str(), to.c_str()) == 0 ? std::error_code{} : LastError();
}

std::error_code FileOps::SyncDir(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return LastError();
  const std::error_code ec = ::fsync(fd) == 0 ? std::error_code{} : LastError();
  ::close(fd);
  return ec;
}

void SaveFileSafely(FileOps& ops, const std::string& path, BytesView data, NewFile newFile) {
  const std::string message = "Cannot create file " + path;
  RemoveLeftTemporaries(ops, path);
  // A file that replaces another takes its mode (CreateTemp); a new one that holds a
  // password is for its owner's eyes only.
  struct stat st;
  std::optional<mode_t> mode;
  if (newFile == NewFile::Private && ::stat(path.c_str(), &st) != 0) mode = 0600;
  std::string temp, step;
  if (auto ec = WriteTempFile(ops, path, data, temp, step, mode))
    throw CorvaneError(message, step + ": " + ec.message());
  if (ops.Exists(path)) KeepBackup(ops, path);
  if (auto ec = ops.Rename(temp, path)) {
    ops.Remove(temp);
    throw CorvaneError(message, "renaming " + temp + ": " + ec.message());
  }
  // The new version is in place; a folder that cannot be flushed changes nothing now.
  ops.SyncDir(FolderOf(path));
}

NewFile NewFileFor(const SiteDocument& doc) {
  for (Field f : {Field::PassWord, Field::ProxyPass, Field::EditPass, Field::EditorPassword})
    if (!doc.Text(f).empty()) return NewFile::Private;
  return NewFile::Shared;
}

// ---- The commands --------------------------------------------------------------------------

FileCommands::FileCommands(SiteDocument& doc, std::shared_ptr<FileOps> ops)
    : doc_(doc),
      ops_(ops ? std::move(ops) : std::make_shared<FileOps>()),
      caption_(" Corvane " + VersionText()) {
  doc_.closeQuery = [this](Sender sender) { return FormCloseQuery(sender); };
}

FileCommands::~FileCommands() {
  doc_.closeQuery = nullptr;
}

void FileCommands::SetCaption(std::string caption) {
  caption_ = std::move(caption);
  if (onCaptionChanged) onCaptionChanged(caption_);
}

bool FileCommands::OpenFileExecute(Sender sender, const std::string& selectedEntry) {
  if (sender == Sender::SelOk) return OpenPath(sender, ProgramDir() + "/" + selectedEntry + ".wsu");
  const auto chosen = doc_.Ui().ChooseFile(FileDialog::OpenDocument);
  if (!chosen) return false;
  return OpenPath(sender, *chosen);
}

bool FileCommands::OpenPath(Sender sender, const std::string& path) {
  UserInterface& ui = doc_.Ui();
  // The file is read whole, and into a document of its own, before anything happens to the
  // open document: only a file that reads whole replaces it, and only then is the person
  // asked about the changes of the open one. Otherwise it stays exactly as it was.
  Bytes data;
  if (auto ec = ops_->ReadAll(path, data)) {
    ui.ReportError("Cannot open file " + path, ec.message());
    return false;
  }
  const std::optional<FileIdentity> identity = IdentityOf(path, data);
  return OpenData(sender, path, path, std::move(data), identity, false);
}

bool FileCommands::OpenRecovered(const std::string& documentPath, const std::string& copyFile,
                                 Bytes data) {
  // The copy was made from the file as it is on disk now (it is newer than the file), so
  // saving it replaces that file without the question about changes made elsewhere.
  std::optional<FileIdentity> identity;
  Bytes onDisk;
  if (!documentPath.empty() && !ops_->ReadAll(documentPath, onDisk))
    identity = IdentityOf(documentPath, onDisk);
  if (!OpenData(Sender::Unknown, documentPath, copyFile, std::move(data), identity, true))
    return false;
  std::lock_guard lock(doc_.PreviewLock());
  doc_.DocumentModified = true;  // the person's changes are not saved yet
  return true;
}

bool FileCommands::OpenData(Sender sender, const std::string& path, const std::string& shownName,
                            Bytes data, const std::optional<FileIdentity>& identity,
                            bool recovered) {
  UserInterface& ui = doc_.Ui();
  // Read once, into a document of its own that starts from what emptying this one keeps:
  // when it reads whole, this document takes the reading over.
  std::optional<FileReading> reading;
  reading.emplace(UnscrambleFile(std::move(data)), &doc_);
  if (const auto& problem = reading->Problem()) {
    if (problem->message == Msg(MsgVersionNotSupported))
      ui.ReportError("Cannot open file " + shownName + "\r\n" + problem->message, problem->detail);
    else
      ui.ReportError("Cannot open file " + shownName +
                         "\r\nIt is not a Web Site Update document, or it is damaged.",
                     problem->message + ": " + problem->detail);
    return false;
  }

  // A document another window holds: the person decides, before the save question.
  if (LockDocuments && !ReadOnlyDevice && !path.empty() && lock_.Document() != path) {
    if (const auto holder = LiveLockHolder(path)) {
      const Bytes text = std::filesystem::path(path).filename().string() + "\r\n" +
                         Msg(MsgDocumentInUse) + " " + DescribeHolder(*holder);
      if (ui.Ask(text, Buttons::YesCancel, MessageKind::Warning) != Answer::Yes) return false;
    }
  }

  std::unique_lock lock(doc_.PreviewLock());
  if (!doc_.ClearAll(sender)) return false;
  doc_.DocumentPath = path;
  doc_.TakeContentsOf(reading->Document());
  reading.reset();
  fileRead_ = identity;
  FollowLock();

  const std::string name =
      std::filesystem::path(path.empty() ? shownName : path).filename().string();
  SetCaption(" Corvane " + VersionText() + " - " +
             name.substr(0, name.size() < 4 ? 0 : name.size() - 4));
  doc_.SpinEdit1Change();
  // A freshly opened document counts as unchanged and its page as not yet generated.
  doc_.BrowserNeedsStart = true;
  doc_.OnContentChanged();
  doc_.DocumentModified = false;
  doc_.RememberedOpenPassword.clear();
  lock.unlock();

  // The synchronisation's conditions hold at the moment the password prompt appears.
  // Restored unsaved changes are never replaced by the server's copy.
  const bool synchronise = !recovered && !doc_.RetrievalRunning && doc_.Flag(Field::AutoSync) &&
                           (!doc_.Flag(Field::AutoROM) || ReadOnlyDevice) &&
                           !ui.HeldKeys().ShiftOrCtrl();
  bool open = true;
  if (!doc_.Text(Field::EditorPassword).empty() && askEditorPassword) {
    if (askEditorPassword()) {
      doc_.EditorLocked = false;
    } else {
      std::lock_guard again(doc_.PreviewLock());
      doc_.ClearAll(Sender::Unknown);
      open = false;
    }
  }
  // Cancelling the prompt empties the document, which unticks AutoSync.
  if (synchronise && !doc_.EditorLocked && doc_.Flag(Field::AutoSync)) {
    doc_.RememberedOpenPassword = doc_.Text(Field::EditorPassword);
    if (runAutoRetrieval) runAutoRetrieval();
  }
  return open;
}

bool FileCommands::WriteDocument() {
  try {
    std::lock_guard lock(doc_.PreviewLock());
    const Bytes data = MakeFile(doc_);
    SaveFileSafely(*ops_, doc_.DocumentPath, data, NewFileFor(doc_));
    fileRead_ = IdentityOf(doc_.DocumentPath, data);
  } catch (const CorvaneError& e) {
    doc_.Ui().ReportError(e.Message(), e.Detail());
    return false;
  }
  doc_.DocumentModified = false;
  FollowLock();  // saved under another name, the lock moves with it
  return true;
}

void FileCommands::FollowLock() {
  const std::string& path = doc_.DocumentPath;
  if (!LockDocuments || ReadOnlyDevice || path.empty()) {
    lock_.Release();
    return;
  }
  if (lock_.Document() == path) return;
  lock_.Release();
  if (!LiveLockHolder(path)) lock_.Acquire(path);  // opened anyway: the other window's stays
}

bool FileCommands::SaveFileExecute() {
  if (doc_.DocumentPath.empty()) return SaveAsExecute();
  if (ChangedOnDisk() &&
      doc_.Ui().Ask(Msg(MsgChangedOnDisk), Buttons::YesNo, MessageKind::Warning) != Answer::Yes)
    return false;
  return WriteDocument();
}

bool FileCommands::ChangedOnDisk() const {
  if (doc_.DocumentPath.empty() || !fileRead_) return false;
  Bytes onDisk;
  if (ops_->ReadAll(doc_.DocumentPath, onDisk)) return false;  // gone: nothing to replace
  const auto now = IdentityOf(doc_.DocumentPath, onDisk);
  return now && *now != *fileRead_;
}

bool FileCommands::SaveAsExecute() {
  const auto chosen = doc_.Ui().ChooseFile(FileDialog::SaveDocument);
  if (!chosen) return false;
  doc_.DocumentPath = *chosen;
  return WriteDocument();
}

bool FileCommands::MakeNewExecute() {
  std::lock_guard lock(doc_.PreviewLock());
  if (!doc_.ClearAll(Sender::NewCommand)) return false;
  doc_.SettingsLocked = false;
  // Emptying changed fields, but a new document holds no work yet: closing it at once asks
  // nothing.
  doc_.DocumentModified = false;
  return true;
}

bool FileCommands::FormCloseQuery(Sender sender) {
  // The document is closed or replaced: it is no longer open here.
  const bool proceed = AskCloseQuery(sender);
  if (proceed) lock_.Release();
  return proceed;
}

bool FileCommands::AskCloseQuery(Sender sender) {
  if (sender == Sender::RetBack) return true;  // the retrieval replaces without asking
  UserInterface& ui = doc_.Ui();
  ui.StopPreviewBrowser();
  // A document with changes is always asked about, also one never saved: Yes then asks for
  // a name, and cancelling that dialog keeps the document.
  if (!doc_.DocumentModified) return true;
  switch (ui.Ask(Msg(MsgSaveOrUpload), Buttons::YesNoCancel, MessageKind::Confirmation)) {
    case Answer::Yes:
      if (doc_.RetrievalRunning || doc_.Flag(Field::DontSaveNow)) {
        // Nothing is saved locally; the site update publishes the changes.
        if (!runSiteUpdate) return false;
        runSiteUpdate();
        return true;
      }
      // A save that failed must not let the changes be dropped.
      if (!SaveFileExecute()) return false;
      doc_.DocumentPath.clear();
      return true;
    case Answer::No: doc_.DocumentPath.clear(); return true;
    default: return false;
  }
}

FileCommands::UpdateSave FileCommands::SaveUpdateResults(const UpdateResults& results,
                                                         std::string& message) {
  const std::string path = doc_.DocumentPath;
  Bytes onDisk;
  const std::error_code readError = path.empty() ? std::error_code() : ops_->ReadAll(path, onDisk);
  const std::optional<FileIdentity> now = readError ? std::nullopt : IdentityOf(path, onDisk);
  if (path.empty() || !fileRead_ || (now && *now == *fileRead_))
    return SaveFileExecute() ? UpdateSave::Saved : UpdateSave::NotSaved;

  // Written elsewhere since: that file is the person's newer work.
  if (!now) {
    message = path + " changed on disk while the site was updated and cannot be read (" +
              (readError ? readError.message() : std::string("gone")) + "); nothing was saved";
    return UpdateSave::NotSaved;
  }
  const StreamReader file = UnscrambleFile(std::move(onDisk));
  if (const auto problem = CheckFileReads(file)) {
    message = path + " changed on disk while the site was updated and does not read whole (" +
              problem->message + (problem->detail.empty() ? "" : ", " + problem->detail) +
              "); it is kept as it is and nothing was saved";
    return UpdateSave::NotSaved;
  }
  SilentUserInterface quiet;
  SiteDocument newer(quiet);
  newer.ClearAll(Sender::OpenCommand);
  try {
    ParseUnscrambled(newer, file);
  } catch (const CorvaneError& e) {
    message = path + " changed on disk while the site was updated and does not read whole (" +
              e.FullText() + "); it is kept as it is and nothing was saved";
    return UpdateSave::NotSaved;
  }
  if (ApplyUpdateResults(newer, results) == 0) {
    message = path + " changed on disk while the site was updated; it is kept as it is";
    return UpdateSave::NewerKept;
  }
  try {
    const Bytes data = MakeFile(newer);
    // The last look before writing: a file changed once more is left alone.
    Bytes again;
    if (ops_->ReadAll(path, again) || IdentityOf(path, again) != now) {
      message = path +
                " changed on disk again while the site update was saved into it; it is "
                "kept as it is and nothing was saved";
      return UpdateSave::NotSaved;
    }
    // The open document is not what the file now holds: the file stays one changed elsewhere.
    SaveFileSafely(*ops_, path, data, NewFileFor(newer));
  } catch (const CorvaneError& e) {
    message = e.FullText();
    return UpdateSave::NotSaved;
  }
  message = path +
            " changed on disk while the site was updated; the update's results were "
            "saved into the changed file";
  return UpdateSave::SavedIntoNewer;
}

bool FileCommands::SaveFileUpdate() const {
  return doc_.DocumentModified && !doc_.Flag(Field::DontSaveNow);
}

}  // namespace corvane
