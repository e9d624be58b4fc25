// The archive: which articles go onto which page, the pages' names, their links and index,
// and what a change of the document does to them.
#include "html/archive.h"

#include <gtest/gtest.h>

#include <set>

#include "core/clock.h"
#include "core/errors.h"
#include "core/messages.h"
#include "document/article_settings.h"
#include "html/news_feed.h"
#include "html/page_assembly.h"
#include "html/rich_text.h"
#include "support/scripted_ui.h"

namespace corvane {
namespace {

TEST(SplitForArchive, CutsThePublishedListIntoNewsPageAndPages) {
  const std::vector<int> published{9, 8, 7, 6, 5, 4, 3, 2, 1, 0};
  struct Case {
    int display, pageSize;
    std::vector<int> shown;
    std::vector<std::vector<int>> pages;
  };
  const Case cases[] = {
      {3, 3, {9, 8, 7}, {{6, 5, 4}, {3, 2, 1}, {0}}},
      {3, 0, {9, 8, 7}, {}},  // no archive: the rest is left out
      {0, 4, {}, {{9, 8, 7, 6}, {5, 4, 3, 2}, {1, 0}}},
      {10, 2, published, {}},  // everything fits on the news page
      {20, 2, published, {}},
      {8, 5, {9, 8, 7, 6, 5, 4, 3, 2}, {{1, 0}}},
  };
  for (const Case& c : cases) {
    const ArchiveSplit split = SplitForArchive(published, c.display, c.pageSize);
    EXPECT_EQ(split.shown, c.shown) << c.display << "/" << c.pageSize;
    EXPECT_EQ(split.pages, c.pages) << c.display << "/" << c.pageSize;
  }
  // Only the published articles count, in the order given (drafts left out by the caller).
  const ArchiveSplit some = SplitForArchive({7, 5, 2}, 1, 1);
  EXPECT_EQ(some.shown, (std::vector<int>{7}));
  EXPECT_EQ(some.pages, (std::vector<std::vector<int>>{{5}, {2}}));
  EXPECT_TRUE(SplitForArchive({}, 5, 5).pages.empty());
}

TEST(ArchiveName, PatternsAndTheirNumbers) {
  EXPECT_TRUE(ArchiveNameUsable("news-archive-N.htm"));
  EXPECT_TRUE(ArchiveNameUsable("Nachrichten-N.shtml"));
  for (const char* bad : {"", "archive.htm", "old/news-N.htm", "old\\news-N.htm", "a\tN.htm"})
    EXPECT_FALSE(ArchiveNameUsable(bad)) << bad;
}

class ArchiveTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetDateFormat("%Y-%m-%d");
    doc.SetText(Field::HTMFileName, "news.htm");
    doc.SetText(Field::Htm1, "[H1]");
    doc.SetText(Field::Htm2, "<h2>");
    doc.SetText(Field::Htm3, "</h2><p>");
    doc.SetText(Field::Htm4, "</p>");
    doc.SetText(Field::Htm5, "<hr>");
    doc.SetText(Field::Htm6, "[H6]");
    doc.SetText(Field::InHtm1, "<li>");
    doc.SetText(Field::InHtm2, "</li>");
    doc.SetText(Field::InHtm3, "<!--end-->");
    doc.SetInt(Field::SpinEdit1, 2);
  }
  void TearDown() override {
    SetDateFormat(std::nullopt);
    SetDefaultTexts();
  }
  void Add(int count) {
    for (int k = 0; k < count; ++k) {
      NewsArticle& a = doc.AddArticle();
      a.SetHeading("A" + std::to_string(k));
      a.SetNewsDate(ToDateTime({2024, 5, k % 28 + 1}));
      a.SetBody(WriteRtf(FromPlainText("Body " + std::to_string(k))));
    }
  }
  static Bytes Shown(int k) {
    return "<h2>A" + std::to_string(k) + "</h2><p>2024-05-" + (k + 1 < 10 ? "0" : "") +
           std::to_string(k + 1) + "</p>Body " + std::to_string(k) + "<hr>";
  }

  test::ScriptedUi ui;
  SiteDocument doc{ui};
};

TEST_F(ArchiveTest, OffByDefaultTheNewsPageIsAsBefore) {
  Add(5);
  EXPECT_FALSE(ArchiveWanted(doc));
  EXPECT_EQ(GetNewsPage(doc), "[H1]" + Shown(4) + Shown(3) + "[H6]");
  EXPECT_TRUE(CurrentSplit(doc).pages.empty());
  EXPECT_EQ(ArticlesOnSite(doc), (std::vector<int>{4, 3}));
  EXPECT_FALSE(ArchivePageOf(doc, "/news-archive-1.htm"));
}

// The articles past the display count can be edited while they are on the archive pages.
TEST_F(ArchiveTest, ArchivedArticlesStayEditable) {
  Add(5);
  doc.SpinEdit1Change();
  EXPECT_FALSE(doc.Article(2).NEnabled());
  EXPECT_TRUE(doc.Article(3).NEnabled());
  doc.SetFlag(Field::ArchiveCheckBox, true);
  for (int k = 0; k < 5; ++k) EXPECT_TRUE(doc.Article(k).NEnabled()) << k;
  doc.SetFlag(Field::ArchiveCheckBox, false);
  EXPECT_FALSE(doc.Article(0).NEnabled());
  EXPECT_TRUE(doc.Article(4).NEnabled());
}

TEST_F(ArchiveTest, PagesLinkNewerAndOlderAndTheNewsPageLinksToTheFirst) {
  Add(7);
  doc.SetFlag(Field::ArchiveCheckBox, true);
  // The page size follows the display count until it is set.
  EXPECT_EQ(ArchivePageSize(doc), 2);
  ASSERT_EQ(CurrentSplit(doc).pages.size(), 3u);
  const Bytes older1 = "<a href=\"news-archive-1.htm\">Older</a>";
  EXPECT_EQ(GetNewsPage(doc), "[H1]" + Shown(6) + Shown(5) + "<p class=\"news-archive-links\">" +
                                  older1 + "</p>[H6]");
  EXPECT_EQ(GetArchivePage(doc, 1),
            "[H1]" + Shown(4) + Shown(3) +
                "<p class=\"news-archive-links\"><a href=\"news.htm\">Newer</a> | "
                "<a href=\"news-archive-2.htm\">Older</a></p>[H6]");
  EXPECT_EQ(GetArchivePage(doc, 3),
            "[H1]" + Shown(0) +
                "<p class=\"news-archive-links\"><a href=\"news-archive-2.htm\">Newer</a></p>[H6]");
  EXPECT_THROW(GetArchivePage(doc, 4), CorvaneError);
  EXPECT_THROW(GetArchivePage(doc, 0), CorvaneError);
  EXPECT_EQ(ArticlesOnSite(doc), (std::vector<int>{6, 5, 4, 3, 2, 1, 0}));

  // A page size of its own; the texts of the links come from the message table.
  doc.SetInt(Field::ArchivePageSize, 4);
  MessageTexts()[MsgArchiveNewer] = "J\xFCnger";
  EXPECT_EQ(CurrentSplit(doc).pages, (std::vector<std::vector<int>>{{4, 3, 2, 1}, {0}}));
  EXPECT_NE(GetArchivePage(doc, 2).find(">J&uuml;nger</a>"), Bytes::npos);
}

// Drafts and articles not due yet are on no archive page and take no place there; an article
// that becomes due takes its place and pushes the older ones down a page.
TEST_F(ArchiveTest, DraftsAndArticlesNotDueAreOnNoArchivePage) {
  Add(7);  // dated 2024-05-01 to 2024-05-07
  doc.SetFlag(Field::ArchiveCheckBox, true);
  doc.SetFlag(Field::ShowFromDate, true);
  doc.Article(4).SetDraft(true);
  SetClock([] { return ToDateTime({2024, 5, 6}) + 0.5; });  // article 6 is due tomorrow
  EXPECT_EQ(CurrentSplit(doc).shown, (std::vector<int>{5, 3}));
  EXPECT_EQ(CurrentSplit(doc).pages, (std::vector<std::vector<int>>{{2, 1}, {0}}));
  Bytes site = GetNewsPage(doc);
  for (int page = 1; page <= 2; ++page) site += GetArchivePage(doc, page);
  EXPECT_EQ(site.find("A4"), Bytes::npos) << "the draft";
  EXPECT_EQ(site.find("A6"), Bytes::npos) << "not due";
  EXPECT_EQ(ArticlesOnSite(doc), (std::vector<int>{5, 3, 2, 1, 0}));

  SetClock([] { return ToDateTime({2024, 5, 7}) + 0.5; });
  EXPECT_EQ(CurrentSplit(doc).shown, (std::vector<int>{6, 5}));
  EXPECT_EQ(CurrentSplit(doc).pages, (std::vector<std::vector<int>>{{3, 2}, {1, 0}}));
  // The cached news page follows the clock without an edit.
  EXPECT_NE(GetNewsPage(doc).find("A6"), Bytes::npos);
  EXPECT_NE(GetArchivePage(doc, 2).find("A0"), Bytes::npos);
  SetClock({});
}

TEST_F(ArchiveTest, NamesFollowThePatternAndTheNewsPagesFolder) {
  Add(9);
  doc.SetFlag(Field::ArchiveCheckBox, true);
  doc.SetText(Field::HTMFileName, "/site/news/index.shtml");
  doc.SetText(Field::ArchiveName, "Old News N.shtml");
  EXPECT_EQ(ArchivePageName(doc, 12), "Old News 12.shtml");
  EXPECT_EQ(ArchivePagePath(doc, 3), "site/news/Old News 3.shtml");
  EXPECT_NE(GetArchivePage(doc, 1).find("<a href=\"index.shtml\">Newer</a> | "
                                        "<a href=\"Old%20News%202.shtml\">Older</a>"),
            Bytes::npos);
  // Requests name a page exactly, within the pages there are.
  struct Case {
    const char* path;
    std::optional<int> number;
  };
  const Case cases[] = {
      {"/site/news/Old News 1.shtml", 1}, {"/Old News 4.shtml", 4},   {"/Old News 5.shtml", {}},
      {"/Old News 0.shtml", {}},          {"/Old News 01.shtml", {}}, {"/Old News .shtml", {}},
      {"/Old News x.shtml", {}},          {"/Old News 1.shtmlx", {}}, {"/index.shtml", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ArchivePageOf(doc, c.path), c.number) << c.path;
  // A pattern that cannot name the pages is not used: the default names them.
  doc.SetText(Field::ArchiveName, "archive.htm");
  EXPECT_EQ(ArchivePageName(doc, 2), "news-archive-2.htm");
  EXPECT_EQ(ArchivePageOf(doc, "/news-archive-2.htm"), 2);
}

TEST_F(ArchiveTest, EachPageHasItsOwnIndexWithAnchorsThatAreUniqueAcrossTheSite) {
  Add(9);
  doc.SetFlag(Field::ArchiveCheckBox, true);
  doc.SetFlag(Field::InCheckBox, true);
  doc.SetInt(Field::ArchivePageSize, 3);
  std::vector<Bytes> pages{GetNewsPage(doc)};
  for (int n = 1; n <= 3; ++n) pages.push_back(GetArchivePage(doc, n));
  EXPECT_EQ(pages[1].find("[H1]<li><a href=\"#6\">A6</a></li><li><a href=\"#5\">A5</a></li><li>"),
            0u);
  std::set<Bytes> anchors;
  for (const Bytes& page : pages) {
    // Every index link of a page has its anchor on the same page.
    for (std::size_t at = page.find("href=\"#"); at != Bytes::npos;
         at = page.find("href=\"#", at + 1)) {
      const Bytes number = page.substr(at + 7, page.find('"', at + 7) - at - 7);
      EXPECT_NE(page.find("<a name=\"" + number + "\">"), Bytes::npos) << number;
    }
    for (std::size_t at = page.find("<a name=\""); at != Bytes::npos;
         at = page.find("<a name=\"", at + 1))
      EXPECT_TRUE(anchors.insert(page.substr(at, page.find('>', at) - at)).second);
  }
  EXPECT_EQ(anchors.size(), 9u);  // every article once, across the news page and the archive
}

TEST_F(ArchiveTest, AnEditChangesOnlyItsPageAndADeletionMovesTheRestUp) {
  Add(9);
  doc.SetFlag(Field::ArchiveCheckBox, true);
  const auto pages = [&] {
    std::vector<Bytes> all{GetNewsPage(doc)};
    for (int n = 1; n <= static_cast<int>(CurrentSplit(doc).pages.size()); ++n)
      all.push_back(GetArchivePage(doc, n));
    return all;
  };
  const std::vector<Bytes> before = pages();
  ASSERT_EQ(before.size(), 5u);  // the news page and four archive pages (2, 2, 2, 1)
  doc.Article(3).SetBody(WriteRtf(FromPlainText("Edited")));
  doc.NewsPageStale = true;
  const std::vector<Bytes> edited = pages();
  for (std::size_t n = 0; n < before.size(); ++n)
    EXPECT_EQ(edited[n] == before[n], n != 2) << n;  // article 3 is on archive page 2
  doc.DeleteArticle(doc.Article(8));
  const std::vector<Bytes> after = pages();
  EXPECT_EQ(after.size(), 4u);  // eight articles: the news page and three archive pages
  EXPECT_EQ(after[3].find("Body 0"), after[3].rfind("Body 0"));
  EXPECT_NE(after[0].find("Body 7"), Bytes::npos);
}

// The one style sheet goes with the news page: it holds the colours of archived articles too,
// also when no archive page was made before it.
TEST_F(ArchiveTest, TheStyleSheetHoldsTheColoursOfArchivedArticles) {
  Add(5);
  RichText blue = FromPlainText("blue");
  blue.paragraphs[0].runs[0].format.color = 0x0000FF;
  doc.Article(0).SetBody(WriteRtf(blue));
  doc.SetFlag(Field::ArchiveCheckBox, true);
  GetNewsPage(doc);
  Bytes css;
  GetCssStream(doc, css);
  EXPECT_EQ(css, ".nd0{ color: #0000FF }\r\n");
  EXPECT_NE(GetArchivePage(doc, 2).find("<span class=\"nd0\">blue</span>"), Bytes::npos);
  // Without the archive the article is on no page, and the sheet stays as it was.
  doc.SetFlag(Field::ArchiveCheckBox, false);
  GetNewsPage(doc);
  css.clear();
  GetCssStream(doc, css);
  EXPECT_EQ(css, ".nd0{ color: #0000FF }\r\n");
}

TEST_F(ArchiveTest, TheFeedKeepsTheNewsPagesArticlesOnly) {
  Add(7);
  doc.SetFlag(Field::ArchiveCheckBox, true);
  doc.SetFlag(Field::FeedCheckBox, true);
  doc.SetText(Field::URLlink, "https://example.org/");
  const std::string feed = GetFeed(doc);
  std::size_t entries = 0;
  for (std::size_t at = feed.find("<entry>"); at != std::string::npos;
       at = feed.find("<entry>", at + 1))
    ++entries;
  EXPECT_EQ(entries, 2u);
  EXPECT_NE(feed.find("A6"), std::string::npos);
  EXPECT_EQ(feed.find("A4"), std::string::npos);
}

}  // namespace
}  // namespace corvane
