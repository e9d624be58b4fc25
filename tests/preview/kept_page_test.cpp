// Expanded pages are kept between requests, but a change to anything a page is made of
// shows on the very next request: an included file, the page itself, a file that comes or
// goes, the news page, a folder swapped for a link that leads out of WorkDir.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

#include "preview_fixture.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class KeptPageTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    Put("index.htm",
        "[<!--#include virtual=\"/head.htm\" -->|<!--#include virtual=\"/news.htm\" -->|"
        "<!--#include file=\"later.htm\" -->|<!--#include file=\"sub/part.htm\" -->]");
    Put("head.htm", "head-1");
    Put("sub/part.htm", "part-1");
    StartServer();
  }
  // The page as served after it has had time to be kept, asked for twice.
  std::string KeptPage() {
    std::this_thread::sleep_for(300ms);  // older than the file system's timestamp granularity
    const std::string first = Get("/index.htm").body;
    EXPECT_EQ(Get("/index.htm").body, first);
    return first;
  }
};

TEST_F(KeptPageTest, EveryChangeShowsOnTheNextRequest) {
  const std::string missing = "<b>SSI Error = File Not Found: " + Local("later.htm") + "</b>";
  EXPECT_EQ(KeptPage(), "[head-1|<p>the news</p>|" + missing + "|part-1]");
  struct Step {
    const char* what;
    std::function<void()> change;
    std::string expected;
  };
  const std::string outside = (dir.Path() / "outside").string();
  const Step steps[] = {
      {"an included file rewritten, same size", [&] { Put("head.htm", "head-2"); },
       "[head-2|<p>the news</p>|" + missing + "|part-1]"},
      {"a file in a folder rewritten", [&] { Put("sub/part.htm", "part-2"); },
       "[head-2|<p>the news</p>|" + missing + "|part-2]"},
      {"a missing include comes", [&] { Put("later.htm", "later"); },
       "[head-2|<p>the news</p>|later|part-2]"},
      {"the news page regenerated", [&] { SetPage("<p>fresh</p>", ""); },
       "[head-2|<p>fresh</p>|later|part-2]"},
      {"an include removed", [&] { fs::remove(Local("head.htm")); },
       "[<b>SSI Error = File Not Found: " + Local("head.htm") + "</b>|<p>fresh</p>|later|part-2]"},
      {"the page itself rewritten",
       [&] {
         Put("index.htm",
             "[<!--#include file=\"later.htm\" -->|<!--#include file=\"sub/part.htm\" -->]");
       },
       "[later|part-2]"},
      {"an include swapped for a link to another file",
       [&] {
         Put("target.htm", "target-1");
         fs::remove(Local("later.htm"));
         fs::create_symlink(Local("target.htm"), Local("later.htm"));
       },
       "[target-1|part-2]"},
      {"the linked file rewritten, same size", [&] { Put("target.htm", "target-2"); },
       "[target-2|part-2]"},
      {"a folder swapped for a link out of WorkDir",
       [&] {
         fs::rename(Local("sub"), outside);
         fs::create_directory_symlink(outside, Local("sub"));
       },
       "[target-2|<b>SSI Error = File Not Found: " + Local("sub/part.htm") + "</b>]"},
  };
  for (const Step& step : steps) {
    KeptPage();
    step.change();
    EXPECT_EQ(Get("/index.htm").body, step.expected) << step.what;
  }
  // The page goes when its file goes.
  KeptPage();
  fs::remove(Local("index.htm"));
  EXPECT_EQ(Get("/index.htm").status, 404);
}

TEST_F(KeptPageTest, IncludeSettingsAndProgramFolder) {
  KeptPage();
  // Another news page name: the old name is a missing file now.
  doc.SetText(Field::HTMFileName, "velm-news.htm");
  EXPECT_EQ(Get("/index.htm").body,
            "[head-1|<b>SSI Error = File Not Found: " + Local("news.htm") +
                "</b>|<b>SSI Error = File Not Found: " + Local("later.htm") + "</b>|part-1]");
  // Another site folder with a page of the same name.
  KeptPage();
  TempDir other;
  fs::create_directories(other.Path() / "WorkDir");
  WriteFileBytes((other.Path() / "WorkDir" / "index.htm").string(), "other site");
  SetProgramDir(other.Path().string());
  EXPECT_EQ(Get("/index.htm").body, "other site");
}

}  // namespace
}  // namespace corvane::test
