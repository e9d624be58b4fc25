/*
 * Makes Ed25519 keys with ssh-keygen and runs two SFTP servers as child processes on 127.0.0.1.
 * Run starts a tool and turns a failing exit into an exception, so the key helpers need no checks
 * of their own. Each server constructor first writes the host key and the other files its process
 * will read, and starts the process last. The paths handed out afterwards lie in the temporary
 * folders that the server object owns.
 */
#include "upload/sftp_servers.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corvane::test {

namespace fs = std::filesystem;

namespace {

constexpr const char* kSshd = "/usr/sbin/sshd";
constexpr const char* kSshKeygen = "/usr/bin/ssh-keygen";

// Runs a program to its end and returns its standard output; throws when it fails.
std::string Run(const std::vector<std::string>& argv) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Only standard output reaches the pipe; input and errors go to /dev/null, so messages cannot
    // mix with the output callers parse.
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    // execv returns only on failure. _exit skips the exit handlers and stdio buffers copied from
    // the parent, and 127 makes the parent throw.
    _exit(127);
  }
  // While the parent holds a write end open, the read loop below would never see the end of the
  // output.
  close(fds[1]);
  std::string out;
  char buffer[4096];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  close(fds[0]);
  int status = 0;
  // Waiting comes after the output is drained, because a child facing a full pipe would never
  // exit.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(argv[0] + " failed");
  return out;
}

// Gives an empty string when the file is missing or empty.
std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace

// The path must be new: ssh-keygen asks before overwriting, and with no input to answer it Run
// throws.
void MakeSshKey(const std::string& path) {
  Run({kSshKeygen, "-q", "-t", "ed25519", "-N", "", "-C", "corvane-test", "-f", path});
}

std::string SshFingerprint(const std::string& publicKeyFile) {
  // "256 SHA256:... comment (ED25519)"
  std::istringstream words(Run({kSshKeygen, "-l", "-E", "sha256", "-f", publicKeyFile}));
  std::string bits, fingerprint;
  words >> bits >> fingerprint;
  return fingerprint;
}

std::string KnownHostsLine(int port, const std::string& publicKeyFile) {
  std::istringstream words(FirstLine(publicKeyFile));
  std::string type, blob;
  words >> type >> blob;
  return "[127.0.0.1]:" + std::to_string(port) + " " + type + " " + blob + "\n";
}

ParamikoSftpServer::ParamikoSftpServer(std::vector<std::string> switches,
                                       const std::string& authorizedKey) {
  // Keys and the request log stay in keys_, apart from the served folder, so tests see only
  // published files in home_.
  MakeSshKey(keys_ / "host");
  std::vector<std::string> args{
      "--home",     home_.Path().string(), "--user",       kFtpUser,       "--password",
      kFtpPassword, "--host-key",          keys_ / "host", "--time-limit", "600",
      "--log",      keys_ / "requests.log"};
  if (!authorizedKey.empty()) {
    args.push_back("--authorized-key");
    args.push_back(authorizedKey);
  }
  args.insert(args.end(), switches.begin(), switches.end());
  process_ = std::make_unique<ScriptProcess>("sftp_server.py", args);
}

std::string ParamikoSftpServer::Home(const std::string& relative) const {
  return relative.empty() ? home_.Path().string() : home_ / relative;
}

// Reads the log anew on each call, so a result taken earlier does not grow.
std::vector<std::string> ParamikoSftpServer::Requests() const {
  return ReadLines(keys_ / "requests.log");
}

std::string SshdServer::User() {
  const passwd* pw = getpwuid(getuid());
  return pw && pw->pw_name ? pw->pw_name : "";
}

std::string SshdServer::Unavailable() {
  if (access(kSshd, X_OK) != 0) return "sshd is not installed (scripts/install-deps)";
  // The trial server is started once per process and its outcome kept; later calls reuse the
  // answer.
  static const std::string why = [] {
    try {
      TempDir keys;
      MakeSshKey(keys / "client");
      SshdServer trial(keys / "client.pub");
      return std::string();
    } catch (const std::exception& e) {
      return std::string("sshd cannot run here: ") + e.what();
    }
  }();
  return why;
}

SshdServer::SshdServer(const std::string& authorizedKey) {
  fs::create_directories(root_ / "home");
  MakeSshKey(root_ / "host");
  fs::copy_file(authorizedKey, root_ / "authorized_keys");
  // Run by root, sshd wants its privilege-separation folder.
  if (getuid() == 0 && !fs::exists("/run/sshd")) {
    fs::create_directories("/run/sshd");
    chmod("/run/sshd", 0755);
  }
  const ListeningProcess started = StartListening(
      [&](int port) {
        const std::string config = root_ / "sshd_config";
        // Written inside the callback because the port is known only here. The stream closes when
        // the lambda returns, so the file is complete before sshd starts.
        std::ofstream out(config);
        out << "Port " << port << "\nListenAddress 127.0.0.1\n"
            << "HostKey " << (root_ / "host") << "\n"
            << "PidFile " << (root_ / "sshd.pid") << "\n"
            << "AuthorizedKeysFile " << (root_ / "authorized_keys") << "\n"
            << "StrictModes no\nUsePAM no\nPasswordAuthentication no\n"
            << "KbdInteractiveAuthentication no\nPubkeyAuthentication yes\n"
            << "PermitRootLogin prohibit-password\nAllowUsers " << User() << "\n"
            << "Subsystem sftp internal-sftp\n"
            << "ForceCommand internal-sftp -d " << (root_ / "home") << "\n";
        // With -D sshd does not detach, so the pid stays the one to stop.
        return std::vector<std::string>{kSshd, "-D", "-e", "-f", config};
      },
      root_ / "sshd.log");
  pid_ = started.pid;
  port_ = started.port;
  if (pid_ < 0) throw std::runtime_error("sshd did not start: " + FirstLine(root_ / "sshd.log"));
}

SshdServer::~SshdServer() {
  StopProcess(pid_);
}

std::string SshdServer::Home(const std::string& relative) const {
  const std::string home = root_ / "home";
  return relative.empty() ? home : home + "/" + relative;
}

}  // namespace corvane::test
