// The FTP servers the upload tests talk to: pyftpdlib, the hostile test server and the
// test proxy, each started as a Python process on 127.0.0.1 with a free port, and vsftpd
// with a configuration of its own; each stopped when the fixture goes.
#pragma once

#include <sys/types.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace corvane::test {

// A helper script of tests/upload, run with Debian's Python (where pyftpdlib lives).
class ScriptProcess {
 public:
  ScriptProcess(const std::string& script, const std::vector<std::string>& args);
  ~ScriptProcess();
  ScriptProcess(const ScriptProcess&) = delete;
  ScriptProcess& operator=(const ScriptProcess&) = delete;
  int Port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// A server program of the system (vsftpd, sshd) started on a port of 127.0.0.1 that was
// free a moment before: `command` makes its command line for that port (writing its
// configuration first). Another test may take the port in between, so a program that ends
// before it answers there is started again on another port, five times at most. It ends
// with the test process; its standard input and output are /dev/null and its error output
// goes to `errorLog` when one is named. The pid is -1 when it never answered.
struct ListeningProcess {
  pid_t pid = -1;
  int port = 0;
};
ListeningProcess StartListening(const std::function<std::vector<std::string>(int port)>& command,
                                const std::string& errorLog = "");
// Ends a process started by the tests and waits for it; nothing for a pid of -1.
void StopProcess(pid_t pid);

// The lines of a log file that a test server writes.
std::vector<std::string> ReadLines(const std::string& path);

inline constexpr const char* kFtpUser = "corv";
inline constexpr const char* kFtpPassword = "secret";

// pyftpdlib serving a fresh temporary home to kFtpUser.
class FtpServer {
 public:
  // Extra switches of ftp_server.py: "--no-home", "--no-epsv", "--close-during-stor",
  // "--stall", "STOR", ...
  explicit FtpServer(std::vector<std::string> switches = {});
  int Port() const { return process_.Port(); }
  // A path below the server's home.
  std::string Home(const std::string& relative = "") const;
  // The commands the server received, one a line, passwords masked.
  std::vector<std::string> Commands() const;

 private:
  TempDir home_;
  TempDir logDir_;
  ScriptProcess process_;
};

// hostile_ftp_server.py with its switches ("--trickle", "PWD", ...).
class HostileFtpServer {
 public:
  explicit HostileFtpServer(std::vector<std::string> switches);
  int Port() const { return process_.Port(); }
  std::vector<std::string> Commands() const;

 private:
  TempDir logDir_;
  ScriptProcess process_;
};

// Debian's vsftpd on 127.0.0.1 with a free port, running as the user of the tests (root
// included), serving a fresh temporary folder to anonymous logins with every write
// allowed. The folder is not the server's root: PWD after the login names it in full.
class VsftpdServer {
 public:
  // Empty when vsftpd can run here, otherwise why not.
  static std::string Unavailable();
  VsftpdServer();
  // FTP over TLS required on the login and every data connection, each data connection
  // resuming the control connection's session (require_ssl_reuse).
  struct Tls {
    std::string certificate, key;
  };
  explicit VsftpdServer(const Tls& tls);
  ~VsftpdServer();
  VsftpdServer(const VsftpdServer&) = delete;
  VsftpdServer& operator=(const VsftpdServer&) = delete;
  int Port() const { return port_; }
  std::string Home(const std::string& relative = "") const;
  // Ends the processes that serve the open connections (the listening one stays): the
  // connection drops as when a server's session dies.
  void KillSessions() const;
  static constexpr const char* kUser = "anonymous";

 private:
  TempDir root_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// nginx on 127.0.0.1 with a free port, serving a folder as the web site's root (a web server
// in front of the FTP server's files, as at a host), without caching what it opened.
class NginxServer {
 public:
  // Empty when nginx can run here, otherwise why not.
  static std::string Unavailable();
  explicit NginxServer(const std::string& root);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;
  int Port() const { return port_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  int port_ = 0;
};

// An HTTP/1.0 GET of `path` from 127.0.0.1:port: the status code (0 when the server could
// not be reached or its answer is not HTTP) and the body.
struct HttpAnswer {
  int status = 0;
  std::string body;
};
HttpAnswer HttpGet(int port, const std::string& path);

// A certificate and key made for a test with the openssl tool (elliptic curve, valid for a
// day): self-signed, or signed by `ca` when given. `names` is the subjectAltName value
// ("IP:127.0.0.1", "DNS:other.example").
struct TestCertificate {
  std::string certificate, key;
};
TestCertificate MakeCertificate(const std::string& folder, const std::string& name,
                                const std::string& names, const TestCertificate* ca = nullptr);

// Every regular file below a folder, as paths relative to it with their bytes.
std::map<std::string, std::string> FilesBelow(const std::string& folder);

}  // namespace corvane::test
