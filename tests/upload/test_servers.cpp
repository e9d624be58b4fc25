/*
 * Starts and stops the servers that the tests talk to over the loopback address, with small
 * helpers beside them: an HTTP client, a certificate maker and a folder reader. Python servers
 * report their port on a pipe, which the ScriptProcess constructor reads; programs that must be
 * told their port go through StartListening, which picks one, has a callback write the
 * configuration and polls until a connection succeeds. A fixture's constructor throws when its
 * server does not come up, so a finished fixture has a port that can be used. Its destructor ends
 * the process through StopProcess, which also reaps it.
 */
#include "upload/test_servers.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <thread>

// POSIX leaves this declaration to the program. Both spawn calls pass it on, so that the children
// see the test's own environment.
extern char** environ;

namespace corvane::test {

namespace {

std::string ScriptPath(const std::string& script) {
  return std::string(CORVANE_SOURCE_DIR) + "/tests/upload/" + script;
}

}  // namespace

ScriptProcess::ScriptProcess(const std::string& script, const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
  std::vector<std::string> argv{"/usr/bin/python3", ScriptPath(script)};
  argv.insert(argv.end(), args.begin(), args.end());
  // These pointers lead into the strings of argv, which must therefore stay unchanged until the
  // spawn; the null pointer ends the list.
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The write end becomes the script's standard output. The two original descriptors are then
  // closed in the child, which leaves it that one copy.
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const int rc = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go before the reading starts. While it is open,
  // read() reports no end of file, and a script that died without a word would leave the loop
  // below waiting forever.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + script);
  }
  // The first line is "PORT <n>".
  std::string line;
  char c;
  // Ends at the newline, at end of file, on a read error or after 64 characters, whichever comes
  // first; a read interrupted by a signal is repeated.
  while (line.size() < 64) {
    const ssize_t n = read(fds[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  close(fds[0]);
  // A constructor that throws gets no destructor call, so the child is ended and reaped here.
  if (line.rfind("PORT ", 0) != 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error(script + " did not start: \"" + line + "\"");
  }
  // "PORT 2121" without its first five characters is "2121", which gives port 2121.
  port_ = std::stoi(line.substr(5));
}

ScriptProcess::~ScriptProcess() {
  StopProcess(pid_);
}

// Pids of 0 and below must not reach kill(), which takes 0 as the caller's process group and -1 as
// every process it may signal. The wait blocks until the process has ended and leaves no zombie.
void StopProcess(pid_t pid) {
  if (pid > 0) {
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
}

// A file that cannot be opened gives an empty list, not an error.
std::vector<std::string> ReadLines(const std::string& path) {
  std::vector<std::string> lines;
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The lambda uses home_ and logDir_ while process_ is being built, which works because the class
// declares them before process_. Destruction runs the other way round: the server has ended before
// its folders are destroyed.
FtpServer::FtpServer(std::vector<std::string> switches)
    : process_("ftp_server.py", [&] {
        std::vector<std::string> args{"--home",        home_.Path().string(),
                                      "--user",        kFtpUser,
                                      "--password",    kFtpPassword,
                                      "--time-limit",  "600",
                                      "--command-log", logDir_ / "commands.log"};
        args.insert(args.end(), switches.begin(), switches.end());
        return args;
      }()) {}

std::string FtpServer::Home(const std::string& relative) const {
  return relative.empty() ? home_.Path().string() : home_ / relative;
}

// Reads the log afresh on each call, so the result holds what the server has written up to that
// moment.
std::vector<std::string> FtpServer::Commands() const {
  return ReadLines(logDir_ / "commands.log");
}

}  // namespace corvane::test

namespace corvane::test {

// As in FtpServer, logDir_ must stay declared before process_, whose arguments name a file in it.
HostileFtpServer::HostileFtpServer(std::vector<std::string> switches)
    : process_("hostile_ftp_server.py", [&] {
        std::vector<std::string> args{"--password", kFtpPassword,    "--time-limit",
                                      "600",        "--command-log", logDir_ / "commands.log"};
        args.insert(args.end(), switches.begin(), switches.end());
        return args;
      }()) {}

std::vector<std::string> HostileFtpServer::Commands() const {
  return ReadLines(logDir_ / "commands.log");
}

namespace {

constexpr const char* kVsftpd = "/usr/sbin/vsftpd";

// Binding to port 0 makes the kernel choose a free port, and getsockname() tells which. The port
// is free again after close(), so another process can take it before the server does; the repeated
// attempts in StartListening cover that. The result is 0 when the binding fails.
int FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
    port = ntohs(addr.sin_port);
  close(fd);
  return port;
}

// A completed connect() shows that something listens on the port. Nothing is sent, so the server
// sees a client that leaves at once.
bool Answers(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<unsigned short>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  close(fd);
  return ok;
}

}  // namespace

ListeningProcess StartListening(const std::function<std::vector<std::string>(int port)>& command,
                                const std::string& errorLog) {
  // With five seconds for each attempt, a program that runs but does not answer holds the caller
  // for about 25 seconds before the pid of -1 comes back.
  for (int attempt = 0; attempt < 5; ++attempt) {
    const int port = FreePort();
    // The command line is complete before fork(): in the child of a program with several threads,
    // memory allocation could wait on a lock that no thread is left to release.
    std::vector<std::string> argv = command(port);
    std::vector<char*> cargv;
    for (auto& a : argv) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      // Ends with the test, whatever happens to it.
      prctl(PR_SET_PDEATHSIG, SIGTERM);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      // Appending keeps the messages of earlier attempts. Without a named log the child goes on
      // using the test's own error output.
      if (!errorLog.empty()) {
        const int log = open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(log, 2);
      }
      execv(cargv[0], cargv.data());
      // Reached when execv() failed. _exit() skips the exit handlers and buffered output that the
      // child inherited from the test.
      _exit(127);
    }
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    bool ended = false;
    while (!ended && std::chrono::steady_clock::now() < until) {
      // WNOHANG returns 0 while the program runs and its pid once it has ended. This comes before
      // the connection, since a program that lost its port to another one ends, and connecting
      // would then reach the stranger.
      ended = waitpid(pid, nullptr, WNOHANG) == pid;  // it could not start
      if (!ended && Answers(port)) return {pid, port};
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // A program that has ended was reaped by the waitpid() above, and its pid may belong to
    // another process by now.
    if (!ended) StopProcess(pid);
  }
  return {};
}

std::string VsftpdServer::Unavailable() {
  if (access(kVsftpd, X_OK) != 0) return "vsftpd is not installed (scripts/install-deps)";
  // Installed but unable to run here (no fork, no sockets): found once by a trial start.
  static const std::string why = [] {
    try {
      // Goes out of scope as the lambda returns, so the trial server is stopped before the result
      // is stored.
      VsftpdServer trial;
      return std::string();
    } catch (const std::exception& e) {
      return std::string("vsftpd cannot run here: ") + e.what();
    }
  }();
  return why;
}

VsftpdServer::VsftpdServer() : VsftpdServer(Tls{}) {}

VsftpdServer::VsftpdServer(const Tls& tls) {
  namespace fs = std::filesystem;
  fs::create_directories(root_ / "home");
  fs::create_directories(root_ / "empty");
  const ListeningProcess started = StartListening([&](int port) {
    const std::string config = root_ / "vsftpd.conf";
    // Opening the file truncates it, so a new attempt replaces the configuration with the old
    // port. The stream closes when the lambda returns, before the server is started to read it.
    std::ofstream out(config);
    // With background=NO the process that was forked stays the listener. Its pid is the one the
    // destructor stops and the one KillSessions takes as the parent of the sessions.
    out << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
        << "listen_port=" << port << "\n"
        << "background=NO\n"
        // The user who starts it, no privileges needed: anonymous logins only.
        << "run_as_launching_user=YES\n"
        << "anonymous_enable=YES\nlocal_enable=NO\nno_anon_password=YES\n"
        << "anon_root=" << (root_ / "home") << "\n"
        << "write_enable=YES\nanon_upload_enable=YES\nanon_mkdir_write_enable=YES\n"
        << "anon_other_write_enable=YES\nanon_world_readable_only=NO\nanon_umask=022\n"
        << "secure_chroot_dir=" << (root_ / "empty") << "\n"
        << "seccomp_sandbox=NO\npasv_enable=YES\nxferlog_enable=NO\n"
        << "vsftpd_log_file=" << (root_ / "vsftpd.log") << "\n";
    if (!tls.certificate.empty())
      out << "ssl_enable=YES\nallow_anon_ssl=YES\nforce_anon_logins_ssl=YES\n"
          << "force_anon_data_ssl=YES\nrequire_ssl_reuse=YES\nssl_ciphers=HIGH\n"
          << "rsa_cert_file=" << tls.certificate << "\nrsa_private_key_file=" << tls.key << "\n";
    return std::vector<std::string>{kVsftpd, config};
  });
  pid_ = started.pid;
  port_ = started.port;
  if (pid_ < 0) throw std::runtime_error("vsftpd did not start");
}

VsftpdServer::~VsftpdServer() {
  StopProcess(pid_);
}

namespace {
constexpr const char* kNginx = "/usr/sbin/nginx";
}  // namespace

std::string NginxServer::Unavailable() {
  if (access(kNginx, X_OK) != 0) return std::string(kNginx) + " is not installed (nginx-light)";
  return {};
}

NginxServer::NginxServer(const std::string& root) {
  namespace fs = std::filesystem;
  fs::create_directories(dir_ / "tmp");
  // One file takes the messages from three sides: the configuration, the -e switch, which holds
  // before the configuration is read, and the error output of the process.
  const std::string log = dir_ / "error.log";
  const ListeningProcess started = StartListening(
      [&](int port) {
        const std::string config = dir_ / "nginx.conf";
        const std::string tmp = dir_ / "tmp";
        std::ofstream out(config);
        // Without daemon and master process nginx is a single process, so stopping pid_ stops the
        // whole server.
        out << "daemon off;\nmaster_process off;\nworker_processes 1;\n"
            << "pid " << (dir_ / "nginx.pid") << ";\n"
            << "error_log " << log << ";\n"
            << "events { worker_connections 64; }\n"
            << "http {\n  access_log off;\n  open_file_cache off;\n"
            << "  client_body_temp_path " << tmp << "/body;\n"
            << "  proxy_temp_path " << tmp << "/proxy;\n"
            << "  fastcgi_temp_path " << tmp << "/fastcgi;\n"
            << "  uwsgi_temp_path " << tmp << "/uwsgi;\n"
            << "  scgi_temp_path " << tmp << "/scgi;\n"
            << "  server { listen 127.0.0.1:" << port << "; root " << root << "; }\n}\n";
        return std::vector<std::string>{kNginx, "-p", dir_.Path().string(), "-c", config,
                                        "-e",   log};
      },
      log);
  pid_ = started.pid;
  port_ = started.port;
  if (pid_ < 0) throw std::runtime_error("nginx did not start");
}

NginxServer::~NginxServer() {
  StopProcess(pid_);
}

HttpAnswer HttpGet(int port, const std::string& path) {
  HttpAnswer answer;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return answer;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string reply;
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
    // MSG_NOSIGNAL turns a connection closed by the server into an error return; otherwise SIGPIPE
    // would end the test program.
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char buffer[65536];
      // An HTTP/1.0 server closes the connection after its answer, so the end of the stream marks
      // the end of the body.
      for (ssize_t n; (n = recv(fd, buffer, sizeof buffer, 0)) > 0;) reply.append(buffer, n);
    }
  }
  close(fd);
  const auto end = reply.find("\r\n\r\n");
  if (reply.rfind("HTTP/1.", 0) != 0 || end == std::string::npos || reply.size() < 12)
    return answer;
  // In "HTTP/1.1 200 OK" the code starts after nine characters, and atoi() stops at the blank
  // behind it. The 12 characters required above are just enough for "HTTP/1.1 200".
  answer.status = std::atoi(reply.c_str() + 9);
  answer.body = reply.substr(end + 4);
  return answer;
}

namespace {
// The processes whose parent is `parent`, read from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent) {
  std::vector<pid_t> children;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    // A process can end between the listing and this read; it is then left out.
    if (!std::getline(stat, line)) continue;
    // pid (command) state ppid ...: the command may hold blanks and parentheses.
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    // For "42 (a) b) S 7" the last parenthesis leaves " S 7", so the state is S and the parent is
    // 7.
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    pid_t ppid = 0;
    if (rest >> state >> ppid && ppid == parent) children.push_back(std::stoi(name));
  }
  return children;
}
}  // namespace

void VsftpdServer::KillSessions() const {
  std::vector<pid_t> sessions = ChildrenOf(pid_);
  // The list grows while it is walked, which brings in grandchildren and deeper levels; an index
  // stays valid where an iterator would not.
  for (std::size_t i = 0; i < sessions.size(); ++i)
    for (pid_t child : ChildrenOf(sessions[i])) sessions.push_back(child);
  // Killing starts when the list is complete, because the children of a dead process get a new
  // parent and could no longer be found.
  for (pid_t session : sessions) kill(session, SIGKILL);
}

std::string VsftpdServer::Home(const std::string& relative) const {
  const std::string home = root_ / "home";
  return relative.empty() ? home : home + "/" + relative;
}

TestCertificate MakeCertificate(const std::string& folder, const std::string& name,
                                const std::string& names, const TestCertificate* ca) {
  TestCertificate made{folder + "/" + name + ".pem", folder + "/" + name + ".key"};
  std::vector<std::string> argv{"openssl",
                                "req",
                                "-x509",
                                "-newkey",
                                "ec",
                                "-pkeyopt",
                                "ec_paramgen_curve:prime256v1",
                                "-nodes",
                                "-days",
                                "1",
                                "-subj",
                                "/CN=" + name,
                                "-keyout",
                                made.key,
                                "-out",
                                made.certificate};
  // With -CA the new certificate is signed by that key; without it, -x509 makes it self-signed.
  if (ca) argv.insert(argv.end(), {"-CA", ca->certificate, "-CAkey", ca->key});
  if (!names.empty()) argv.insert(argv.end(), {"-addext", "subjectAltName=" + names});
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  // The order matters: after a failed spawn there is no child to wait for, and the exit status
  // means something only when the process exited normally.
  if (rc != 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("openssl could not make the test certificate " + name);
  return made;
}

// Folders themselves are not listed, so an empty one leaves no trace. The map sorts by path, which
// makes the result comparable whatever order the file system gives.
std::map<std::string, std::string> FilesBelow(const std::string& folder) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[fs::relative(entry.path(), folder).string()] =
        std::string(std::istreambuf_iterator<char>(in), {});
  }
  return files;
}

}  // namespace corvane::test
