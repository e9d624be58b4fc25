// An FTP client on Boost.Asio: one control connection, passive (EPSV, then PASV) or active
// (EPRT, then PORT) data connections, FTP over TLS (AUTH TLS, PBSZ 0, PROT P), the proxy
// login conventions of ftp_login.h, time limits on connecting and on every wait, and
// cancelling from any thread. The server's certificate is trusted as tls_trust.h says.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/bytes.h"
#include "core/user_interface.h"
#include "upload/ftp_login.h"
#include "upload/ftp_reply.h"
#include "upload/remote_errors.h"
#include "upload/remote_session.h"

namespace corvane::upload {

// An FTP client for the host as it is written.
std::unique_ptr<RemoteSession> OpenFtpSession(const SessionSettings& settings,
                                              const SessionEvents& events);

// The preliminary replies (1xx) taken for one command before the server counts as broken.
inline constexpr int kMaxPreliminaryReplies = 4;

class FtpClient : public RemoteSession {
 public:
  FtpClient();
  ~FtpClient() override;
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;

  // Connects to the server (or the proxy), reads the greeting, logs in and selects binary
  // transfers. Throws RemoteError (RemoteRefusal when a login command is refused); an empty host
  // is an error before anything is sent.
  void Connect() override;
  bool Connected() const override;

  // Each throws RemoteRefusal when the server declines, another RemoteError when the connection
  // fails, and CorvaneError for a name that would break the command line.
  void ChangeDir(BytesView dir) override;  // CWD: 200 or 250
  bool ChangeToParent() override;          // CDUP: 200 or 250
  void MakeDir(BytesView dir) override;    // MKD: 257
  void Store(BytesView name, BytesView data) override;
  // Appends the file's bytes, only once they arrived whole: asks SIZE first where the
  // server offers it, refuses a file larger than settings.maxDownload, and throws RemoteError
  // when the bytes received differ from SIZE or from the size announced in the reply to
  // RETR.
  void Retrieve(BytesView name, Bytes& data) override;
  void Delete(BytesView name) override;  // DELE: 250
  // RNFR (350) and RNTO (250). A server that will not rename onto an existing file gets
  // that file deleted and the rename again.
  void Rename(BytesView from, BytesView to) override;
  // MLSD where FEAT offers MLST, else LIST in the Unix or DOS form, else SIZE for each name
  // (a file whose SIZE is refused counts as not there).
  FileSizes ListFiles(const std::vector<Bytes>& names) override;
  // PWD: the current folder, empty when the server refuses or its reply names none.
  Bytes CurrentDir() override;
  // Sends one command and returns its (final) reply, whatever the code.
  FtpReply Command(BytesView line);

  // Server text as it may appear in a message or the log: the passwords of the settings
  // (FTP and proxy) replaced by "***", control characters made visible (the line breaks
  // between a reply's lines stay).
  Bytes Shown(BytesView serverText) const override;

  // QUIT when connected, then closes. Never throws.
  void Quit() override;

  // Ends the running operation with RemoteCancelled as soon as possible. Any thread may call
  // it; it holds until ResetCancel (which a job calls when it starts).
  void Cancel() override { cancelled_ = true; }
  void ResetCancel() override { cancelled_ = false; }
  bool CancelRequested() const override { return cancelled_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace corvane::upload
