// Who may read a saved document: a new file that holds a password is its owner's only, a file
// that replaces another keeps that one's mode, and the .bak copy keeps the old version's.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "wsu/file_commands.h"
#include "wsu/wsu_file.h"

namespace corvane {
namespace {

using test::TempDir;
using test::WriteFileBytes;

unsigned ModeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// The usual umask for the length of a test.
class UsualUmask {
 public:
  UsualUmask() : old_(::umask(022)) {}
  ~UsualUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

// The real file system, with or without hard links.
class Ops : public FileOps {
 public:
  bool noLinks = false;
  std::error_code Link(const std::string& f, const std::string& t) override {
    return noLinks ? std::make_error_code(std::errc::operation_not_permitted) : FileOps::Link(f, t);
  }
};

TEST(FileModes, NewFilesWithPasswordsArePrivateAndReplacedFilesKeepTheirMode) {
  const UsualUmask umask;
  struct Case {
    const char* name;
    NewFile newFile;
    std::optional<unsigned> documentBefore;  // the mode of the file replaced, if any
    std::optional<unsigned> bakBefore;       // the mode of an older .bak copy, if any
    unsigned expected;
  };
  const Case cases[] = {
      {"new, no password", NewFile::Shared, {}, {}, 0644},
      {"new, with a password", NewFile::Private, {}, {}, 0600},
      {"replacing 0640, with a password", NewFile::Private, 0640, {}, 0640},
      {"replacing 0640, no password", NewFile::Shared, 0640, {}, 0640},
      {"replacing 0600 beside a 0644 .bak", NewFile::Shared, 0600, 0644, 0600},
      {"replacing 0644, with a password", NewFile::Private, 0644, 0644, 0644},
  };
  for (const Case& c : cases) {
    for (bool noLinks : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (noLinks ? ", without links" : ""));
      TempDir dir;
      const std::string path = dir / "news.wsu";
      if (c.documentBefore) {
        WriteFileBytes(path, "old");
        ::chmod(path.c_str(), *c.documentBefore);
      }
      if (c.bakBefore) {
        WriteFileBytes(path + ".bak", "older");
        ::chmod((path + ".bak").c_str(), *c.bakBefore);
      }
      Ops ops;
      ops.noLinks = noLinks;
      SaveFileSafely(ops, path, "new", c.newFile);
      EXPECT_EQ(ModeOf(path), c.expected);
      // The .bak copy is the old version, as private as it was.
      if (c.documentBefore) {
        EXPECT_EQ(test::ReadFileBytes(path + ".bak"), "old");
        EXPECT_EQ(ModeOf(path + ".bak"), *c.documentBefore);
      }
    }
  }
}

TEST(FileModes, AnyOfTheFourPasswordsMakesANewDocumentPrivate) {
  const UsualUmask umask;
  for (Field f : {Field::PassWord, Field::ProxyPass, Field::EditPass, Field::EditorPassword}) {
    SCOPED_TRACE(static_cast<int>(f));
    TempDir dir;
    test::ScriptedUi ui;
    SiteDocument doc(ui);
    doc.ClearAll(Sender::NewCommand);
    EXPECT_EQ(NewFileFor(doc), NewFile::Shared);
    doc.SetText(f, "secret");
    EXPECT_EQ(NewFileFor(doc), NewFile::Private);
    // The window's Save of a new document.
    FileCommands commands(doc);
    doc.DocumentPath = dir / "new.wsu";
    doc.EditorLocked = false;
    ASSERT_TRUE(commands.SaveFileExecute());
    EXPECT_EQ(ModeOf(dir / "new.wsu"), 0600u);
  }
}

}  // namespace
}  // namespace corvane
