// What the transfer engine needs of a connection to the site's server, whatever protocol
// carries it (FTP, SFTP): change into and create folders, store, fetch and delete files,
// rename files, the folder of the login, server text made safe to show, quit and cancel. Every
// operation throws RemoteRefusal when the server declines, another RemoteError when the connection
// fails, times out or is cancelled. The engine sees a protocol only through this class; OpenSession
// (open_session.h) picks the client for the host.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/user_interface.h"
#include "upload/ftp_login.h"
#include "upload/remote_errors.h"

namespace corvane::upload {

// Options only the FTP client reads.
struct FtpOptions {
  bool passive = false;
  ProxyKind proxyKind = ProxyKind::fpcmNone;
  Bytes proxyHost;
  int proxyPort = 0;
  Bytes proxyUser, proxyPassword;
  // FTP over TLS (explicit): AUTH TLS right after the greeting, before the login; TLS 1.2
  // at least; every data connection in TLS, resuming the control connection's session.
  // A server that refuses AUTH TLS is refused in turn: never a fall-back to plain FTP.
  // Works directly and through the HTTP proxy kind; other proxy kinds are refused.
  bool useTls = false;
};

// Options only the SFTP client reads.
struct SftpOptions {
  // Where the program's trusted host keys are written; empty: ProgramKnownHostsPath().
  std::string knownHostsFile;
  // The person's known hosts and keys folder; empty: below $HOME/.ssh.
  std::string userKnownHostsFile;
  std::string sshDir;
  // The person chose a proxy, which SFTP cannot go through: Connect refuses.
  bool proxyChosen = false;
};

// How to reach the server, whatever the protocol.
struct SessionSettings {
  Bytes host;
  int port = 21;
  Bytes user, password;
  // Connecting (resolving, the TCP connection, a proxy tunnel) must finish within this.
  std::chrono::milliseconds connectTimeout{10000};
  // A server that sends or takes nothing for this long has stopped answering; a reply
  // must also be complete within this time from its command, however slowly it trickles.
  std::chrono::milliseconds idleTimeout{60000};
  // The largest file Retrieve takes; a larger one is refused before and during the
  // transfer.
  std::int64_t maxDownload = std::int64_t{256} << 20;

  FtpOptions ftp;
  SftpOptions sftp;
};

enum class WorkMode { Read, Write };

// What a session tells and asks while it works. Any member may be empty.
struct SessionEvents {
  // A text for each stage of the connection and of each transfer.
  std::function<void(const Bytes& text)> onStatus;
  // The expected byte count of a transfer (0 when unknown), then the count so far.
  std::function<void(WorkMode mode, std::int64_t expected)> onWorkBegin;
  std::function<void(WorkMode mode, std::int64_t count)> onWork;
  // Asked when the server's identity (a TLS certificate, an SSH host key) does not verify
  // and nothing is remembered for this host and port (a remembered one that changed is
  // refused). Empty: nobody is trusted. AlwaysTrust remembers the identity.
  std::function<TrustAnswer(const TrustQuestion&)> askTrust;
  // Whether the person trusts the certificate of this fingerprint (as FingerprintText
  // writes it) before connecting, as the command line's --trust-fingerprint does. Such a
  // certificate, like a remembered one, is taken without loading the system's trust store.
  std::function<bool(const std::string& fingerprint)> trustedBeforehand;
};

// The regular files of a folder with their sizes in bytes (-1 where the server gives none).
// A name that is not there is not in the folder, as far as the server says.
using FileSizes = std::map<Bytes, std::int64_t>;

class RemoteSession {
 public:
  virtual ~RemoteSession() = default;

  // Settings and events for the next connection.
  SessionSettings settings;
  SessionEvents events;

  virtual void Connect() = 0;
  virtual bool Connected() const = 0;
  virtual void ChangeDir(BytesView dir) = 0;
  // Goes up one folder; false when the server refuses.
  virtual bool ChangeToParent() = 0;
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

}  // namespace corvane::upload
