// The news page, the front-page snippet and the style sheet of a document: the order of the
// pieces, the index and anchors, pictures and their addresses, the caches and what
// invalidates them, failures, and generation from several threads.
#include "html/page_assembly.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/clock.h"
#include "core/errors.h"
#include "core/program.h"
#include "html/rich_text.h"
#include "support/scripted_ui.h"

namespace corvane {
namespace {

// Wraps the text in the editor's RTF shape, because the page converter works on RTF bodies. Text
// without special characters, such as "Body 2", comes out on the page unchanged.
Bytes PlainBody(std::string_view text) {
  return WriteRtf(FromPlainText(text));
}

// Each test gets its own ScriptedUi and document. The template texts differ from one another, so
// an exact comparison of the page shows which piece is missing or out of place.
class PageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The date format is not part of the document, so it is set here for the expected dates and
    // withdrawn in TearDown; otherwise it would carry over into tests that run later in the same
    // process.
    SetDateFormat("%Y-%m-%d");
    doc.SetText(Field::Htm1, "[H1]");
    doc.SetText(Field::Htm2, "<h2>");
    doc.SetText(Field::Htm3, "</h2><p>");
    doc.SetText(Field::Htm4, "</p>");
    doc.SetText(Field::Htm5, "<hr>");
    doc.SetText(Field::Htm6, "[H6]");
    doc.SetText(Field::InHtm1, "<li>");
    doc.SetText(Field::InHtm2, "</li>");
    doc.SetText(Field::InHtm3, "<!--end-->");
  }
  void TearDown() override { SetDateFormat(std::nullopt); }

  // Articles are appended: the k-th call on an empty document makes Article(k), dated May k + 1,
  // so k must stay below 31. The returned reference is still used after further articles have been
  // added.
  NewsArticle& Add(int k) {
    NewsArticle& a = doc.AddArticle();
    a.SetHeading("A" + std::to_string(k));
    a.SetNewsDate(ToDateTime({2024, 5, k + 1}));
    a.SetBody(PlainBody("Body " + std::to_string(k)));
    return a;
  }
  // The article as the default template shows it, without index.
  static Bytes Shown(int k) {
    // The day is k + 1 and needs padding to two digits. Shown(2) is
    // "<h2>A2</h2><p>2024-05-03</p>Body 2<hr>".
    const std::string d = std::to_string(k + 1);
    return "<h2>A" + std::to_string(k) + "</h2><p>2024-05-" + (k + 1 < 10 ? "0" : "") + d +
           "</p>Body " + std::to_string(k) + "<hr>";
  }
  void AttachPicture(NewsArticle& a, int width, int height) {
    LoadedPicture p;
    p.kind = PictureKind::Bitmap;
    p.image.width = width;
    p.image.height = height;
    // Three bytes per pixel, all of the same grey: a 40 by 30 picture takes 3600 bytes. The buffer
    // size has to agree with width and height.
    p.image.rgb.assign(static_cast<std::size_t>(width * height * 3), 200);
    a.AttachLoadedPicture(p);
  }

  // Must stay declared before doc, which receives a reference to it on construction. Members are
  // built in this order and destroyed in reverse, so the document never outlives its user
  // interface.
  test::ScriptedUi ui;
  SiteDocument doc{ui};
};

TEST_F(PageTest, NewestFirstWithTemplatePieces) {
  for (int k = 0; k < 3; ++k) Add(k);
  // The page walks the article list from the last index down to the first, so the article added
  // last leads.
  EXPECT_EQ(GetNewsPage(doc), "[H1]" + Shown(2) + Shown(1) + Shown(0) + "[H6]");
}

TEST_F(PageTest, DisplayCountLimitsTheArticles) {
  for (int k = 0; k < 10; ++k) Add(k);
  Bytes expected = "[H1]";
  // The display count is not set here and its default lets seven articles through: indexes 9 down
  // to 3 are shown and 2, 1 and 0 are left out.
  for (int k = 9; k >= 3; --k) expected += Shown(k);
  EXPECT_EQ(GetNewsPage(doc), expected + "[H6]");
  doc.SetInt(Field::SpinEdit1, 0);
  doc.SetFlag(Field::InCheckBox, true);
  // With a count of 0 the index has no entries, yet its closing piece InHtm3 is still written
  // between the page's first and last piece.
  EXPECT_EQ(GetNewsPage(doc), "[H1]<!--end-->[H6]");
}

TEST_F(PageTest, IndexPointsToTheAnchors) {
  for (int k = 0; k < 3; ++k) Add(k);
  doc.SetFlag(Field::InCheckBox, true);
  const Bytes page = GetNewsPage(doc);
  // 88 characters are the 4 of "[H1]" and three index entries of 28 each, such as <li><a
  // href="#2">A2</a></li>.
  EXPECT_EQ(page.substr(0, 88),
            "[H1]<li><a href=\"#2\">A2</a></li><li><a href=\"#1\">A1</a></li><li><a "
            "href=\"#0\">A0</a></li>");
  // The number in link and anchor is the article's position in the document, so A2 at index 2 gets
  // "2". The anchor goes inside the heading piece.
  EXPECT_NE(page.find("<!--end--><h2><a name=\"2\">A2</a></h2>"), Bytes::npos);
  EXPECT_LT(page.find("<a name=\"1\">A1</a>"), page.find("<a name=\"0\">A0</a>"));
  // Moving an article renumbers index and anchors although its fragment is cached.
  doc.MoveUp(0);
  // A0 now stands at index 1 and must show that number in both places. This works because heading
  // and anchor are written outside the cached fragment, which starts after the heading.
  const Bytes moved = GetNewsPage(doc);
  EXPECT_NE(moved.find("<a href=\"#1\">A0</a>"), Bytes::npos);
  EXPECT_NE(moved.find("<a name=\"1\">A0</a></h2><p>2024-05-01</p>Body 0"), Bytes::npos);
}

TEST_F(PageTest, HeadingEscapedUnlessConversionIsOff) {
  Add(0).SetHeading("Fish & Chips");
  EXPECT_NE(GetNewsPage(doc).find("<h2>Fish &amp; Chips</h2>"), Bytes::npos);
  // Turning conversion off has to reach the heading, the index entry and the anchor alike. The
  // heading was already generated once in escaped form, so the switch must also take effect on a
  // page built before.
  doc.SetFlag(Field::HtmDisableCC, true);
  EXPECT_NE(GetNewsPage(doc).find("<h2>Fish & Chips</h2>"), Bytes::npos);
  doc.SetFlag(Field::InCheckBox, true);
  const Bytes page = GetNewsPage(doc);
  EXPECT_NE(page.find("<a href=\"#0\">Fish & Chips</a>"), Bytes::npos);
  EXPECT_NE(page.find("<a name=\"0\">Fish & Chips</a>"), Bytes::npos);
  doc.SetFlag(Field::HtmDisableCC, false);
  EXPECT_EQ(IndexTitle(doc, doc.Article(0)), "Fish &amp; Chips");
}

TEST_F(PageTest, NoDateLeavesOutDateAndHtm4) {
  Add(0);
  doc.SetFlag(Field::HtmNoDate, true);
  // Htm3 is still written, so its <p> stays while the date and the </p> of Htm4 disappear
  // together.
  EXPECT_EQ(GetNewsPage(doc), "[H1]<h2>A0</h2><p>Body 0<hr>[H6]");
}

TEST_F(PageTest, PicturePart) {
  doc.SetFlag(Field::BitCheckBox, true);
  doc.SetText(Field::BmpHtm01, "<div>");
  doc.SetText(Field::BmpHtm02, "</div>");
  doc.SetText(Field::BmpHtm03, "<!--none-->");
  // With the picture part switched on, an article without a picture gets this text in the place
  // where the picture would stand. Article 1 below shows it.
  doc.SetText(Field::ImageDir, "images");
  doc.SetText(Field::HTMFileName, "news.htm");
  NewsArticle& a = Add(0);
  AttachPicture(a, 40, 30);
  a.SetImageAlt("A \"fish\"");
  Add(1);
  EXPECT_EQ(GetNewsPage(doc),
            "[H1]" + Shown(1) + "<!--none-->" + Shown(0) +
                "<div><img src=\"images/Corv1.jpg\" width=\"40\" height=\"30\" alt=\"A "
                "&quot;fish&quot;\" border=\"0\" /></div>[H6]");
  // The extra attributes of the tag come from ImgElements. Emptied, border="0" is gone, but the
  // blanks on both sides of it remain, hence the two blanks before "/>" below.
  doc.SetText(Field::ImgElements, "");
  doc.SetFlag(Field::ImgBeforeBody, true);
  const Bytes page = GetNewsPage(doc);
  EXPECT_NE(page.find("<p>2024-05-01</p><div><img src=\"images/Corv1.jpg\" width=\"40\" "
                      "height=\"30\" alt=\"A &quot;fish&quot;\"  /></div>Body 0<hr>"),
            Bytes::npos)
      << page;
  EXPECT_NE(page.find("</p><!--none-->Body 1<hr>"), Bytes::npos);
  // A new picture folder changes the address of every cached article.
  doc.SetText(Field::ImageDir, "pics");
  EXPECT_NE(GetNewsPage(doc).find("<img src=\"pics/Corv1.jpg\""), Bytes::npos);
  // The page now lies one folder deep while the picture folder is still counted from the root, so
  // the address has to climb one level first.
  doc.SetText(Field::HTMFileName, "news/index.htm");
  EXPECT_NE(GetNewsPage(doc).find("<img src=\"../pics/Corv1.jpg\""), Bytes::npos);
}

TEST(RelativeImageDir, Cases) {
  const struct {
    const char *imageDir, *htmFile, *expected;
  } cases[] = {
      {"images", "news.htm", "images"},      {"images", "news/news.htm", "../images"},
      {"news/img", "news/index.htm", "img"}, {"", "news.htm", ""},
      {"/a/b/", "\\a\\c\\x.htm", "../b"},    {"A/img", "a/x.htm", "../A/img"},
      {"news", "newsx/a.htm", "../news"},    {"a/b/c", "a/b/c/d/e.htm", "../../c"},
  };
  test::ScriptedUi ui;
  SiteDocument doc(ui);
  // Leading folders shared by both paths are dropped, each remaining folder of the page gives one
  // "..", and the rest of the picture path follows. Whole names are compared, with case. The last
  // picture folder is never counted as shared: "a/b/c" seen from "a/b/c/d/e.htm" shares a/b,
  // climbs out of d and c, and gives "../../c".
  for (const auto& c : cases) {
    doc.SetText(Field::ImageDir, c.imageDir);
    doc.SetText(Field::HTMFileName, c.htmFile);
    EXPECT_EQ(RelativeImageDir(doc), c.expected) << c.imageDir << " " << c.htmFile;
  }
  // Backslashes become slashes, runs of them shrink to one, and those at either end are dropped,
  // so a path of separators alone becomes empty.
  EXPECT_EQ(NormalizeRemoteDir("\\//a\\b/c//\\"), "a/b/c");
  EXPECT_EQ(NormalizeRemoteDir("/"), "");
}

TEST_F(PageTest, ColoursShareOneStyleSheet) {
  RichText red = FromPlainText("red");
  red.paragraphs[0].runs[0].format.color = 0xFF0000;
  Add(0).SetBody(WriteRtf(red));
  Add(1).SetBody(WriteRtf(red));
  Bytes css;
  GetCssStream(doc, css);
  EXPECT_EQ(css, "");  // nothing generated yet
  // Generating the page is what fills the document's colour list, so the style sheet has to be
  // fetched afterwards. Both bodies use the same red and therefore share the class nd0.
  const Bytes page = GetNewsPage(doc);
  EXPECT_EQ(page,
            "[H1]<h2>A1</h2><p>2024-05-02</p><span class=\"nd0\">red</span><hr>"
            "<h2>A0</h2><p>2024-05-01</p><span class=\"nd0\">red</span><hr>[H6]");
  GetCssStream(doc, css);
  EXPECT_EQ(css, ".nd0{ color: #FF0000 }\r\n");
  Bytes news;
  GetNewsStream(doc, news);
  EXPECT_EQ(news, page);
}

TEST_F(PageTest, FrontPageShowsTheNewestDate) {
  doc.SetText(Field::fHtm1, "Updated ");
  doc.SetText(Field::fHtm2, ".");
  // Without articles there is no date to show, but both surrounding texts are still written.
  EXPECT_EQ(GetFrontPage(doc), "Updated .");
  Add(0);
  Add(4);
  doc.SetInt(Field::SpinEdit1, 0);
  // Add(4) is dated May 5. A display count of 0 empties the news page but does not hide this date.
  EXPECT_EQ(GetFrontPage(doc), "Updated 2024-05-05.");
  Bytes stream = "x";
  GetFrontStream(doc, stream);
  // The stream's earlier content stays and the snippet is appended to it.
  EXPECT_EQ(stream, "xUpdated 2024-05-05.");
}

TEST(GetTextStream, StopsAtTheFirstZeroByte) {
  Bytes stream = "a";
  // The explicit length keeps the zero byte and "de" in the argument. Without it the string would
  // already end at "bc" and the test would show nothing.
  GetTextStream(stream, Bytes("bc\0de", 5));
  EXPECT_EQ(stream, "abc");
}

TEST_F(PageTest, CachesAndWhatInvalidatesThem) {
  for (int k = 0; k < 3; ++k) Add(k);
  const Bytes first = GetNewsPage(doc);
  EXPECT_FALSE(doc.NewsPageStale);
  for (int k = 0; k < 3; ++k) EXPECT_FALSE(doc.Article(k).hasChanged);
  // Not stale: the cache is the answer.
  doc.CachedNewsPage = "cached";
  // The planted text can come back only if the page is not generated again.
  EXPECT_EQ(GetNewsPage(doc), "cached");

  // An article's own change rebuilds only that article.
  doc.Article(1).SetBody(PlainBody("New body"));
  EXPECT_TRUE(doc.NewsPageStale);
  EXPECT_TRUE(doc.Article(1).hasChanged);
  EXPECT_FALSE(doc.Article(0).hasChanged);
  // A planted fragment shows which articles are rebuilt: A0 is unchanged, so the text appears
  // directly after its heading, while A1 is converted afresh.
  doc.Article(0).cachedFragment = "<kept>";
  EXPECT_EQ(GetNewsPage(doc),
            "[H1]" + Shown(2) + "<h2>A1</h2><p>2024-05-02</p>New body<hr>" + "<h2>A0<kept>[H6]");

  struct Change {
    const char* name;
    std::function<void()> apply;
    bool stale;
    bool allArticles;   // every fragment is rebuilt
    bool clearsStyles;  // the colour classes start anew
  };
  const Change changes[] = {
      {"template", [&] { doc.SetText(Field::Htm5, "<hr/>"); }, true, true, true},
      {"link attributes", [&] { doc.SetText(Field::HtmUrlAtt, "x"); }, true, true, true},
      {"picture folder", [&] { doc.SetText(Field::ImageDir, "img"); }, true, true, false},
      {"page name", [&] { doc.SetText(Field::HTMFileName, "n.htm"); }, true, true, false},
      {"front page", [&] { doc.SetText(Field::fHtm1, "f"); }, true, false, false},
      {"style sheet name", [&] { doc.SetText(Field::CssName, "s.css"); }, true, false, false},
      {"display count", [&] { doc.SetInt(Field::SpinEdit1, 2); }, true, false, false},
      {"new article", [&] { Add(7); }, true, false, false},
      {"moved article", [&] { doc.MoveDown(1); }, true, false, false},
      {"deleted article", [&] { doc.DeleteArticle(doc.Article(0)); }, true, false, false},
      {"password", [&] { doc.SetText(Field::PassWord, "secret"); }, false, false, false},
      {"equal value", [&] { doc.SetText(Field::Htm1, "[H1]"); }, false, false, false},
  };
  for (const auto& change : changes) {
    // The rows share one document and their changes add up. Generating here clears the stale mark
    // and the articles' change marks, so that what is seen after apply comes from this row alone.
    GetNewsPage(doc);
    doc.BrowserNeedsStart = false;  // a preview was started
    // Planted after generation and before the change, so an empty list afterwards can only mean
    // that the change cleared it.
    doc.ColorStyles = {{0xFF0000, "nd0", 0}};
    change.apply();
    EXPECT_EQ(doc.NewsPageStale, change.stale) << change.name;
    EXPECT_EQ(doc.ColorStyles.empty(), change.clearsStyles) << change.name;
    for (const auto& a : doc.Articles())
      if (change.allArticles) {
        EXPECT_TRUE(a->hasChanged) << change.name;
      }
  }
}

TEST_F(PageTest, CssNameGivesTheLinkLine) {
  EXPECT_EQ(doc.HTStyleSheetInclude(),
            "<link rel=\"stylesheet\" type=\"text/css\" href=\"nd.css\" />");
  // Generating first clears the stale mark, so the check below shows that the new name set it.
  GetNewsPage(doc);
  doc.SetText(Field::CssName, "style/news.css");
  EXPECT_EQ(doc.HTStyleSheetInclude(),
            "<link rel=\"stylesheet\" type=\"text/css\" href=\"style/news.css\" />");
  EXPECT_TRUE(doc.NewsPageStale);
  // The reminder belongs to leaving the field, not to changing it, so two exits give two messages.
  doc.CssNameExit();
  doc.CssNameExit();  // every exit, also without a change
  ASSERT_EQ(ui.asked.size(), 2u);
  EXPECT_EQ(ui.asked[0].text,
            "Do not forget to enter this stylesheet in your page header.\r\nThe following has been "
            "copied to the clipboard for your conveniance:\r\n\r\n<link rel=\"stylesheet\" "
            "type=\"text/css\" href=\"style/news.css\" />");
  EXPECT_EQ(ui.asked[0].buttons, Buttons::Ok);
  EXPECT_EQ(ui.clipboard.back(), doc.HTStyleSheetInclude());
}

TEST_F(PageTest, ClearedOrReadDocumentIsNotAnsweredFromTheOldPage) {
  doc.ClearAll(Sender::NewCommand);
  Add(0);
  GetNewsPage(doc);
  // Clearing a document whose template is already empty still drops its articles.
  doc.ClearAll(Sender::NewCommand);
  // Clearing also emptied the template, so without articles the page is an empty text.
  EXPECT_EQ(GetNewsPage(doc), "");
  // An article read from a file appears on the next page.
  auto article = doc.NewArticleForReading();
  article->SetHeading("Read");
  article->SetNewsDate(ToDateTime({2024, 5, 1}));
  // The article is filled in while still outside the document, so it is the adoption that must
  // make the page stale. With an empty template the page is just heading and date.
  doc.AdoptArticle(std::move(article));
  EXPECT_EQ(GetNewsPage(doc), "Read2024-05-01");
}

TEST_F(PageTest, FailedGenerationIsReportedAgainNotHiddenByTheOldPage) {
  Add(0);
  const Bytes good = GetNewsPage(doc);
  NewsArticle& bad = Add(1);
  // The body has the editor's ending, but "\cf1x" has no readable colour number, which makes the
  // conversion throw.
  bad.SetBody("{\\rtf1\\viewkind4 \\cf1x text\r\n\\par }\r\n");
  // The second attempt matters: had the first failure cleared the stale mark, the older cached
  // page would be returned and the error would vanish.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      GetNewsPage(doc);
      FAIL() << "no error";
    } catch (const CorvaneError& e) {
      EXPECT_NE(e.Message().find("\\cf1x"), std::string::npos);
      EXPECT_NE(e.Detail().find("A1"), std::string::npos) << e.Detail();
    }
    EXPECT_TRUE(doc.NewsPageStale);
  }
  bad.SetBody(PlainBody("fixed"));
  EXPECT_NE(GetNewsPage(doc).find("fixed"), Bytes::npos);
}

TEST_F(PageTest, PreviewThreadsAndEditsTakeTurns) {
  for (int k = 0; k < 20; ++k) Add(k);
  std::atomic<bool> stop{false};
  std::atomic<int> pages{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t)
    readers.emplace_back([&] {
      while (!stop) {
        // GetNewsPage also writes the caches, so even a reader needs the lock. It is taken anew
        // for each page, which lets the edits in between.
        std::lock_guard lock(doc.PreviewLock());
        const Bytes page = GetNewsPage(doc);
        Bytes css;
        GetCssStream(doc, css);
        if (page.substr(0, 4) == "[H1]" && page.substr(page.size() - 4) == "[H6]") ++pages;
      }
    });
  for (int i = 0; i < 200; ++i) {
    {
      std::lock_guard lock(doc.PreviewLock());
      // The edits go round all 20 articles. The last one, i = 199, lands on Article(19), which
      // leads the page, so the final check can find its text.
      doc.Article(i % 20).SetBody(PlainBody("edit " + std::to_string(i)));
    }
    std::this_thread::yield();
  }
  // The lock is not fair: give the readers time to get their turn at least once.
  for (int wait = 0; wait < 1000 && pages.load() == 0; ++wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // Must come before the joins, since the readers loop until they see it.
  stop = true;
  for (auto& t : readers) t.join();
  EXPECT_GT(pages.load(), 0);
  EXPECT_NE(GetNewsPage(doc).find("edit 199"), Bytes::npos);
}

}  // namespace
}  // namespace corvane
