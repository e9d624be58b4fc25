// Reading document files from disk: unscrambled as they are read, with the same stream and
// the same errors as reading them whole first.
#include "wsu/document_files.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/errors.h"
#include "core/messages.h"
#include "core/user_interface.h"
#include "support/temp_dir.h"
#include "wsu/wsu_file.h"

namespace corvane {
namespace {

using test::TempDir;
using test::WriteFileBytes;

Bytes Noise(std::size_t size, unsigned seed) {
  Bytes out(size, '\0');
  std::uint32_t state = seed;
  for (char& c : out) {
    state = state * 1664525u + 1013904223u;
    c = static_cast<char>(state >> 24);
  }
  return out;
}

TEST(DocumentFiles, ReadingUnscrambledGivesTheWholeFileUnscrambled) {
  TempDir dir;
  // Around the pieces the file is read in, and large files one after the other, a shorter one
  // after a longer one (its buffer is the longer one's, with the old bytes in it), a longer
  // one after a shorter one.
  const std::size_t kMb = 1 << 20;
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{262143}, std::size_t{262145},
                           40 * kMb + 3, 33 * kMb, 40 * kMb + 3, 41 * kMb}) {
    const std::string path = dir / "file.wsu";
    const Bytes raw = Noise(size, static_cast<unsigned>(size));
    WriteFileBytes(path, raw);
    const StreamReader file = ReadUnscrambledFile(path);
    EXPECT_EQ(file.Position(), 0u);
    ASSERT_EQ(file.Size(), size);
    EXPECT_TRUE(file.Data() == ScrambleText(FileKey, raw)) << size;
  }
}

TEST(DocumentFiles, FilesThatCannotBeReadSayWhy) {
  TempDir dir;
  struct Case {
    std::string path, detail;
  };
  std::filesystem::create_directory(dir / "folder");
  for (const Case& c : {Case{dir / "missing.wsu", "No such file or directory"},
                        Case{dir / "folder", "it is a folder, not a file"}}) {
    try {
      ReadUnscrambledFile(c.path);
      ADD_FAILURE() << c.path;
    } catch (const CorvaneError& e) {
      EXPECT_EQ(e.Message(), "Cannot open file " + c.path);
      EXPECT_EQ(e.Detail(), c.detail);
    }
  }
}

TEST(DocumentFiles, OpeningReadsTheDocumentOrSaysWhatIsWrong) {
  TempDir dir;
  SilentUserInterface ui;
  SiteDocument written(ui);
  written.ClearAll(Sender::OpenCommand);
  for (const char* heading : {"first", "second", "third"}) written.AddArticle().SetHeading(heading);
  const Bytes file = MakeFile(written);

  const std::string path = dir / "news.wsu";
  WriteFileBytes(path, file);
  SiteDocument read(ui);
  read.ClearAll(Sender::OpenCommand);
  OpenDocumentFile(read, path);
  ASSERT_EQ(read.ArticleCount(), 3);
  EXPECT_EQ(read.Article(2).Heading(), "third");
  EXPECT_TRUE(MakeFile(read) == file);

  // A later version, another kind of file, a document cut short.
  Bytes later = file;
  ScrambleStream(FileKey, later);
  later[0] = static_cast<char>(kWsuVersion + 1);
  ScrambleStream(FileKey, later);
  struct Case {
    Bytes data;
    std::string message;
  };
  for (const Case& c : {Case{later, path + ": " + Msg(MsgVersionNotSupported)},
                        Case{"plain text, not a document", path + " is not a Corvane document"},
                        Case{"ab", path + " is not a Corvane document"},
                        Case{file.substr(0, file.size() / 2), path + ": Stream read error"}}) {
    WriteFileBytes(path, c.data);
    SiteDocument doc(ui);
    doc.ClearAll(Sender::OpenCommand);
    try {
      OpenDocumentFile(doc, path);
      ADD_FAILURE() << c.message;
    } catch (const CorvaneError& e) {
      EXPECT_EQ(e.Message(), c.message);
    }
  }
}

}  // namespace
}  // namespace corvane
