// The news feed: which articles it holds, their ids when articles are added, deleted and
// moved, UTF-8 from the document's code page, absolute addresses, dates with the local
// offset, and the link line for the page head.
#include "html/news_feed.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <map>

#include "core/clock.h"
#include "html/page_assembly.h"
#include "html/rich_text.h"
#include "support/scripted_ui.h"

namespace corvane {
namespace {

// The text of every <tag>…</tag> in the feed, in order.
std::vector<std::string> All(const std::string& xml, const std::string& tag) {
  // The pattern has no room for attributes, so a tag that carries them is not found. Over a whole
  // feed the result mixes the feed's own elements with those of its entries.
  std::vector<std::string> out;
  const std::string open = "<" + tag + ">", close = "</" + tag + ">";
  for (std::size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    const std::size_t end = xml.find(close, at);
    out.push_back(xml.substr(at + open.size(), end - at - open.size()));
  }
  return out;
}

class FeedTest : public ::testing::Test {
 protected:
  void SetUp() override {
    doc.SetText(Field::URLlink, "www.example.com/site");
    doc.SetText(Field::HTMFileName, "news/index.htm");
    doc.SetFlag(Field::FeedCheckBox, true);
  }
  NewsArticle& Add(const Bytes& heading, double date, std::string_view body = "Body") {
    NewsArticle& a = doc.AddArticle();
    a.SetHeading(heading);
    a.SetNewsDate(date);
    a.SetBody(WriteRtf(FromPlainText(body)));
    return a;
  }
  // Entry title → id, as the feed gives them.
  std::map<std::string, std::string> Ids() {
    const std::string feed = GetFeed(doc);
    std::map<std::string, std::string> ids;
    const auto entries = All(feed, "entry");
    for (const auto& e : entries) ids[All(e, "title").at(0)] = All(e, "id").at(0);
    EXPECT_EQ(ids.size(), entries.size());  // no two entries share a title here
    return ids;
  }

  test::ScriptedUi ui;
  SiteDocument doc{ui};
};

TEST_F(FeedTest, AddingDeletingAndMovingArticlesKeepsEveryOtherId) {
  const double day = ToDateTime({2026, 3, 1, 9, 30, 0});
  Add("A", day);
  Add("B", day + 1);
  Add("C", day + 2);
  Add("Same second", day + 2);  // told apart from C by its heading
  const auto before = Ids();
  ASSERT_EQ(before.size(), 4u);
  EXPECT_NE(before.at("C"), before.at("Same second"));
  // rfind from position 0 can match only at the beginning, which makes this a prefix test. The id
  // holds the host without the site's folder, and the article's own date.
  EXPECT_EQ(before.at("A").rfind("tag:www.example.com,2026-03-01:", 0), 0u) << before.at("A");

  ASSERT_TRUE(doc.MoveUp(0));  // A becomes newer than B
  EXPECT_EQ(Ids(), before);
  // The order is now B, A, C, Same second, and this step swaps the last two. They share their
  // second, so an id that depended on which of them comes first would change here.
  ASSERT_TRUE(doc.MoveDown(3));
  EXPECT_EQ(Ids(), before);

  // Five articles stay within the default display count, which the page tests show to be seven, so
  // none drops out of the feed. D has no earlier id to compare with and is taken out again.
  Add("D", day + 3);
  auto after = Ids();
  after.erase("D");
  EXPECT_EQ(after, before);

  doc.DeleteArticle(doc.Article(0));
  after = Ids();
  for (const auto& [title, id] : after) {
    if (title == "D") continue;
    EXPECT_EQ(id, before.at(title)) << title;
  }
}

TEST_F(FeedTest, TwoArticlesWithTheSameSecondAndHeadingStillDiffer) {
  const double when = ToDateTime({2026, 3, 1, 9, 30, 0});
  Add("Twin", when);
  Add("Twin", when);
  // Ids() maps titles to ids and would fold the twins into one, so the raw list of ids is
  // compared.
  const std::string feed = GetFeed(doc);
  const auto ids = All(feed, "id");
  ASSERT_EQ(ids.size(), 3u);  // the feed's and two entries'
  EXPECT_NE(ids[1], ids[2]);
}

TEST_F(FeedTest, HoldsTheShownArticlesNewestFirstWithAbsoluteAddresses) {
  doc.SetText(Field::HtmUrlAtt, "");
  doc.SetInt(Field::SpinEdit1, 2);
  doc.SetFlag(Field::InCheckBox, true);
  doc.SetText(Field::ImageDir, "images");
  doc.SetFlag(Field::BitCheckBox, true);
  const double day = ToDateTime({2026, 1, 10, 12, 0, 0});
  Add("Old", day);
  Add("Middle", day + 1, "see www.example.org/x");
  NewsArticle& last = Add("New", day + 2);
  LoadedPicture p;
  p.kind = PictureKind::Bitmap;
  p.image.width = 4;
  p.image.height = 2;
  p.image.rgb.assign(24, 90);
  last.AttachLoadedPicture(p);
  last.SetImageAlt("A \"quoted\" <alt>");

  const std::string feed = GetFeed(doc);
  const auto entries = All(feed, "entry");
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(All(entries[0], "title")[0], "New");
  EXPECT_EQ(All(entries[1], "title")[0], "Middle");
  // The link points at the article's anchor on the news page.
  EXPECT_NE(entries[0].find("href=\"http://www.example.com/site/news/index.htm#2\""),
            std::string::npos);
  // The picture: the page's relative address made absolute, the alt text escaped twice (once
  // for the HTML, once for the XML around it).
  EXPECT_NE(entries[0].find("src=&quot;http://www.example.com/site/images/" + last.ImageFilename() +
                            "&quot;"),
            std::string::npos)
      << entries[0];
  EXPECT_NE(entries[0].find("A &amp;quot;quoted&amp;quot; &amp;lt;alt&amp;gt;"), std::string::npos);
  EXPECT_NE(entries[1].find("href=&quot;http://www.example.org/x&quot;"), std::string::npos)
      << entries[1];
  EXPECT_NE(feed.find("<link rel=\"self\" type=\"application/atom+xml\" "
                      "href=\"http://www.example.com/site/news.xml\"/>"),
            std::string::npos);
  // The feed is as new as its newest article.
  EXPECT_EQ(All(feed, "updated")[0], Rfc3339(day + 2));
}

TEST_F(FeedTest, TextsBecomeUtf8FromTheDocumentsCodePage) {
  doc.SetFlag(Field::HtmDisableCC, false);
  Add("Caf\xe9 cr\xe8me \x93quoted\x94 \x80", ToDateTime({2026, 2, 1}), "na\xefve \xe0 la");
  std::string feed = GetFeed(doc);
  EXPECT_NE(
      feed.find(
          "<title>Caf\xc3\xa9 cr\xc3\xa8me \xe2\x80\x9cquoted\xe2\x80\x9d \xe2\x82\xac</title>"),
      std::string::npos)
      << feed;
  EXPECT_NE(feed.find("na&amp;iuml;ve"), std::string::npos);  // the page's entities, escaped

  // A Russian document in Windows-1251.
  doc.CodePage = 204;
  doc.Article(0).SetHeading("\xcd\xee\xe2\xee\xf1\xf2\xe8");                    // Новости
  doc.Article(0).SetBody(WriteRtf(FromPlainText("\xcf\xf0\xe8\xe2\xe5\xf2")));  // Привет
  doc.SetText(Field::FeedTitle, "\xc0\xe1\xe2");                                // Абв
  feed = GetFeed(doc);
  EXPECT_NE(feed.find("<title>\xd0\x9d\xd0\xbe\xd0\xb2\xd0\xbe\xd1\x81\xd1\x82\xd0\xb8</title>"),
            std::string::npos)
      << feed;
  // The body as the page has it: each letter a reference, whatever charset a reader assumes.
  EXPECT_NE(feed.find("&amp;#1055;&amp;#1088;&amp;#1080;&amp;#1074;&amp;#1077;&amp;#1090;"),
            std::string::npos)
      << feed;
  EXPECT_NE(feed.find("<title>\xd0\x90\xd0\xb1\xd0\xb2</title>"), std::string::npos);
}

TEST_F(FeedTest, ControlCharactersThatXmlForbidsAreLeftOut) {
  // The length is 4 + 1 + 5 + 1 + 4 = 15 bytes. XML 1.0 forbids these two characters even as
  // numeric references, so escaping them would not keep the feed well-formed.
  Add(Bytes("Bell\x07 and \x01zero", 15), ToDateTime({2026, 2, 1}));
  const std::string feed = GetFeed(doc);
  EXPECT_NE(feed.find("<title>Bell and zero</title>"), std::string::npos);
}

TEST(FeedDates, CarryTheLocalOffsetOfTheirOwnDate) {
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(Rfc3339(ToDateTime({2026, 1, 15, 8, 5, 9})), "2026-01-15T08:05:09+01:00");
  EXPECT_EQ(Rfc3339(ToDateTime({2026, 7, 15, 23, 59, 59})), "2026-07-15T23:59:59+02:00");
  setenv("TZ", "America/St_Johns", 1);
  tzset();
  EXPECT_EQ(Rfc3339(ToDateTime({2026, 1, 15, 8, 0, 0})), "2026-01-15T08:00:00-03:30");
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(FeedAddresses, ReferencesResolveAgainstTheNewsPage) {
  const std::string base = "http://example.com/site/news/index.htm";
  // The folder of the base is /site/news/. Three steps up are one more than it has folders, and
  // the extra one is dropped at the root. A bare fragment keeps the file name, and a reference
  // with its own scheme passes unchanged.
  const std::pair<const char*, const char*> cases[] = {
      {"images/a.jpg", "http://example.com/site/news/images/a.jpg"},
      {"../images/a.jpg", "http://example.com/site/images/a.jpg"},
      {"../../../a.jpg", "http://example.com/a.jpg"},
      {"/a.jpg", "http://example.com/a.jpg"},
      {"//cdn.example.net/a.jpg", "http://cdn.example.net/a.jpg"},
      {"#3", "http://example.com/site/news/index.htm#3"},
      {"https://other.org/x?y#z", "https://other.org/x?y#z"},
      {"mailto:me@example.com", "mailto:me@example.com"},
      {"./a.htm?q=1", "http://example.com/site/news/a.htm?q=1"},
  };
  for (const auto& [ref, want] : cases) EXPECT_EQ(ResolveUrl(ref, base), want) << ref;
  // Without a site address the page's own relative addresses stay as they are.
  EXPECT_EQ(ResolveUrl("../images/a.jpg", "news/index.htm"), "../images/a.jpg");
  // data-src ends in src but is another attribute, so its value stays.
  EXPECT_EQ(AbsoluteLinks("<a href=\"x.htm\" data-src=\"y\"><img src=\"/p.jpg\">", base),
            "<a href=\"http://example.com/site/news/x.htm\" data-src=\"y\">"
            "<img src=\"http://example.com/p.jpg\">");
  EXPECT_EQ(AbsoluteLinks("<a href=\"x.htm\">", ""), "<a href=\"x.htm\">");
}

TEST(FeedHead, TheLinkLineAndTheTitleFollowTheSettings) {
  test::ScriptedUi ui;
  SiteDocument doc(ui);
  EXPECT_EQ(FeedTitleText(doc), "News");
  doc.SetText(Field::URLlink, "https://example.com/");
  EXPECT_EQ(FeedTitleText(doc), "https://example.com/");
  doc.SetText(Field::Htm1, "<html><head><TITLE> Our \"news\" </TITLE></head>");
  EXPECT_EQ(FeedTitleText(doc), "Our \"news\"");
  EXPECT_EQ(FeedLinkLine(doc),
            "<link rel=\"alternate\" type=\"application/atom+xml\" "
            "title=\"Our &quot;news&quot;\" href=\"news.xml\" />");
  doc.SetText(Field::FeedTitle, "Feed");
  doc.SetText(Field::FeedName, "atom.xml");
  EXPECT_EQ(FeedLinkLine(doc),
            "<link rel=\"alternate\" type=\"application/atom+xml\" "
            "title=\"Feed\" href=\"atom.xml\" />");
}

}  // namespace
}  // namespace corvane
