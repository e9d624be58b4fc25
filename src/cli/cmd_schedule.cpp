// corvane-cli schedule install|remove FILE.wsu: a systemd user timer that runs
// "corvane-cli publish --when-due FILE.wsu" every hour, or the cron line that does the same
// where no user systemd runs.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "cli/command_registry.h"

namespace corvane::cli {

namespace {

namespace fs = std::filesystem;

// Installs or removes an hourly run of "publish --when-due" for one document. The document's path
// is first made absolute and normalized, because the unit names are derived from it and removal
// has to arrive at the same names as installation. Installing writes a service and a timer into
// the user's systemd folder and starts the timer, or prints a cron line for the person to add.
// Removal stops the timer, deletes both units and reloads systemd; without units it prints the
// cron line to take out.
struct ScheduleOptions {
  std::string action;
  std::string file;
  bool systemd = false;
  bool cron = false;
};

// The timer needs a program path that does not depend on the current folder, so the running
// executable's own link is read. If that fails, the bare name is used and has to be found through
// the search path.
std::string ProgramPath() {
  std::error_code error;
  const fs::path self = fs::read_symlink("/proc/self/exe", error);
  return error ? std::string("corvane-cli") : self.string();
}

// A word for the shell: in single quotes, a quote inside written '\''.
std::string ShellWord(const std::string& text) {
  // For example, it's becomes 'it'\''s': the quoted part is closed, an escaped quote is added, and
  // a new quoted part is opened.
  std::string out = "'";
  for (char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A word of a systemd ExecStart line: in double quotes, with "\", "\"", "%" and "$" escaped
// so that neither systemd's specifiers nor its variables change it.
std::string UnitWord(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    // The backslash goes in front of the character, while "%" and "$" are doubled: 50% becomes
    // "50%%" and a$b becomes "a$$b".
    if (c == '\\' || c == '"') out += '\\';
    if (c == '%') out += '%';
    if (c == '$') out += '$';
    out += c;
  }
  return out + "\"";
}

// The units' name: the document's name in letters, digits, "-" and "_", and a hash of its
// whole path, so that two documents of the same name in two folders get a timer each.
std::string UnitName(const std::string& absolute) {
  std::string stem;
  for (char c : fs::path(absolute).stem().string())
    stem += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
  // Only the readable part is shortened; the hash still covers the whole path, so long names with
  // the same first 40 characters stay distinguishable.
  if (stem.size() > 40) stem.resize(40);
  // A 32-bit FNV-1a hash; the unsigned multiplication wraps on purpose. Changing it, or the
  // cleaning of the stem, would change the unit names, and timers already installed would no
  // longer be found by remove.
  std::uint32_t h = 2166136261u;
  for (unsigned char c : absolute) h = (h ^ c) * 16777619u;
  char hash[16];
  // Eight hexadecimal digits with leading zeros, so the name's ending has a fixed length and fits
  // the buffer with its terminator.
  std::snprintf(hash, sizeof hash, "%08x", h);
  return "corvane-publish-" + stem + "-" + hash;
}

// A relative or empty XDG_CONFIG_HOME is ignored in favour of .config under HOME. Install and
// Remove both call this, so they look in the same place only while these variables are the same.
fs::path UnitFolder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && *config == '/') return fs::path(config) / "systemd" / "user";
  const char* home = std::getenv("HOME");
  return fs::path(home && *home ? home : "/") / ".config" / "systemd" / "user";
}

// Whether this user's systemd instance runs (its folder in the runtime directory exists).
bool UserSystemdRuns() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Without the variable the customary folder is assumed, for example /run/user/1000 for user
  // 1000.
  const std::string base = runtime && *runtime ? runtime : "/run/user/" + std::to_string(getuid());
  struct stat st {};
  return ::stat((base + "/systemd/private").c_str(), &st) == 0;
}

// Runs systemctl --user with the words given (no shell); true when it succeeded.
bool Systemctl(const std::vector<std::string>& words) {
  std::vector<std::string> args = {"systemctl", "--user"};
  args.insert(args.end(), words.begin(), words.end());
  // The pointers refer into args, which must not change from here until the exec. The closing null
  // pointer marks the end of the list for execvp.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    execvp("systemctl", argv.data());
    // Reached only when exec failed. _exit leaves without flushing the output buffers copied from
    // the parent, which would print their text twice; the status 127 makes the parent return
    // false.
    _exit(127);
  }
  int status = 0;
  // A signal can interrupt the wait, so it is repeated on EINTR.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Runs at minute 17 of every hour. Install and Remove print the line through this one function, so
// the line to delete matches the line that was added.
std::string CronLine(const std::string& program, const std::string& file) {
  return "17 * * * * " + ShellWord(program) + " publish --when-due " + ShellWord(file);
}

// Writes the text beside the target and renames it into place, so a failed write leaves an
// existing unit as it was. On false, error holds the message for the person.
bool WriteText(const fs::path& path, const std::string& text, std::string& error) {
  const fs::path temporary = path.string() + ".new";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    // Checked after close, since buffered text may reach the disk only then and a full disk would
    // otherwise go unnoticed.
    if (!out) {
      error = "cannot write " + temporary.string() + ": " + std::strerror(errno);
      return false;
    }
  }
  std::error_code ec;
  fs::rename(temporary, path, ec);
  if (ec) {
    error = "cannot write " + path.string() + ": " + ec.message();
    return false;
  }
  return true;
}

int Install(const ScheduleOptions& o, const std::string& file, const std::string& program) {
  const std::string name = UnitName(file);
  const bool runs = UserSystemdRuns();
  // Cron is chosen by --cron, or when no user instance runs and --systemd was not given. With
  // --systemd and no instance, the units are written but not started.
  if (o.cron || (!o.systemd && !runs)) {
    if (!o.cron)
      std::cout << "No systemd user instance runs here; add this line with crontab -e:\n";
    std::cout << CronLine(program, file) << "\n";
    return 0;
  }
  const fs::path folder = UnitFolder();
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return Fail("cannot make " + folder.string() + ": " + ec.message());
  const std::string what = fs::path(file).filename().string();
  const std::string service =
      "[Unit]\n"
      "Description=Corvane: update the site of " +
      what +
      " when an article became due\n\n"
      "[Service]\n"
      "Type=oneshot\n"
      "ExecStart=" +
      UnitWord(program) + " publish --when-due " + UnitWord(file) + "\n";
  // The timer names no service, so systemd starts the service of the same base name; both files
  // must keep sharing it. Persistent=true makes up for a run missed while the timer was inactive.
  const std::string timer =
      "[Unit]\n"
      "Description=Corvane: look every hour whether an article of " +
      what +
      " became due\n\n"
      "[Timer]\n"
      "OnCalendar=hourly\n"
      "Persistent=true\n\n"
      "[Install]\n"
      "WantedBy=timers.target\n";
  std::string error;
  if (!WriteText(folder / (name + ".service"), service, error) ||
      !WriteText(folder / (name + ".timer"), timer, error))
    return Fail(error);
  std::cout << "Wrote " << (folder / (name + ".service")).string() << "\n"
            << "Wrote " << (folder / (name + ".timer")).string() << "\n";
  if (!runs) {
    std::cout << "No systemd user instance runs now; start the timer later with: systemctl --user "
                 "enable --now "
              << name << ".timer\n";
    return 0;
  }
  // The reload comes first so that systemd knows the new files before the timer is enabled; if it
  // fails, enabling is not tried.
  if (!Systemctl({"daemon-reload"}) || !Systemctl({"enable", "--now", name + ".timer"}))
    return Fail("the units are written, but systemctl --user enable --now " + name +
                ".timer failed");
  std::cout << "Started " << name << ".timer (every hour)\n";
  return 0;
}

int Remove(const ScheduleOptions& o, const std::string& file, const std::string& program) {
  const std::string name = UnitName(file);
  const fs::path folder = UnitFolder();
  const fs::path service = folder / (name + ".service"), timer = folder / (name + ".timer");
  std::error_code ec;
  // Either unit is enough to go on, so an installation that stopped after the service file can
  // still be removed.
  const bool had = fs::exists(timer, ec) || fs::exists(service, ec);
  if (o.cron || !had) {
    std::cout << (o.cron ? "" : "No timer of this document is installed. ")
              << "Remove this line with crontab -e if you added it:\n"
              << CronLine(program, file) << "\n";
    return 0;
  }
  // Disabled while the unit file still exists, because its [Install] section tells systemd which
  // link to take away. The result is not looked at, so the files are deleted even if this fails.
  if (UserSystemdRuns()) Systemctl({"disable", "--now", name + ".timer"});
  for (const fs::path& p : {timer, service}) {
    fs::remove(p, ec);
    if (ec) return Fail("cannot remove " + p.string() + ": " + ec.message());
    std::cout << "Removed " << p.string() << "\n";
  }
  if (UserSystemdRuns()) Systemctl({"daemon-reload"});
  return 0;
}

int Schedule(const ScheduleOptions& o) {
  std::error_code ec;
  const fs::path absolute = fs::absolute(o.file, ec);
  if (ec) return Fail(o.file + ": " + ec.message());
  // Normalizing makes ./a.wsu and a.wsu give the same path and so the same unit name. It works on
  // the text alone: symbolic links are not resolved, and a document reached through two links gets
  // two names.
  const std::string file = absolute.lexically_normal().string();
  // A line break or another control character would end a line of a unit or of the crontab.
  for (unsigned char c : file)
    if (c < 0x20 || c == 0x7f)
      return Fail(o.file + ": the path holds a control character, which a timer cannot name");
  // Only install needs the document to exist; the timer of a deleted or moved document can still
  // be removed by its old path.
  if (o.action == "install" && !fs::is_regular_file(absolute, ec))
    return Fail(o.file + ": no such document");
  const std::string program = ProgramPath();
  // Anything other than "install" means removal here, which relies on the option check below
  // admitting just the two words.
  return o.action == "install" ? Install(o, file, program) : Remove(o, file, program);
}

const CommandRegistration kSchedule{
    "schedule", "Install or remove an hourly timer that runs publish --when-due on a document",
    [](CLI::App& sub) {
      sub.footer(
          "install writes a systemd user timer and service under "
          "$XDG_CONFIG_HOME/systemd/user (~/.config/systemd/user) and starts the timer; where "
          "no systemd user instance runs it prints the cron line instead. remove stops and "
          "deletes them.");
      auto options = std::make_shared<ScheduleOptions>();
      sub.add_option("ACTION", options->action, "install or remove")
          ->required()
          ->check(CLI::IsMember({"install", "remove"}));
      sub.add_option("FILE", options->file, "The WSU document")->required();
      auto* systemd = sub.add_flag("--systemd", options->systemd,
                                   "Write the units even when no systemd user instance runs now");
      sub.add_flag("--cron", options->cron, "Only print the cron line")->excludes(systemd);
      return [options]() -> int { return Schedule(*options); };
    }};

}  // namespace

}  // namespace corvane::cli
