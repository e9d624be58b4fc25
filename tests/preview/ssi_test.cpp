// Server-side includes as the preview expands them, through real requests.
#include "preview/ssi.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "html/page_assembly.h"
#include "preview_fixture.h"

namespace corvane::test {
namespace {

class SsiTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    Put("inc/head.htm", "HEAD");
    StartServer();
  }
  // The expansion of a page as the preview serves it.
  std::string Expanded(const std::string& page) {
    Put("page.htm", page);
    const HttpReply r = Get("/page.htm");
    EXPECT_EQ(r.status, 200);
    return r.body;
  }
};

TEST_F(SsiTest, Directives) {
  const std::string pad(600, '.');
  struct Case {
    std::string page;
    std::string expanded;
  };
  const Case cases[] = {
      // VIRTUAL= and FILE= name the same file; a leading "/" is part of the mapping.
      {"a<!--#include virtual=\"/inc/head.htm\" -->b", "aHEADb"},
      {"a<!--#include file=\"inc/head.htm\" -->b", "aHEADb"},
      {"<!--#include FILE=\"inc\\head.htm\"-->", "HEAD"},
      {"<!--#include virtual=\"/../inc/./head.htm\" -->", "HEAD"},
      // Several directives, one after the other.
      {"<!--#include file=\"inc/head.htm\" -->|<!--#include file=\"inc/head.htm\" -->",
       "HEAD|HEAD"},
      // Without VIRTUAL= or FILE= in its window a directive vanishes.
      {"a<!--#include something -->b", "ab"},
      {"a<!--#include" + std::string(490, ' ') + "file=\"inc/head.htm\" -->b",
       "a--#include" + std::string(490, ' ') + "file=\"inc/head.htm\" -->b"},
      // Without "-->" in the window only "<!" is replaced; the rest stays visible.
      {"<!--#include file=\"inc/head.htm\" " + pad + "-->",
       "HEAD--#include file=\"inc/head.htm\" " + pad + "-->"},
      // Capitals in the directive's start make it plain text.
      {"<!--#INCLUDE file=\"inc/head.htm\" -->", "<!--#INCLUDE file=\"inc/head.htm\" -->"},
      // The news page by its name, when no file of that name exists.
      {"[<!--#include virtual=\"/news.htm\" -->]", "[<p>the news</p>]"},
      {"[<!--#include virtual=\"/archive/news.htm\" -->]", "[<p>the news</p>]"},
      // Names that are not there.
      {"<!--#include file=\"nothere.htm\" -->",
       "<b>SSI Error = File Not Found: " + Local("nothere.htm") + "</b>"},
      {"<!--#include file=nothere -->",
       "<b>SSI Error = File Not Found: " + (dir.Path() / "WorkDir").string() + "</b>"},
  };
  for (const Case& c : cases) EXPECT_EQ(Expanded(c.page), c.expanded) << c.page;
}

TEST_F(SsiTest, NewsPageIsExpandedAndAFileOfItsNameWins) {
  SetPage("<p>news <!--#include file=\"inc/head.htm\" --></p>", "");
  EXPECT_EQ(Get("/news.htm").body, "<p>news HEAD</p>");
  EXPECT_EQ(Expanded("<!--#include virtual=\"/news.htm\" -->"), "<p>news HEAD</p>");
  Put("news.htm", "a file");
  EXPECT_EQ(Expanded("<!--#include virtual=\"/news.htm\" -->"), "a file");
}

TEST_F(SsiTest, AnArchivePageIsIncludedByItsNameAndAFileOfItsNameWins) {
  {
    std::lock_guard lock(doc.PreviewLock());
    doc.SetText(Field::Htm1, "[");
    doc.SetText(Field::Htm2, "<h2>");
    doc.SetText(Field::Htm6, "]");
    doc.SetInt(Field::SpinEdit1, 1);
    doc.SetFlag(Field::HtmNoDate, true);
    for (const char* heading : {"Old", "New"}) doc.AddArticle().SetHeading(heading);
  }
  // Off, the name is an ordinary file name.
  EXPECT_EQ(Expanded("<!--#include virtual=\"/news-archive-1.htm\" -->"),
            "<b>SSI Error = File Not Found: " + Local("news-archive-1.htm") + "</b>");
  {
    std::lock_guard lock(doc.PreviewLock());
    doc.SetFlag(Field::ArchiveCheckBox, true);
    doc.SetText(Field::HTMFileName, "news");  // contained in the archive's names
  }
  EXPECT_EQ(Expanded("<!--#include virtual=\"/news-archive-1.htm\" -->"),
            "[<h2>Old<p class=\"news-archive-links\"><a href=\"news\">Newer</a></p>]");
  // Past the last page it names no archive page: here the news page, whose name it contains.
  EXPECT_EQ(
      Expanded("<!--#include virtual=\"/news-archive-2.htm\" -->"),
      "[<h2>New<p class=\"news-archive-links\"><a href=\"news-archive-1.htm\">Older</a></p>]");
  Put("news-archive-1.htm", "a file");
  EXPECT_EQ(Expanded("<!--#include virtual=\"/news-archive-1.htm\" -->"), "a file");
}

TEST_F(SsiTest, FrontPageSnippetByItsName) {
  // The snippet exists to be included in the site's front page; a file of that name wins.
  doc.SetText(Field::fHtm1, "<i>Updated ");
  doc.SetText(Field::fHtm2, "</i>");
  const std::string snippet = GetFrontPage(doc);
  ASSERT_EQ(snippet.rfind("<i>Updated ", 0), 0u);
  EXPECT_EQ(Expanded("[<!--#include virtual=\"/front.htm\" -->]"), "[" + snippet + "]");
  EXPECT_EQ(Expanded("[<!--#include file=\"sub/front.htm\" -->]"), "[" + snippet + "]");
  Put("front.htm", "a file");
  EXPECT_EQ(Expanded("[<!--#include virtual=\"/front.htm\" -->]"), "[a file]");
  doc.SetText(Field::FrontName, "");
  EXPECT_EQ(Expanded("<!--#include virtual=\"/other.htm\" -->"),
            "<b>SSI Error = File Not Found: " + Local("other.htm") + "</b>");
}

TEST_F(SsiTest, EmptyNewsPageNameNeverMatches) {
  doc.SetText(Field::HTMFileName, "");
  SetPage("<p>the news</p>", "");
  EXPECT_EQ(Expanded("<!--#include virtual=\"/x.htm\" -->"),
            "<b>SSI Error = File Not Found: " + Local("x.htm") + "</b>");
}

TEST_F(SsiTest, SelfInclusionEndsAtTheNestingLimit) {
  Put("loop.htm", "x<!--#include file=\"loop.htm\" -->");
  const HttpReply r = Get("/loop.htm");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, std::string(kMaxIncludeDepth + 1, 'x') +
                        "<b>SSI Error = Include nesting too deep: " + Local("loop.htm") + "</b>");
}

TEST_F(SsiTest, ManyfoldSelfInclusionEndsAtTheIncludeBudget) {
  Put("tree.htm",
      "<!--#include file=\"tree.htm\" --><!--#include file=\"tree.htm\" -->"
      "<!--#include file=\"tree.htm\" -->");
  const HttpReply r = Get("/tree.htm");
  EXPECT_EQ(r.status, 200);
  EXPECT_NE(r.body.find("<b>SSI Error = Too many includes: " + Local("tree.htm") + "</b>"),
            std::string::npos);
}

TEST(ToLocalSeparators, EverySeparatorBecomesTheLocalOne) {
  EXPECT_EQ(ToLocalSeparators("news/a\\b.htm"), "news/a/b.htm");
  EXPECT_EQ(ToLocalSeparators("plain"), "plain");
}

TEST(GetFileInString, BytesUnchangedAndErrors) {
  TempDir dir;
  const std::string data("a\r\nb\0c\xff\n", 8);
  WriteFileBytes(dir / "f", data);
  EXPECT_EQ(GetFileInString(dir / "f"), data);
  EXPECT_THROW(GetFileInString(dir / "missing"), CorvaneError);
  // Never waits on a FIFO, never reads a device or a file beyond the cap.
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_THROW(GetFileInString(fifo), CorvaneError);
  EXPECT_THROW(GetFileInString("/dev/zero"), CorvaneError);
  WriteFileBytes(dir / "big", "");
  std::filesystem::resize_file(dir / "big", kMaxExpandedPage + 1);
  EXPECT_THROW(GetFileInString(dir / "big"), CorvaneError);
}

}  // namespace
}  // namespace corvane::test
