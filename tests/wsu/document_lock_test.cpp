// The lock file that marks a document open in one window: a second window opening it is asked,
// a stale lock is taken over, none is made where the folder cannot be written, and the lock
// goes when the document is closed, replaced, saved under another name or the program ends.
#include "wsu/document_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/messages.h"
#include "core/program.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "wsu/file_commands.h"
#include "wsu/wsu_file.h"

namespace corvane {
namespace {

using test::ReadFileBytes;
using test::ScriptedUi;
using test::TempDir;
using test::WriteFileBytes;
namespace fs = std::filesystem;

std::string Host() {
  char name[256] = {};
  ::gethostname(name, sizeof name - 1);
  return name;
}

// A process id that no process has any more.
long DeadPid() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  int status = 0;
  ::waitpid(child, &status, 0);
  return child;
}

std::string LockText(long pid, const std::string& host) {
  return "Corvane document lock\npid=" + std::to_string(pid) + "\nhost=" + host +
         "\nuser=ann\nsince=2026-12-31 09:15\nstart=0\n";
}

// One window of the program: its document and its commands, locking as the desktop does.
struct Window {
  ScriptedUi ui;
  SiteDocument doc{ui};
  FileCommands files{doc};
  Window() { files.LockDocuments = true; }
};

class DocumentLockTest : public testing::Test {
 protected:
  DocumentLockTest() {
    SetProgramDir(dir.Path().string());
    path = dir / "news.wsu";
    lock = LockFileFor(path);
    WriteDocument(path, "news");
  }
  static void WriteDocument(const std::string& file, const Bytes& host) {
    SilentUserInterface silent;
    SiteDocument d(silent);
    d.ClearAll(Sender::NewCommand);
    d.SetText(Field::FtpHost, host);
    WriteFileBytes(file, MakeFile(d));
  }

  TempDir dir;
  std::string path, lock;
};

TEST_F(DocumentLockTest, TheLockFileSitsBesideTheDocumentAndNamesItsHolder) {
  EXPECT_EQ(lock, dir / ".~lock.news.wsu#");
  Window first;
  ASSERT_TRUE(first.files.OpenPath(Sender::OpenCommand, path));
  ASSERT_TRUE(fs::exists(lock));
  const Bytes text = ReadFileBytes(lock);
  EXPECT_EQ(text.rfind("Corvane document lock\n", 0), 0u) << text;
  EXPECT_NE(text.find("\npid=" + std::to_string(::getpid()) + "\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nhost=" + Host() + "\n"), std::string::npos) << text;
  EXPECT_EQ(first.files.LockedDocument(), path);
  const auto holder = LiveLockHolder(path);
  ASSERT_TRUE(holder);
  EXPECT_EQ(holder->pid, ::getpid());
  EXPECT_EQ(holder->host, Host());
  // Opening it again in the same window is no question.
  ASSERT_TRUE(first.files.OpenPath(Sender::OpenCommand, path));
  EXPECT_TRUE(first.ui.asked.empty());
  EXPECT_TRUE(fs::exists(lock));
}

TEST_F(DocumentLockTest, ASecondWindowIsToldWhoHoldsItAndMayOpenItAnyway) {
  Window first;
  ASSERT_TRUE(first.files.OpenPath(Sender::OpenCommand, path));
  const Bytes firstLock = ReadFileBytes(lock);

  Window second;
  second.doc.SetText(Field::FtpHost, "the second window's own work");
  second.ui.answers = {Answer::Cancel};
  EXPECT_FALSE(second.files.OpenPath(Sender::OpenCommand, path));
  ASSERT_EQ(second.ui.asked.size(), 1u);
  const auto& question = second.ui.asked[0];
  EXPECT_EQ(question.buttons, Buttons::YesCancel);
  EXPECT_EQ(question.kind, MessageKind::Warning);
  EXPECT_EQ(question.text.rfind("news.wsu\r\n" + Msg(MsgDocumentInUse) + " ", 0), 0u)
      << question.text;
  EXPECT_NE(question.text.find(Host()), std::string::npos) << question.text;
  EXPECT_NE(question.text.find("process " + std::to_string(::getpid())), std::string::npos);
  // Cancelled: the second window keeps its own document, and nothing else was asked.
  EXPECT_EQ(second.doc.Text(Field::FtpHost), "the second window's own work");
  EXPECT_EQ(second.doc.DocumentPath, "");

  // Opened anyway: the first window's lock stays as it is, and stays the first one's.
  second.doc.DocumentModified = false;
  second.ui.answers = {Answer::Yes};
  ASSERT_TRUE(second.files.OpenPath(Sender::OpenCommand, path));
  EXPECT_EQ(second.doc.Text(Field::FtpHost), "news");
  EXPECT_EQ(second.files.LockedDocument(), "");
  EXPECT_EQ(ReadFileBytes(lock), firstLock);
  // The second window closing leaves the first one's lock; the first closing removes it.
  EXPECT_TRUE(second.files.FormCloseQuery(Sender::CloseWindow));
  EXPECT_EQ(ReadFileBytes(lock), firstLock);
  EXPECT_TRUE(first.files.FormCloseQuery(Sender::CloseWindow));
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(DocumentLockTest, AStaleLockIsTakenOverSilently) {
  const struct {
    const char* name;
    std::string content;
    int ageSeconds;
    bool asked;
  } cases[] = {
      {"its process has ended", LockText(DeadPid(), Host()), 0, false},
      // This test's own id, but a process that started at another moment: an earlier run.
      {"a later process has its id", LockText(::getpid(), Host()) + "start=1\n", 0, false},
      {"a damaged lock left long ago", "garbage", 60, false},
      {"a damaged lock being written", "", 0, true},
      {"held on another computer", LockText(DeadPid(), "another-host.example"), 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes(lock, c.content);
    if (c.ageSeconds) {
      const auto old = fs::last_write_time(lock) - std::chrono::seconds(c.ageSeconds);
      fs::last_write_time(lock, old);
    }
    Window window;
    window.ui.answers = {Answer::Yes};
    ASSERT_TRUE(window.files.OpenPath(Sender::OpenCommand, path));
    EXPECT_EQ(window.ui.asked.size(), c.asked ? 1u : 0u);
    if (c.asked) {
      EXPECT_EQ(ReadFileBytes(lock), c.content);  // another's lock stays as it is
      EXPECT_EQ(window.files.LockedDocument(), "");
    } else {
      EXPECT_NE(ReadFileBytes(lock).find("\npid=" + std::to_string(::getpid()) + "\n"),
                std::string::npos);
      EXPECT_EQ(window.files.LockedDocument(), path);
      window.files.FormCloseQuery(Sender::CloseWindow);
      EXPECT_FALSE(fs::exists(lock));
    }
    fs::remove(lock);
  }
}

TEST_F(DocumentLockTest, TheLockGoesWithTheDocument) {
  const std::string other = dir / "other.wsu";
  WriteDocument(other, "other");
  const struct {
    const char* name;
    std::function<void(Window&)> step;
    bool newsLocked;
    const char* lockedNow;  // the file the window holds the lock of afterwards
  } cases[] = {
      {"New", [](Window& w) { ASSERT_TRUE(w.files.MakeNewExecute()); }, false, ""},
      {"another document opened",
       [&](Window& w) { ASSERT_TRUE(w.files.OpenPath(Sender::OpenCommand, other)); }, false,
       "other.wsu"},
      {"saved under another name",
       [&](Window& w) {
         w.ui.files = {dir / "renamed.wsu"};
         ASSERT_TRUE(w.files.SaveAsExecute());
       },
       false, "renamed.wsu"},
      {"saved under its own name",
       [](Window& w) {
         w.doc.SetText(Field::FtpHost, "changed");
         ASSERT_TRUE(w.files.SaveFileExecute());
       },
       true, "news.wsu"},
      {"the backup retrieval replaced it",
       [](Window& w) { ASSERT_TRUE(w.doc.ClearAll(Sender::RetBack)); }, false, ""},
      {"the editor password was not given",
       [&](Window& w) {
         WriteFileBytes(other, [] {
           SilentUserInterface silent;
           SiteDocument d(silent);
           d.ClearAll(Sender::NewCommand);
           d.SetText(Field::EditorPassword, "secret");
           return MakeFile(d);
         }());
         w.files.askEditorPassword = [] { return false; };
         EXPECT_FALSE(w.files.OpenPath(Sender::OpenCommand, other));
       },
       false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      Window window;
      ASSERT_TRUE(window.files.OpenPath(Sender::OpenCommand, path));
      ASSERT_TRUE(fs::exists(lock));
      c.step(window);
      EXPECT_EQ(fs::exists(lock), c.newsLocked);
      const std::string now = *c.lockedNow ? dir / c.lockedNow : std::string();
      EXPECT_EQ(window.files.LockedDocument(), now);
      if (!now.empty()) {
        EXPECT_TRUE(fs::exists(LockFileFor(now)));
      }
      for (const auto& entry : fs::directory_iterator(dir.Path())) {
        const std::string name = entry.path().filename().string();
        if (name.rfind(".~lock.", 0) == 0) {
          EXPECT_EQ(entry.path().string(), LockFileFor(now)) << "left behind: " << name;
        }
      }
    }
    // The program ends: no lock file is left.
    for (const auto& entry : fs::directory_iterator(dir.Path()))
      EXPECT_NE(entry.path().filename().string().rfind(".~lock.", 0), 0u) << entry.path();
    WriteDocument(other, "other");
  }
}

TEST_F(DocumentLockTest, NoLockWhereNoneCanOrShouldBeWritten) {
  // The command-line tool, and a program started from a read-only medium, take no lock.
  for (const bool readOnlyDevice : {false, true}) {
    ScriptedUi ui;
    SiteDocument doc(ui);
    FileCommands files(doc);
    files.LockDocuments = readOnlyDevice;  // the command-line tool leaves it off
    files.ReadOnlyDevice = readOnlyDevice;
    ASSERT_TRUE(files.OpenPath(Sender::OpenCommand, path));
    EXPECT_FALSE(fs::exists(lock));
    EXPECT_EQ(files.LockedDocument(), "");
  }
  // A folder that cannot be written: the document opens, without a lock and without a word.
  // Root writes everywhere, so the check runs in a child process that gave up root.
  fs::permissions(dir.Path(), fs::perms(0755));
  fs::permissions(path, fs::perms(0644));
  fs::permissions(dir.Path(), fs::perms(0555));
  const pid_t child = ::fork();
  if (child == 0) {
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(2);
    Window window;
    const bool opened = window.files.OpenPath(Sender::OpenCommand, path);
    const bool quiet = window.ui.asked.empty() && window.ui.errors.empty();
    const bool unlocked = window.files.LockedDocument().empty() && !fs::exists(lock);
    ::_exit(opened && quiet && unlocked ? 0 : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  fs::permissions(dir.Path(), fs::perms(0755));
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_FALSE(fs::exists(lock));
}

TEST_F(DocumentLockTest, ALockTakenOverByAnotherWindowIsNotRemoved) {
  DocumentLock mine;
  ASSERT_TRUE(mine.Acquire(path));
  // Judged stale by another window (say this one hung), which wrote its own.
  const std::string theirs = LockText(4242, "another-host.example");
  WriteFileBytes(lock, theirs);
  mine.Release();
  EXPECT_EQ(ReadFileBytes(lock), theirs);
  EXPECT_FALSE(mine.Acquire(path));  // theirs is live
  EXPECT_EQ(mine.Document(), "");
}

TEST_F(DocumentLockTest, AProgramEndedByASignalLeavesNoLock) {
  for (const int sig : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(sig);
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    if (child == 0) {
      DocumentLock held;
      const char ok = held.Acquire(path) ? '1' : '0';
      if (::write(ready[1], &ok, 1) != 1) ::_exit(3);
      for (;;) ::pause();
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ::close(ready[0]);
    ::close(ready[1]);
    EXPECT_EQ(ok, '1');
    EXPECT_TRUE(fs::exists(lock));
    ::kill(child, sig);
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;  // ended as before
    EXPECT_FALSE(fs::exists(lock));
  }
}

}  // namespace
}  // namespace corvane
