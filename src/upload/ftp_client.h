// An FTP client on Boost.Asio: one control connection, passive (EPSV, then PASV) or active
// (EPRT, then PORT) data connections, FTP over TLS (AUTH TLS, PBSZ 0, PROT P), the proxy
// login conventions of ftp_login.h, time limits on connecting and on every wait, and
// cancelling from any thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/bytes.h"
#include "core/user_interface.h"
#include "upload/ftp_errors.h"
#include "upload/ftp_login.h"
#include "upload/ftp_reply.h"
#include "upload/remote_session.h"

namespace corvane::ftp {

struct FtpSettings {
  Bytes host;
  int port = 21;
  Bytes user, password;
  bool passive = false;
  ProxyKind proxyKind = ProxyKind::fpcmNone;
  Bytes proxyHost;
  int proxyPort = 0;
  Bytes proxyUser, proxyPassword;
  // Connecting (resolving, the TCP connection, a proxy tunnel) must finish within this.
  std::chrono::milliseconds connectTimeout{10000};
  // A server that sends or takes nothing for this long has stopped answering; a reply
  // must also be complete within this time from its command, however slowly it trickles.
  std::chrono::milliseconds idleTimeout{60000};
  // The largest file Retrieve takes; a larger one is refused before and during the
  // transfer.
  std::int64_t maxDownload = std::int64_t{256} << 20;
  // FTP over TLS (explicit): AUTH TLS right after the greeting, before the login; TLS 1.2
  // at least; every data connection in TLS, resuming the control connection's session.
  // A server that refuses AUTH TLS is refused in turn: never a fall-back to plain FTP.
  // Works directly and through the HTTP proxy kind; other proxy kinds are refused.
  bool useTls = false;
  // Asked when the server's certificate does not verify against the system's trust store
  // and the host name, and no certificate is remembered for this host and port (the
  // remembered ones live in trust_store.h; one that changed is refused). Empty: nobody
  // is trusted. AlwaysTrust remembers the certificate.
  std::function<TrustAnswer(const TrustQuestion&)> askTrust;
  // Whether the person trusts the certificate of this fingerprint (as FingerprintText
  // writes it) before connecting, as the command line's --trust-fingerprint does. Such a
  // certificate, like a remembered one, is taken without loading the system's trust store.
  std::function<bool(const std::string& fingerprint)> trustedBeforehand;
};

// "SHA256:" and the unpadded base64 of a SHA-256 digest, the form fingerprints are shown in.
std::string FingerprintText(BytesView digest);

// The preliminary replies (1xx) taken for one command before the server counts as broken.
inline constexpr int kMaxPreliminaryReplies = 4;

enum class WorkMode { Read, Write };

class FtpClient : public RemoteSession {
 public:
  FtpClient();
  ~FtpClient() override;
  FtpClient(const FtpClient&) = delete;
  FtpClient& operator=(const FtpClient&) = delete;

  // Settings for the next connection.
  FtpSettings settings;

  // A text for each stage of the connection and of each transfer.
  std::function<void(const Bytes& text)> onStatus;
  // The expected byte count of a transfer (0 when unknown), then the count so far.
  std::function<void(WorkMode mode, std::int64_t expected)> onWorkBegin;
  std::function<void(WorkMode mode, std::int64_t count)> onWork;

  // Connects to the server (or the proxy), reads the greeting, logs in and selects binary
  // transfers. Throws FtpError (FtpRefusal when a login command is refused); an empty host
  // is an error before anything is sent.
  void Connect() override;
  bool Connected() const override;

  // Each throws FtpRefusal when the server declines, another FtpError when the connection
  // fails, and CorvaneError for a name that would break the command line.
  void ChangeDir(BytesView dir) override;  // CWD: 200 or 250
  void MakeDir(BytesView dir) override;    // MKD: 257
  void Store(BytesView name, BytesView data) override;
  // Appends the file's bytes, only once they arrived whole: asks SIZE first where the
  // server offers it, refuses a file larger than settings.maxDownload, and throws FtpError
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
  // (FTP and proxy) replaced by "***", control characters made visible.
  Bytes Shown(BytesView serverText) const override;

  // QUIT when connected, then closes. Never throws.
  void Quit() override;

  // Ends the running operation with FtpCancelled as soon as possible. Any thread may call
  // it; it holds until ResetCancel (which a job calls when it starts).
  void Cancel() override { cancelled_ = true; }
  void ResetCancel() override { cancelled_ = false; }
  bool CancelRequested() const override { return cancelled_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::atomic<bool> cancelled_{false};
};

}  // namespace corvane::ftp
