// The preview's own pages with a real HTTP client: the follow page that frames a site page,
// its event stream that reports a change of the document within a second, the bounds that
// keep waiting streams from taking the slots of page requests, the folder no site file can
// reach, and site pages served exactly as before.
#include "preview/follow_page.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "preview_fixture.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string Request(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

class FollowPageTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    Put("index.htm", "<h1>Home</h1><!--#include virtual=\"/news.htm\" -->");
  }
  std::string Since() { return std::to_string(doc.Changes().Count()); }
  // A change of the document as typing in an article makes it.
  void Edit(const std::string& text) { doc.SetText(Field::Htm1, text); }
};

TEST_F(FollowPageTest, TheFollowPageFramesTheSitePageAndListensForChanges) {
  StartServer();
  Edit("<html>");
  const std::string since = Since();
  const HttpReply r = Get("/.corvane/preview?page=index.htm");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-type"), "text/html");
  EXPECT_EQ(r.Header("cache-control"), "no-store");
  EXPECT_NE(r.body.find("<iframe id=\"page\" src=\"/index.htm\"></iframe>"), std::string::npos)
      << r.body;
  EXPECT_NE(r.body.find("new EventSource('/.corvane/events?since=" + since + "')"),
            std::string::npos)
      << r.body;
  // Without a page it frames the news page.
  EXPECT_NE(Get("/.corvane/preview").body.find("src=\"/velm.htm\""), std::string::npos);
  EXPECT_EQ(Get("/.corvane/nothing-here").status, 404);
}

// Only a path on this server can be framed, and nothing of the parameter can leave the
// attribute.
TEST(FramedPage, IsAlwaysAPathOnThisServer) {
  const std::pair<const char*, const char*> cases[] = {
      {"page=index.htm", "/index.htm"},
      {"", "/velm.htm"},
      {"page=", "/velm.htm"},
      {"page=%2F%2Fevil.example%2Fx", "/evil.example/x"},
      {"page=//evil.example/x", "/evil.example/x"},
      {"page=/%5Cevil.example", "/evil.example"},
      {"page=javascript:alert(1)", "/javascript:alert(1)"},
      {"page=%22%3E%3Cscript%3Ealert(1)%3C/script%3E", "/%22%3E%3Cscript%3Ealert(1)%3C/script%3E"},
      {"page=a%20b'c.htm", "/a%20b%27c.htm"},
      {"page=news.htm%3Fx%3D1%26y%3D2", "/news.htm?x=1&amp;y=2"},
      {"x=1&page=sub/page.htm&y=2", "/sub/page.htm"},
      {"page=%0D%0A", "/%0D%0A"},
  };
  for (const auto& [query, src] : cases) EXPECT_EQ(FramedPage(query), src) << query;
}

TEST_F(FollowPageTest, TheEventStreamReportsAChangeWithinASecond) {
  StartServer();
  HttpClient client(port);
  const std::string since = Since();
  ASSERT_TRUE(
      client.Send(Request("/.corvane/events?since=" + since, "Connection: keep-alive\r\n")));
  EXPECT_FALSE(client.Read(false, 400ms));  // nothing changed: it waits
  const auto changed = Clock::now();
  Edit("<html><body>");
  Edit("<html><body>x");  // typing: the changes come in a burst, one event tells of them
  const auto reply = client.Read(false, 2s);
  const auto took = Clock::now() - changed;
  ASSERT_TRUE(reply);
  EXPECT_LT(took, 1s);
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->Header("content-type"), "text/event-stream");
  EXPECT_EQ(reply->Header("cache-control"), "no-store");
  const std::string now = Since();
  EXPECT_EQ(reply->body, "retry: 300\nid: " + now + "\ndata: " + now + "\n\n");

  // The browser comes back with the id it heard last and waits for the next change.
  ASSERT_TRUE(
      client.Send(Request("/.corvane/events?since=" + since, "Last-Event-ID: " + now + "\r\n")));
  EXPECT_FALSE(client.Read(false, 300ms));
  Edit("<html><body>xy");
  const auto next = client.Read(false, 2s);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->body, "retry: 300\nid: " + Since() + "\ndata: " + Since() + "\n\n");
}

TEST_F(FollowPageTest, AStreamThatMissedAChangeOrKnowsNoneIsAnsweredAtOnce) {
  StartServer();
  const std::string before = Since();
  Edit("<html>");
  const std::string now = Since();
  // It missed one: the page reloads.
  EXPECT_EQ(Get("/.corvane/events?since=" + before).body,
            "retry: 300\nid: " + now + "\ndata: " + now + "\n\n");
  // It knows none: it only learns the count (an event without data reloads nothing).
  EXPECT_EQ(Get("/.corvane/events").body, "retry: 300\nid: " + now + "\n\n");
  EXPECT_EQ(Get("/.corvane/events?since=junk").body, "retry: 300\nid: " + now + "\n\n");
}

TEST_F(FollowPageTest, AWaitingStreamEndsAfterItsTimeAndWhenTheServerStops) {
  PreviewServerSettings settings;
  settings.eventWait = 300ms;
  StartServer(settings);
  const auto start = Clock::now();
  const HttpReply r = Get("/.corvane/events?since=" + Since());
  EXPECT_GE(Clock::now() - start, 250ms);
  EXPECT_EQ(r.body, "retry: 300\n: nothing new\n\n");  // the browser asks again

  server.reset();
  settings.eventWait = 60s;
  StartServer(settings);
  HttpClient waiting(port);
  ASSERT_TRUE(waiting.Send(Request("/.corvane/events?since=" + Since())));
  for (int i = 0; i < 100 && server->ActiveConnections() == 0; ++i)
    std::this_thread::sleep_for(10ms);
  const auto stopping = Clock::now();
  server->Stop();
  EXPECT_LT(Clock::now() - stopping, 2s);  // not the ten seconds a busy connection may take
}

// Waiting streams hold a connection each; only a third of the slots may wait at once, so
// the pages, style sheet and pictures of a reload are always served.
TEST_F(FollowPageTest, WaitingStreamsLeaveRoomForPageRequests) {
  StartServer();
  const std::string since = Since();
  std::vector<std::unique_ptr<HttpClient>> streams;
  for (int i = 0; i < 8; ++i) {
    streams.push_back(std::make_unique<HttpClient>(port));
    ASSERT_TRUE(streams.back()->Send(Request("/.corvane/events?since=" + since)));
  }
  // Five wait; the others are told to come back later.
  int toldLater = 0;
  for (auto& s : streams) {
    if (auto r = s->Read(false, 300ms)) {
      EXPECT_EQ(r->body, "retry: 3000\n: nothing new\n\n");
      ++toldLater;
    }
  }
  EXPECT_EQ(toldLater, 3);
  for (int i = 0; i < 9; ++i) {
    const HttpReply page = Get("/index.htm");
    EXPECT_EQ(page.body, "<h1>Home</h1><p>the news</p>") << i;
  }
  Edit("<html>");
  int told = 0;
  for (auto& s : streams)
    if (auto r = s->Read(false, 2s); r && r->body.find("data: ") != std::string::npos) ++told;
  EXPECT_EQ(told, 5);
}

// No file of the site can be reached in the preview's own folder, whatever the spelling.
TEST_F(FollowPageTest, TheOwnFolderIsNoSiteFolder) {
  Put(".corvane/preview", "site file");
  Put(".corvane/secret.htm", "site file");
  Put(".corvane/news.htm", "site file");
  StartServer();
  for (const char* path :
       {"/.corvane/secret.htm", "/./.corvane/secret.htm", "//.corvane/secret.htm",
        "/%2Ecorvane/secret.htm", "/%5C.corvane%5Csecret.htm", "/x/../.corvane/secret.htm",
        "/.corvane/news.htm"}) {
    const HttpReply r = Get(path);
    EXPECT_EQ(r.status, 404) << path;
    EXPECT_EQ(r.body.find("site file"), std::string::npos) << path;
  }
  EXPECT_EQ(Get("/.corvane/preview").body.find("site file"), std::string::npos);
  // A folder that only begins the same is a site folder like any other.
  Put(".corvanes/a.htm", "other");
  EXPECT_EQ(Get("/.corvanes/a.htm").body, "other");
}

// The pages of the site go out byte for byte as they always did, while follow pages and
// event streams are open and after the document changed: nothing is put into them.
TEST_F(FollowPageTest, SitePagesAreServedByteForByteAsBefore) {
  StartServer();
  ASSERT_EQ(Get("/.corvane/preview?page=index.htm").status, 200);
  HttpClient stream(port);
  ASSERT_TRUE(stream.Send(Request("/.corvane/events?since=" + Since())));
  const auto raw = [&](const std::string& path) {
    HttpClient c(port);
    c.Send(Request(path));
    return c.ReadToEnd();
  };
  const auto expected = [](const std::string& type, const std::string& body) {
    return "HTTP/1.1 200 OK\r\nServer: Velm Software\r\nConnection: close\r\nContent-Type: " +
           type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  };
  EXPECT_EQ(raw("/index.htm"), expected("text/html", "<h1>Home</h1><p>the news</p>"));
  EXPECT_EQ(raw("/velm.htm"), expected("text/html", "<p>the news</p>"));
  EXPECT_EQ(raw("/news.htm"), expected("text/html", "<p>the news</p>"));
  EXPECT_EQ(raw("/nd.css"), expected("text/css", "p.nd1 {color: #ff0000}"));
  Edit("<b>");
  SetPage("<p>newer news</p>", "");
  EXPECT_EQ(raw("/velm.htm"), expected("text/html", "<p>newer news</p>"));
  EXPECT_EQ(raw("/index.htm"), expected("text/html", "<h1>Home</h1><p>newer news</p>"));
}

}  // namespace
}  // namespace corvane::test
