// What the preview answers for each kind of request path, through a real connection.
#include <gtest/gtest.h>

#include "html/news_feed.h"
#include "preview/request_handler.h"
#include "preview_fixture.h"

namespace corvane::test {
namespace {

// Compared byte for byte with the answers for paths that name no file in WorkDir, so any change of
// wording or markup in the server's page must be repeated here. The alternative start page has a
// different text of its own.
const std::string kNotFound =
    "<html><head><title>Corvane -&gt; 404 Not Found</title></head><body><h1>404 Error: "
    "Document not found</h1><p>Place your documents in the WorkDir directory if you want them "
    "to be visible while previewing your site with <a "
    "href=\"" +
    std::string(kProductHomePage) + "\">Corvane</a>.</p></body></html>";

class RoutingTest : public PreviewTest {
 protected:
  // The base SetUp comes first because it sets the program folder and makes the WorkDir that Put
  // writes into. A failed start in StartServer is a fatal failure, so gtest skips the test body
  // instead of running it without a server.
  void SetUp() override {
    PreviewTest::SetUp();
    Put("index.htm", "<h1>Home</h1><!--#include virtual=\"/news.htm\" -->");
    // This file carries a directive although "txt" is not among the listed extensions. Text that
    // arrives unchanged shows that its extension kept it from being expanded.
    Put("plain.txt", "just text <!--#include file=\"index.htm\" -->");
    Put("a.shtml", "<!--#include file=\"plain.txt\" -->");
    // The upper-case extension matters: the list holds "htm", and the lookup tells case apart, so
    // the directive stays in the body. The content type ignores case and is still text/html.
    Put("b.HTM", "<!--#include file=\"plain.txt\" -->");
    Put("noext", "raw");
    Put("x.asp", "[<!--#include file=\"noext\" -->]");
    Put("y.sht", "(<!--#include file=\"noext\" -->)");
    Put("z.s", "<!--#include file=\"noext\" -->");
    // The length is given because the data holds a zero byte: 6 characters of "GIF89a" and 3 more
    // bytes make 9. Without it the string would end after 6.
    Put("img/logo.gif", std::string("GIF89a\0\1\2", 9));
    Put("a/b/c.htm", "deep");
    Put("my file.txt", "spaced");
    StartServer();
  }
};

TEST_F(RoutingTest, AnswersEachPathByTheFirstRuleThatApplies) {
  // Adds "s" to the fixture's list for the z.s row. SetPage follows the edit so that the page
  // counts as fresh and the rows below can expect its fixed text.
  doc.SetText(Field::HtmExtensions, "html, htm, asp, sht, shtm, s");
  SetPage("<p>the news</p>", "p.nd1 {color: #ff0000}");
  struct Case {
    std::string path;
    int status;
    std::string type;
    std::string body;
  };
  // Names match anywhere in the path, which is why /news.html gives the news page: it contains
  // "news.htm". The query is left out of that search, or y=news.htm would turn /plain.txt into the
  // news page. /front.htm/nd.css contains two configured names, and the style sheet wins over the
  // front page.
  const Case cases[] = {
      // The news page by its name anywhere in the path, and by the preview address.
      {"/news.htm", 200, "text/html", "<p>the news</p>"},
      {"/archive/news.htm", 200, "text/html", "<p>the news</p>"},
      {"/news.html", 200, "text/html", "<p>the news</p>"},
      {"/velm.htm", 200, "text/html", "<p>the news</p>"},
      {"/nd.css", 200, "text/css", "p.nd1 {color: #ff0000}"},
      {"/front.htm/nd.css", 200, "text/css", "p.nd1 {color: #ff0000}"},
      // Files of WorkDir: listed extensions expanded, the others sent as they are.
      {"/index.htm", 200, "text/html", "<h1>Home</h1><p>the news</p>"},
      {"/plain.txt", 200, "text/plain", "just text <!--#include file=\"index.htm\" -->"},
      {"/plain.txt?x=1&y=news.htm", 200, "text/plain",
       "just text <!--#include file=\"index.htm\" -->"},
      {"/a.shtml", 200, "server-parsed-html", "<!--#include file=\"plain.txt\" -->"},
      {"/b.HTM", 200, "text/html", "<!--#include file=\"plain.txt\" -->"},
      {"/noext", 200, "application/octet-stream", "raw"},
      {"/x.asp", 200, "text/html", "[raw]"},
      {"/y.sht", 200, "text/html", "(raw)"},
      {"/z.s", 200, "text/html", "raw"},  // "s" occurs in the list
      {"/img/logo.gif", 200, "image/gif", std::string("GIF89a\0\1\2", 9)},
      {"/my%20file.txt", 200, "text/plain", "spaced"},
      // Paths are mapped into WorkDir and never leave it.
      {"/../x.asp", 200, "text/html", "[raw]"},
      {"/%2e%2e/%2e%2e/x.asp", 200, "text/html", "[raw]"},
      {"/a//b\\c.htm", 200, "text/html", "deep"},
      {"/a//b%5Cc.htm", 200, "text/html", "deep"},
      {"/../etc/passwd", 404, "text/html", kNotFound},
      // Folders have no default document.
      {"/", 404, "text/html", kNotFound},
      {"/img/", 404, "text/html", kNotFound},
      {"/img", 404, "text/html", kNotFound},
      {"/missing.htm", 404, "text/html", kNotFound},
  };
  for (const Case& c : cases) {
    const HttpReply r = Get(c.path);
    EXPECT_EQ(r.status, c.status) << c.path;
    EXPECT_EQ(r.Header("content-type"), c.type) << c.path;
    EXPECT_EQ(r.body, c.body) << c.path;
    EXPECT_EQ(r.Header("server"), "Velm Software") << c.path;
    // Counted in bytes of the body as sent, after expansion: "[raw]" gives 5, and the picture 9
    // with its zero byte included.
    EXPECT_EQ(r.Header("content-length"), std::to_string(c.body.size())) << c.path;
  }
}

TEST_F(RoutingTest, TheFeedIsServedAtItsNameWhileItIsPublished) {
  Put("news.xml", "a file of WorkDir");
  EXPECT_EQ(Get("/news.xml").body, "a file of WorkDir");  // no feed: WorkDir answers
  doc.SetFlag(Field::FeedCheckBox, true);
  // The page's name is part of the feed's: the feed still answers at its own name.
  doc.SetText(Field::FeedName, "feed/news.xml");
  doc.SetText(Field::HTMFileName, "news");
  NewsArticle& a = doc.AddArticle();
  a.SetHeading("Fresh");
  const HttpReply r = Get("/feed/news.xml");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "application/atom+xml");
  std::string feed;
  {
    // GetFeed reads the document that the server thread also uses, so the lock is held for the
    // call. The block ends before the next Get, because the handler needs the same lock to answer.
    std::lock_guard lock(doc.PreviewLock());
    feed = GetFeed(doc);
  }
  EXPECT_EQ(r.body, feed);
  EXPECT_NE(r.body.find("<title>Fresh</title>"), std::string::npos);
  // A change of the article shows in the next answer: the feed follows the page.
  a.SetHeading("Fresher");
  EXPECT_NE(Get("/feed/news.xml").body.find("<title>Fresher</title>"), std::string::npos);
}

TEST_F(RoutingTest, FrontPageIsGeneratedAndNotExpanded) {
  // The directive names a file that exists, so expansion would put "raw" in its place. It has to
  // come back untouched even though "htm" is a listed extension.
  doc.SetText(Field::fHtm1, "<p>Updated <!--#include file=\"noext\" -->");
  doc.SetText(Field::fHtm2, "</p>");
  const HttpReply r = Get("/front.htm");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "text/html");
  EXPECT_EQ(r.body, "<p>Updated <!--#include file=\"noext\" --></p>");
}

TEST_F(RoutingTest, AlternativeStartPage) {
  // The setting names a file of WorkDir, which is expanded like any other: index.htm includes
  // /news.htm, so the cached page appears after its heading.
  doc.SetText(Field::AltNewsBrowse, "index.htm");
  SetPage("<p>the news</p>", "");
  EXPECT_EQ(Get("/velm.htm").body, "<h1>Home</h1><p>the news</p>");
  EXPECT_EQ(Get("/news.htm").body, "<p>the news</p>");  // the news page's name still wins

  doc.SetText(Field::AltNewsBrowse, "gone.htm");
  const HttpReply missing = Get("/velm.htm");
  // A missing start file is explained with status 200, unlike a missing file of WorkDir, which
  // gives 404.
  EXPECT_EQ(missing.status, 200);
  EXPECT_EQ(missing.body,
            "<html><head><title>Corvane -&gt; 404 Not Found</title></head><body><h1>404 Error: "
            "Document not found</h1><p>The file specified in the template at &quot;alternate "
            "newspage preview start&quot; does not exist.</p></body></html>");
}

// An empty text is found in every string, so a plain search for an unset name would match each
// request. The preview address /velm.htm does not depend on these settings and still answers.
TEST_F(RoutingTest, EmptySettingsNeverMatch) {
  doc.SetText(Field::HTMFileName, "");
  doc.SetText(Field::CssName, "");
  doc.SetText(Field::FrontName, "");
  SetPage("<p>the news</p>", "css");
  EXPECT_EQ(Get("/news.htm").status, 404);
  EXPECT_EQ(Get("/nd.css").status, 404);
  EXPECT_EQ(Get("/velm.htm").body, "<p>the news</p>");
}

TEST_F(RoutingTest, StyleSheetBeforeAnyPageIsEmpty) {
  {
    std::lock_guard lock(doc.PreviewLock());
    doc.CachedStyleSheet.clear();
    doc.NewsPageStale = true;
  }
  const HttpReply r = Get("/nd.css");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "text/css");
  EXPECT_EQ(r.body, "");
}

TEST_F(RoutingTest, PicturesOfShownArticlesOnly) {
  doc.SetFlag(Field::BitCheckBox, true);
  doc.SetInt(Field::SpinEdit1, 1);
  Image image;
  image.width = image.height = 2;
  // Two by two pixels with three colour bytes each make 12.
  image.rgb.assign(12, 200);
  std::string older, newer;
  for (int i = 0; i < 2; ++i) {
    NewsArticle& a = doc.AddArticle();
    a.AttachLoadedPicture(LoadedPicture{PictureKind::Bitmap, "", image});
    a.SetImageFilename(i == 0 ? "Corv1.jpg" : "Corv2.jpg");
    (i == 0 ? older : newer) = a.UploadPicture();
  }
  // Without this check an empty upload would equal an empty answer, and the comparison below would
  // prove nothing.
  ASSERT_FALSE(newer.empty());
  SetPage("<p>the news</p>", "");

  const HttpReply shown = Get("/images/Corv2.jpg");
  EXPECT_EQ(shown.status, 200);
  EXPECT_EQ(shown.Header("content-type"), "image/jpeg");
  EXPECT_EQ(shown.body, newer);

  // The older article is not on the page: its name falls through to WorkDir.
  EXPECT_EQ(Get("/images/Corv1.jpg").status, 404);
  Put("images/Corv1.jpg", "a file of the site");
  const HttpReply file = Get("/images/Corv1.jpg");
  EXPECT_EQ(file.Header("content-type"), "image/jpeg");
  EXPECT_EQ(file.body, "a file of the site");
  Put("images/logo.png", "\x89PNG");
  EXPECT_EQ(Get("/images/logo.png").Header("content-type"), "image/png");
}

TEST_F(RoutingTest, HandlerFailureGives500AndReleasesTheLock) {
  // WorkDir cannot be made below a folder that does not exist, so the handler fails while serving
  // the file, and the error's message becomes the body.
  SetProgramDir((dir.Path() / "no such folder").string());
  const HttpReply r = Get("/plain.txt");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, "Cannot create directory " + (dir.Path() / "no such folder").string());
  // Fatal on failure, because unlocking a lock this thread does not hold is undefined. It is given
  // back at once, since the last Get needs it.
  ASSERT_TRUE(doc.PreviewLock().try_lock());
  doc.PreviewLock().unlock();
  SetProgramDir(dir.Path().string());
  EXPECT_EQ(Get("/plain.txt").status, 200);
}

// The checks made before routing, without a connection: what is refused at once (the
// connection ends), what is answered without routing, and what keeps the connection open.
TEST(DecideRequest, RefusesOrAnswersBeforeRouting) {
  struct Case {
    const char* method;
    std::string target;
    unsigned version;
    int hostFields;
    const char* host;
    const char* connection;
    int refusal;  // 0: answered
    int status;   // of the answer made without routing; 200: routed
    bool keepAlive;
  };
  // 101 characters with the slash, above the limit of 64 passed to DecideRequest, hence 414.
  const std::string longTarget = "/" + std::string(100, 'a');
  // Version 11 needs exactly one Host field, while version 10 may have none. The connection stays
  // open only when keep-alive is asked for, in either case of letters, so an empty field ends it
  // even for version 11. A 403 ends it regardless, but 405 and the 400 for %00 do not. An absolute
  // target has its own host checked, even when the Host field is localhost. Methods are
  // case-sensitive, so "get" gives 405.
  const Case cases[] = {
      {"GET", "/index.htm", 11, 1, "localhost:10088", "keep-alive", 0, 200, true},
      {"GET", "/index.htm", 11, 1, "127.0.0.1", "", 0, 200, false},
      {"HEAD", "/index.htm", 10, 0, "", "Keep-Alive", 0, 200, true},
      {"POST", "/index.htm", 11, 1, "[::1]:80", "close", 0, 200, false},
      {"GET", longTarget, 11, 1, "localhost", "keep-alive", 414, 0, false},
      {"GET", "/index.htm", 11, 0, "", "keep-alive", 400, 0, false},
      {"GET", "/index.htm", 11, 2, "localhost", "keep-alive", 400, 0, false},
      {"GET", "/index.htm", 11, 1, "evil.example", "keep-alive", 0, 403, false},
      {"GET", "http://evil.example/x.htm", 11, 1, "localhost", "keep-alive", 0, 403, false},
      {"DELETE", "/index.htm", 11, 1, "localhost", "keep-alive", 0, 405, true},
      {"get", "/index.htm", 11, 1, "localhost", "", 0, 405, false},
      {"GET", "/a%00b", 11, 1, "localhost", "keep-alive", 0, 400, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " Host: " + c.host);
    PreviewRequest request;
    request.method = c.method;
    request.target = c.target;
    request.version = c.version;
    request.hostFields = c.hostFields;
    request.host = c.host;
    request.connection = c.connection;
    PreviewResponse response;
    const RequestDecision decision = DecideRequest(request, 64, response);
    EXPECT_EQ(decision.refusal, c.refusal);
    // The status and keepAlive columns of refused rows are fillers and are not compared.
    if (c.refusal != 0) continue;
    EXPECT_EQ(decision.keepAlive, c.keepAlive);
    EXPECT_EQ(response.status, c.status);
    // A path is handed on only when routing is to follow. An answer made here leaves it unset, so
    // a caller must test it before use.
    EXPECT_EQ(decision.path.has_value(), c.status == 200);
    EXPECT_EQ(response.allow, c.status == 405);
  }
}

// Extensions are passed without their dot. The empty one stands for names such as /noext, which
// are sent as plain bytes.
TEST(MimeTypeOf, KnownAndUnknownExtensions) {
  EXPECT_EQ(MimeTypeOf("css"), "text/css");
  EXPECT_EQ(MimeTypeOf("HTML"), "text/html");
  EXPECT_EQ(MimeTypeOf("png"), "image/png");
  EXPECT_EQ(MimeTypeOf("JPEG"), "image/jpeg");
  EXPECT_EQ(MimeTypeOf("bmp"), "image/bmp");
  EXPECT_EQ(MimeTypeOf("shtml"), "server-parsed-html");
  EXPECT_EQ(MimeTypeOf("xyz"), "application/octet-stream");
  EXPECT_EQ(MimeTypeOf(""), "application/octet-stream");
}

}  // namespace
}  // namespace corvane::test
