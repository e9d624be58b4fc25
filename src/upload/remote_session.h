// What the transfer engine needs of a connection to the site's server, whatever protocol
// carries it (FTP, SFTP): change into and create folders, store, fetch and delete files,
// rename files, the folder of the login, server text made safe to show, quit and cancel. Every operation
// throws FtpRefusal when the server declines, another FtpError when the connection fails,
// times out or is cancelled.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>
#include <string>

#include "core/bytes.h"
#include "upload/ftp_errors.h"

namespace corvane::ftp {

// The regular files of a folder with their sizes in bytes (-1 where the server gives none).
// A name that is not there is not in the folder, as far as the server says.
using FileSizes = std::map<Bytes, std::int64_t>;

class RemoteSession {
 public:
  virtual ~RemoteSession() = default;

  virtual void Connect() = 0;
  virtual bool Connected() const = 0;
  virtual void ChangeDir(BytesView dir) = 0;
  virtual void MakeDir(BytesView dir) = 0;
  virtual void Store(BytesView name, BytesView data) = 0;
  virtual void Retrieve(BytesView name, Bytes& data) = 0;
  virtual void Delete(BytesView name) = 0;
  // Gives the file `from` the name `to` in the same folder, replacing a file of that name.
  virtual void Rename(BytesView from, BytesView to) = 0;
  // The files of the current folder and their sizes. `names` are the files the caller asks
  // about: a server that gives no listing is asked for each of them alone.
  virtual FileSizes ListFiles(const std::vector<Bytes>& names) = 0;
  // The current folder, empty when the server names none.
  virtual Bytes CurrentDir() = 0;
  virtual Bytes Shown(BytesView serverText) const = 0;
  // Never throws.
  virtual void Quit() = 0;
  // Any thread may call Cancel; it holds until ResetCancel.
  virtual void Cancel() = 0;
  virtual void ResetCancel() = 0;
  virtual bool CancelRequested() const = 0;
};

// The log line after a server that does not rename over a file had the old file deleted
// right before the new one took its name: how long the name was missing on the server.
inline Bytes MissingFor(BytesView name, std::chrono::steady_clock::duration gap) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(gap).count();
  return Bytes(name) + " was missing on the server for " + std::to_string(ms) +
         " ms, between deleting the old file and renaming the new one";
}

}  // namespace corvane::ftp
