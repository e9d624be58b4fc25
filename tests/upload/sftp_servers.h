// The SFTP servers the upload tests talk to, each on 127.0.0.1 with a free port and host
// keys made for it: paramiko's SFTP server (password and key logins under the test's
// control) and OpenSSH's sshd (key login as the user of the tests, internal-sftp).
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"
#include "upload/test_servers.h"

namespace corvane::test {

// A new Ed25519 key pair (no passphrase) at `path` and `path`.pub.
void MakeSshKey(const std::string& path);
// The SHA-256 fingerprint of a public key file ("SHA256:...").
std::string SshFingerprint(const std::string& publicKeyFile);
// The known-hosts line of a public key for 127.0.0.1 and a port.
std::string KnownHostsLine(int port, const std::string& publicKeyFile);

// paramiko's SFTP server over a fresh folder, for kFtpUser with kFtpPassword.
class ParamikoSftpServer {
 public:
  // Switches of sftp_server.py ("--stall", "write", "--write-delay", "0.2", ...).
  explicit ParamikoSftpServer(std::vector<std::string> switches = {},
                              const std::string& authorizedKey = "");
  int Port() const { return process_->Port(); }
  std::string Home(const std::string& relative = "") const;
  std::string HostPublicKey() const { return keys_ / "host.pub"; }
  std::vector<std::string> Requests() const;

 private:
  TempDir home_;
  TempDir keys_;
  std::unique_ptr<ScriptProcess> process_;
};

// OpenSSH's sshd, run by the tests' own user, letting in one public key, serving SFTP only
// from a fresh folder that is the login folder.
class SshdServer {
 public:
  // Empty when sshd can run here, otherwise why not.
  static std::string Unavailable();
  explicit SshdServer(const std::string& authorizedKey);
  ~SshdServer();
  SshdServer(const SshdServer&) = delete;
  SshdServer& operator=(const SshdServer&) = delete;
  int Port() const { return port_; }
  std::string Home(const std::string& relative = "") const;
  std::string HostPublicKey() const { return root_ / "host.pub"; }
  static std::string User();

 private:
  TempDir root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

}  // namespace corvane::test
