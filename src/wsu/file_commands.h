// The document commands: Open (from the Open dialog or the selection panel), Save with its
// .bak copy, Save As, New, and the close query that runs before the window closes and before
// any command replaces the document.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "core/bytes.h"
#include "document/site_document.h"
#include "wsu/document_lock.h"
#include "wsu/update_results.h"

namespace corvane {

// The file-system steps of reading and saving a document, one call each, so that a test can
// make any one of them fail. Every step reports failure through its error code.
class FileOps {
 public:
  virtual ~FileOps() = default;
  virtual std::error_code ReadAll(const std::string& path, Bytes& data);
  virtual bool Exists(const std::string& path);
  // Creates a new, empty file next to `target` and opens it for writing; `tempPath` names it.
  virtual std::error_code CreateTemp(const std::string& target, std::string& tempPath, int& fd);
  virtual std::error_code Write(int fd, BytesView data);
  virtual std::error_code Sync(int fd);
  virtual std::error_code Close(int fd);
  virtual std::error_code Remove(const std::string& path);
  // A second name for an existing file.
  virtual std::error_code Link(const std::string& from, const std::string& to);
  // Replaces `to` atomically.
  virtual std::error_code Rename(const std::string& from, const std::string& to);
  virtual std::error_code SyncDir(const std::string& dir);
};

// How a save that makes a new file sets its mode: as the umask gives it, or readable by its
// owner only (0600), for a document that holds a password. A file that replaces another
// takes the mode of the one it replaces, and the .bak copy keeps the old version's mode.
enum class NewFile { Shared, Private };
// Private when the document holds any password: of the FTP account, the proxy, the
// settings or the editor.
NewFile NewFileFor(const SiteDocument& doc);

// Writes `data` to `path`, keeping the previous version as `path` + ".bak". The new bytes go
// to a temporary file in the same folder and are flushed before the old file becomes the
// .bak copy and the new one takes its name, so a failure at any step leaves the previous
// version under its own name. Throws CorvaneError "Cannot create file <path>" when the new
// version could not be put in place; a .bak copy that cannot be made is skipped.
void SaveFileSafely(FileOps& ops, const std::string& path, BytesView data,
                    NewFile newFile = NewFile::Shared);

// The whole file; throws CorvaneError "Cannot open file <path>" with the system's reason.
Bytes ReadWholeFile(const std::string& path);

class FileCommands {
 public:
  // Installs the close query on the document; `ops` defaults to the real file system.
  explicit FileCommands(SiteDocument& doc, std::shared_ptr<FileOps> ops = nullptr);
  ~FileCommands();
  FileCommands(const FileCommands&) = delete;
  FileCommands& operator=(const FileCommands&) = delete;

  // Set by the start-up: the program runs from a read-only medium.
  bool ReadOnlyDevice = false;
  // Set by the desktop program: a document open here is marked by a lock file beside it
  // (wsu/document_lock.h), and opening a document another window holds asks first. Never on
  // a read-only medium.
  bool LockDocuments = false;

  // Hooks the site update and the editor-password prompt provide.
  // "Yes" in the save question when saving is not possible (retrieval, DontSaveNow).
  std::function<void()> runSiteUpdate;
  // The backup retrieval in its automatic form, after an open.
  std::function<void()> runAutoRetrieval;
  // The editor-password prompt; true when the password was given. Without a hook a
  // document with an editor password stays locked.
  std::function<bool()> askEditorPassword;
  // The window caption changed.
  std::function<void(const std::string&)> onCaptionChanged;

  // Open. With Sender::SelOk the document is `selectedEntry` + ".wsu" in ProgramDir;
  // otherwise the Open dialog asks. Returns whether a document was read.
  bool OpenFileExecute(Sender sender, const std::string& selectedEntry = {});
  // Opens a given file (after the clearing); the common part of both ways to open.
  bool OpenPath(Sender sender, const std::string& path);
  // Opens the bytes of a recovery copy as the document at `documentPath` ("" for one
  // without a file), with its unsaved changes: modified, bound to that path, never
  // synchronised with the server. `copyFile` names the copy in error messages.
  bool OpenRecovered(const std::string& documentPath, const std::string& copyFile, Bytes data);
  // Save: to DocumentPath, or Save As for a document without one. Returns whether saved.
  // A file written elsewhere since it was read or saved here is not replaced silently: the
  // person is asked first, and No saves nothing.
  bool SaveFileExecute();
  // The file at DocumentPath is there and is no longer the one read or saved here.
  bool ChangedOnDisk() const;
  bool SaveAsExecute();
  // New: an empty, unlocked document. False when the person cancelled the save question.
  bool MakeNewExecute();
  // Whether the caller may go on replacing or closing the document.
  bool FormCloseQuery(Sender sender);
  // Save is enabled while the document is modified and quick saving is allowed.
  bool SaveFileUpdate() const;

  // After a site update: saves what it changed. While the file on disk is still the one read
  // or saved here, the document is saved as Save does. When it was written elsewhere since
  // (another window's Save, corvane-cli import), that newer file is read, only the update's
  // own results are applied to it and it is saved in its place; when it cannot be read whole,
  // or changes again meanwhile, nothing is saved and it stays as it is (`message` says why).
  enum class UpdateSave { Saved, SavedIntoNewer, NewerKept, NotSaved };
  UpdateSave SaveUpdateResults(const UpdateResults& results, std::string& message);
  // What the file was when it was read or saved here; nothing for a document of no file.
  const std::optional<FileIdentity>& FileRead() const { return fileRead_; }

  const std::string& Caption() const { return caption_; }
  // The document this window holds the lock of; empty when none.
  const std::string& LockedDocument() const { return lock_.Document(); }

 private:
  bool OpenData(Sender sender, const std::string& path, const std::string& shownName, Bytes data,
                const std::optional<FileIdentity>& identity, bool recovered);
  bool WriteDocument();
  bool AskCloseQuery(Sender sender);
  // The lock follows DocumentPath: released when the document belongs to no file or to
  // another one, taken for the file unless another window holds it.
  void FollowLock();
  void SetCaption(std::string caption);

  SiteDocument& doc_;
  std::shared_ptr<FileOps> ops_;
  std::string caption_;
  DocumentLock lock_;
  std::optional<FileIdentity> fileRead_;
};

}  // namespace corvane
