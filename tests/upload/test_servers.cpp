#include "upload/test_servers.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <stdexcept>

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
  std::vector<char*> cargv;
  for (auto& a : argv) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addclose(&actions, fds[0]);
  posix_spawn_file_actions_addclose(&actions, fds[1]);
  const int rc = posix_spawn(&pid_, cargv[0], &actions, nullptr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    throw std::runtime_error("cannot start " + script);
  }
  // The first line is "PORT <n>".
  std::string line;
  char c;
  while (line.size() < 64) {
    const ssize_t n = read(fds[0], &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || c == '\n') break;
    line += c;
  }
  close(fds[0]);
  if (line.rfind("PORT ", 0) != 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    throw std::runtime_error(script + " did not start: \"" + line + "\"");
  }
  port_ = std::stoi(line.substr(5));
}

ScriptProcess::~ScriptProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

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

std::vector<std::string> FtpServer::Commands() const {
  std::vector<std::string> lines;
  std::ifstream in(logDir_ / "commands.log");
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace corvane::test
