// Recovery copies of unsaved changes: their names, how they are written and read, which ones
// are offered at start, the writer's thread, and opening one as the modified document.
#include "wsu/recovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "core/program.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "wsu/file_commands.h"
#include "wsu/wsu_file.h"

namespace corvane {
namespace {

using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;
namespace fs = std::filesystem;

int ModeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return static_cast<int>(st.st_mode & 0777);
}

// Sets the file's modification time to `ms` since 1970.
void SetModified(const std::string& path, std::int64_t ms) {
  fs::last_write_time(path,
                      fs::file_time_type::clock::now() + std::chrono::milliseconds(ms - NowMs()));
}

TEST(RecoveryNames, OneCopyForEachDocumentAndOneForEachUntitledWindow) {
  TempDir dir;
  fs::create_directories(dir.Path() / "site");
  const std::string a = dir / "site/news.wsu", b = dir / "site/other.wsu";
  EXPECT_NE(RecoveryFileName(a, 1), RecoveryFileName(b, 1));
  EXPECT_EQ(RecoveryFileName(a, 1), RecoveryFileName(a, 2));  // whichever program writes it
  // The same document by another name: relative, with "..", through a link.
  fs::create_directory_symlink(dir.Path() / "site", dir.Path() / "link");
  EXPECT_EQ(RecoveryFileName(dir / "site/../site/news.wsu", 1), RecoveryFileName(a, 1));
  EXPECT_EQ(RecoveryFileName(dir / "link/news.wsu", 1), RecoveryFileName(a, 1));
  const fs::path before = fs::current_path();
  fs::current_path(dir.Path() / "site");
  EXPECT_EQ(RecoveryFileName("news.wsu", 1), RecoveryFileName(a, 1));
  fs::current_path(before);
  // Documents without a file, in two windows, never share one.
  EXPECT_EQ(RecoveryFileName("", 41), "untitled-41.recovery");
  EXPECT_NE(RecoveryFileName("", 41), RecoveryFileName("", 42));
}

TEST(RecoveryNames, TheFolderFollowsXdgStateHome) {
  const char* saved = std::getenv("XDG_STATE_HOME");
  const std::string keep = saved ? saved : "";
  setenv("XDG_STATE_HOME", "/tmp/state", 1);
  EXPECT_EQ(RecoveryFolder(), "/tmp/state/Corvane/recovery");
  unsetenv("XDG_STATE_HOME");
  EXPECT_EQ(RecoveryFolder(), std::string(std::getenv("HOME")) + "/.local/state/Corvane/recovery");
  setenv("XDG_STATE_HOME", "relative", 1);  // not absolute: ignored, as the standard says
  EXPECT_EQ(RecoveryFolder(), std::string(std::getenv("HOME")) + "/.local/state/Corvane/recovery");
  if (saved)
    setenv("XDG_STATE_HOME", keep.c_str(), 1);
  else
    unsetenv("XDG_STATE_HOME");
}

TEST(RecoveryCopies, WrittenWholeForTheOwnerOnlyAndReadBack) {
  TempDir dir;
  const std::string folder = dir / "state/Corvane/recovery";
  const std::string doc = dir / "news.wsu";
  const Bytes bytes = Bytes("WSU\0\x01 document \n with lines\n", 28);
  WriteRecoveryCopy(folder, doc, bytes, 1767225600123, 4242);
  const std::string file = folder + "/" + RecoveryFileName(doc, 4242);
  EXPECT_EQ(ModeOf(file), 0600);  // it may hold passwords
  EXPECT_EQ(ModeOf(folder), 0700);
  const std::optional<RecoveryCopy> copy = ReadRecoveryHeader(file);
  ASSERT_TRUE(copy);
  EXPECT_EQ(copy->documentPath, doc);
  EXPECT_EQ(copy->savedAtMs, 1767225600123);
  EXPECT_EQ(copy->pid, 4242);
  EXPECT_EQ(ReadRecoveryDocument(*copy), bytes);
  // Written again: one file, no temporary left behind.
  WriteRecoveryCopy(folder, doc, "newer", 1767225601000, 4242);
  EXPECT_EQ(ReadRecoveryDocument(*ReadRecoveryHeader(file)), "newer");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1);
  RemoveRecoveryCopy(folder, doc, 1);
  EXPECT_FALSE(fs::exists(file));
}

TEST(RecoveryCopies, OnlyCopiesNewerThanTheirDocumentAndOfNoRunningProgramAreOffered) {
  TempDir dir;
  const std::string folder = dir / "recovery";
  const std::int64_t now = NowMs();
  const std::string saved = dir / "saved.wsu", unsaved = dir / "unsaved.wsu";
  WriteFileBytes(saved, "file");
  WriteFileBytes(unsaved, "file");
  SetModified(unsaved, now - 60'000);
  SetModified(saved, now + 1000);  // saved after its copy was written
  // A child of this test runs the same program: a window still open elsewhere.
  const pid_t running = fork();
  if (running == 0) {
    pause();
    _exit(0);
  }
  const pid_t gone = fork();
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  WriteRecoveryCopy(folder, unsaved, "u", now, gone);
  WriteRecoveryCopy(folder, saved, "s", now, gone);
  WriteRecoveryCopy(folder, dir / "deleted.wsu", "d", now - 5, gone);  // the document is gone
  WriteRecoveryCopy(folder, "", "n", now + 5, gone);                   // never saved
  WriteRecoveryCopy(folder, dir / "other.wsu", "o", now, running);
  WriteFileBytes(folder + "/damaged.recovery", "CORVANE-RECOVERY 1\nsaved 12\npid x\n");
  WriteFileBytes(folder + "/notes.txt", "not a copy");

  const std::vector<RecoveryCopy> offered = RecoveryCopiesToOffer(folder);
  kill(running, SIGKILL);
  waitpid(running, nullptr, 0);
  ASSERT_EQ(offered.size(), 3u);
  EXPECT_EQ(offered[0].documentPath, dir / "deleted.wsu");  // oldest first
  EXPECT_EQ(offered[1].documentPath, unsaved);
  EXPECT_EQ(offered[2].documentPath, "");
  // The copy of the window that ended is offered once it has ended.
  EXPECT_EQ(RecoveryCopiesToOffer(folder).size(), 4u);
  // Nothing is removed by looking.
  EXPECT_TRUE(fs::exists(folder + "/" + RecoveryFileName(saved, 1)));
  EXPECT_TRUE(RecoveryCopiesToOffer(dir / "no such folder").empty());
}

TEST(RecoveryWriterThread, WritesAndRemovesInTheOrderAsked) {
  TempDir dir;
  RecoveryWriter writer(dir / "recovery", 77);
  const std::string doc = dir / "news.wsu";
  for (int i = 0; i < 20; ++i) writer.Write(doc, "version " + std::to_string(i), NowMs());
  writer.Write("", "untitled", NowMs());
  writer.Wait();
  EXPECT_EQ(ReadRecoveryDocument(*ReadRecoveryHeader(writer.FileFor(doc))), "version 19");
  EXPECT_EQ(writer.FileFor(""), dir / "recovery/untitled-77.recovery");
  EXPECT_TRUE(fs::exists(writer.FileFor("")));
  writer.Write(doc, "one more", NowMs());
  writer.Remove(doc);
  writer.Wait();
  EXPECT_FALSE(fs::exists(writer.FileFor(doc)));
  EXPECT_EQ(writer.Failures(), 0);
}

TEST(RecoveryWriterThread, AFolderThatCannotBeMadeIsCountedNotThrown) {
  TempDir dir;
  WriteFileBytes(dir / "file", "x");
  RecoveryWriter writer(dir / "file/recovery", 1);
  writer.Write(dir / "news.wsu", "data", NowMs());
  writer.Wait();
  EXPECT_EQ(writer.Failures(), 1);
  EXPECT_NE(writer.LastFailure().find("Cannot create the folder"), std::string::npos);
}

TEST(RecoveryRestore, OpensTheCopyAsTheModifiedDocumentAtItsOwnPath) {
  TempDir dir;
  SetProgramDir(dir.Path().string());
  const std::string path = dir / "news.wsu";
  Bytes recovered;
  {
    SilentUserInterface silent;
    SiteDocument original(silent);
    original.ClearAll(Sender::NewCommand);
    original.SetFlag(Field::AutoSync, true);
    original.AddArticle().SetHeading("Saved heading");
    WriteFileBytes(path, MakeFile(original));
    original.Article(0).SetHeading("Typed after the save");
    recovered = MakeFile(original);
  }
  test::ScriptedUi ui;
  SiteDocument doc(ui);
  FileCommands commands(doc);
  int retrievals = 0;
  commands.runAutoRetrieval = [&] { ++retrievals; };
  ASSERT_TRUE(commands.OpenRecovered(path, dir / "copy.recovery", recovered));
  EXPECT_EQ(doc.DocumentPath, path);
  EXPECT_TRUE(doc.DocumentModified);
  ASSERT_EQ(doc.ArticleCount(), 1);
  EXPECT_EQ(doc.Article(0).Heading(), "Typed after the save");
  EXPECT_EQ(retrievals, 0);  // the server's copy never replaces restored changes
  // Saving replaces the file without asking about changes made elsewhere.
  EXPECT_TRUE(commands.SaveFileExecute());
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_FALSE(doc.DocumentModified);

  // A copy of a document that was never saved comes back without a path.
  SiteDocument untitled(ui);
  FileCommands more(untitled);
  ASSERT_TRUE(more.OpenRecovered("", dir / "untitled-1.recovery", recovered));
  EXPECT_EQ(untitled.DocumentPath, "");
  EXPECT_TRUE(untitled.DocumentModified);
  // A damaged copy is reported under its own name and changes nothing.
  EXPECT_FALSE(more.OpenRecovered(path, dir / "copy.recovery", "damaged"));
  EXPECT_EQ(untitled.ArticleCount(), 1);
  ASSERT_FALSE(ui.errors.empty());
  EXPECT_NE(ui.errors.back().first.find("copy.recovery"), std::string::npos);
}

}  // namespace
}  // namespace corvane
