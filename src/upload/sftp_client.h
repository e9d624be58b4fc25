// An SFTP client on libssh with the operations of the FTP client: the site's server when
// FtpHost is written "sftp://host". Password login, or a key from the running ssh-agent or
// ~/.ssh when the password is empty. The server's host key must be known in
// ~/.ssh/known_hosts or in the program's own known-hosts file, or be trusted by the person;
// a key that differs from the one known is refused. Every wait has a time limit and any
// thread may cancel: a watchdog closes the connection under a blocked operation.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "core/bytes.h"
#include "core/user_interface.h"
#include "upload/remote_session.h"

namespace corvane::upload {

// "sftp://host" (any case, a trailing "/" allowed): true, with the host.
bool IsSftpHost(BytesView ftpHost, Bytes* host = nullptr);
// The port of an SFTP connection: FtpPort, except that the FTP port 21 (or none) means 22.
int SftpPort(int ftpPort);

// An SFTP client for a host written "sftp://host": the bare host, SftpPort of the port, a
// proxy of the FTP options refused when connecting. Null for any other host.
std::unique_ptr<RemoteSession> OpenSftpSession(const SessionSettings& settings,
                                               const SessionEvents& events);

// The known-hosts files: the person's (~/.ssh/known_hosts, read only) and the program's
// own in the preferences folder ($XDG_CONFIG_HOME/Corvane/known_hosts), where "Always
// trust" writes.
std::string UserKnownHostsPath();
std::string ProgramKnownHostsPath();

class SftpClient : public RemoteSession {
 public:
  SftpClient();
  ~SftpClient() override;
  SftpClient(const SftpClient&) = delete;
  SftpClient& operator=(const SftpClient&) = delete;

  // settings.host is the bare host name, settings.port the SSH port; settings.sftp names
  // the known-hosts files. events.askTrust is asked about a host key that is not known.

  void Connect() override;
  bool Connected() const override;
  // "~" is the folder of the login; other names are taken from the current folder.
  void ChangeDir(BytesView dir) override;
  // ".." from the current folder.
  bool ChangeToParent() override;
  void MakeDir(BytesView dir) override;
  void Store(BytesView name, BytesView data) override;
  // Refuses a file larger than settings.maxDownload, and one whose bytes differ in number
  // from the size the server gave.
  void Retrieve(BytesView name, Bytes& data) override;
  void Delete(BytesView name) override;
  // A server of the protocol's version 3 (OpenSSH's) does not rename onto an existing
  // file: that file is removed and the rename made again.
  void Rename(BytesView from, BytesView to) override;
  // A read of the current folder.
  FileSizes ListFiles(const std::vector<Bytes>& names) override;
  Bytes CurrentDir() override;
  Bytes Shown(BytesView serverText) const override;
  void Quit() override;
  void Cancel() override;
  void ResetCancel() override { cancelled_ = false; }
  bool CancelRequested() const override { return cancelled_; }

  // The fingerprint of the server's host key after Connect ("SHA256:..."), for the log.
  const std::string& Fingerprint() const { return fingerprint_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> cancelled_{false};
  std::string fingerprint_;
};

}  // namespace corvane::upload
