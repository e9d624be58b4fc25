// The pieces of the look at the live site that need no server: where a published file is on
// the site, and how a difference is told.
#include "upload/site_check.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "core/user_interface.h"
#include "support/scripted_ui.h"
#include "upload/site_update.h"
#include "upload/test_servers.h"

namespace corvane {
namespace {

TEST(SiteCheck, ThePublishedAddressIsTheSiteAddressAndTheFileName) {
  struct Case {
    const char* urlLink;
    const char* fileName;
    const char* address;
  };
  const Case cases[] = {
      {"http://example.org", "news.htm", "http://example.org/news.htm"},
      {"example.org/club/", "news.htm", "http://example.org/club/news.htm"},
      {"https://example.org:8443/club", "/pages\\news.htm",
       "https://example.org:8443/club/pages/news.htm"},
      {"  http://example.org/ ", "my news.htm", "http://example.org/my%20news.htm"},
      {"http://example.org", "n#1?.htm", "http://example.org/n%231%3F.htm"},
      {"", "news.htm", ""},
  };
  for (const Case& c : cases) {
    SilentUserInterface ui;
    SiteDocument doc(ui);
    doc.SetText(Field::URLlink, c.urlLink);
    EXPECT_EQ(PublishedAddress(doc, c.fileName), c.address) << c.urlLink << " + " << c.fileName;
  }
}

TEST(SiteCheck, TheFirstDifferenceAndTheBytesAroundIt) {
  EXPECT_EQ(FirstDifference("abc", "abc"), BytesView::npos);
  EXPECT_EQ(FirstDifference("", ""), BytesView::npos);
  EXPECT_EQ(FirstDifference("abcd", "abXd"), 2u);
  EXPECT_EQ(FirstDifference("abc", "abcdef"), 3u);  // one is the start of the other
  EXPECT_EQ(FirstDifference("abcdef", ""), 0u);

  const Bytes page = "<html><body><h2>Festival</h2>\r\n\x01</body>";
  EXPECT_EQ(BytesAround(page, 16), "\"...ody><h2>Festival</h2...\"");
  EXPECT_EQ(BytesAround(page, 0), "\"<html><body>...\"");
  EXPECT_EQ(BytesAround(page, 30), "\"...al</h2>\\r\\n\\x01</body>\" (the end)");
  EXPECT_EQ(BytesAround("short", 5), "\"short\" (the end)");
  EXPECT_EQ(BytesAround("", 0), "\"\" (the end)");
}

TEST(SiteCheck, AddressesThatCannotBeFetchedSaySo) {
  HttpFetchLimits limits;
  for (const char* url : {"ftp://example.org/news.htm", "example.org", "http:///news.htm",
                          "http://example.org:99999/", "http://exa mple.org/"}) {
    const HttpFetchResult r = FetchUrl(url, limits);
    EXPECT_FALSE(r.ok) << url;
    EXPECT_NE(r.problem.find(url), std::string::npos) << r.problem;
  }
  // A password written into the address stays out of every line.
  EXPECT_EQ(FetchUrl("http://ann:s3cret@example.org:99999/", limits).problem,
            "\"http://example.org:99999/\" names no valid port");
  std::vector<std::string> log;
  CheckPublishedFiles({{"news page", "http://ann:s3cret@127.0.0.1:1/news.htm", "x"}}, limits, {},
                      [&log](const std::string& line) { log.push_back(line); });
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0], "Checking the news page on the site: http://127.0.0.1:1/news.htm");
  EXPECT_EQ(log[1].rfind("[Warning]: Could not check the news page at http://127.0.0.1:1/news.htm: "
                         "no connection to 127.0.0.1:1 (",
                         0),
            0u)
      << log[1];
}

// A server that takes connections (the system's backlog does) and never says a word.
class SilentServer {
 public:
  SilentServer() {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(listen(fd_, 8), 0);
    socklen_t length = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &length);
    port_ = ntohs(a.sin_port);
  }
  ~SilentServer() { close(fd_); }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/news.htm"; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

TEST(SiteCheck, ASilentServerEndsTheFetchAtItsTimeOrAtACancel) {
  SilentServer server;
  HttpFetchLimits limits;
  limits.idleTimeout = std::chrono::milliseconds(300);
  auto start = std::chrono::steady_clock::now();
  HttpFetchResult r = FetchUrl(server.Url(), limits);
  EXPECT_FALSE(r.ok);
  EXPECT_NE(r.problem.find("stopped answering"), std::string::npos) << r.problem;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));

  // A cancel from another thread ends the wait at once, and the look says so.
  std::atomic<bool> cancelled{false};
  limits = {};
  limits.cancelled = &cancelled;
  std::thread cancel([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    cancelled = true;
  });
  std::vector<std::string> log;
  start = std::chrono::steady_clock::now();
  const int warnings =
      CheckPublishedFiles({{"news page", server.Url(), "x"}, {"style sheet", server.Url(), "y"}},
                          limits, {}, [&log](const std::string& line) { log.push_back(line); });
  cancel.join();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_EQ(warnings, 0);
  EXPECT_EQ(log, (std::vector<std::string>{"Checking the news page on the site: " + server.Url(),
                                           "The site check was cancelled."}));
}

// The look at the site after a real run: its findings are warnings, never a failure; the
// Status window shows them also when it hid itself after the run; the engine counts as busy
// meanwhile and the window's Cancel ends the look.
TEST(SiteCheck, AfterARunFindingsAreWarningsThatTheWindowShowsAndCancelEndsTheLook) {
  test::FtpServer server;
  SilentServer silent;
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel);
    test::ScriptedUi ui;
    SiteDocument doc(ui);
    TStatus status(doc.ImagesToDelete);
    SiteUpdate update(doc, status);
    doc.SetText(Field::FtpHost, "127.0.0.1");
    doc.SetText(Field::FtpPort, std::to_string(server.Port()));
    doc.SetText(Field::UserName, test::kFtpUser);
    doc.SetText(Field::PassWord, test::kFtpPassword);
    doc.SetFlag(Field::FtpPassive, true);
    doc.SetText(Field::BaseDir, "www");
    doc.SetText(Field::HTMFileName, "news.htm");
    doc.SetFlag(Field::HideStatus, true);
    doc.SetFlag(Field::CheckSite, true);
    // Nothing answers there: the site cannot be reached, or answers never.
    doc.SetText(Field::URLlink, cancel ? silent.Url().substr(0, silent.Url().rfind('/'))
                                       : std::string("http://127.0.0.1:1"));
    bool busyDuringTheLook = false;
    std::thread canceller;
    status.Window().onChange = [&](StatusModel::Change change) {
      if (change != StatusModel::Change::Log) return;
      const auto log = status.Window().Log();
      if (log.empty() || log.back().rfind("Checking the news page", 0) != 0) return;
      busyDuringTheLook = status.Busy();
      if (cancel)
        canceller = std::thread([&status] {
          std::this_thread::sleep_for(std::chrono::milliseconds(100));
          status.Cancel();
        });
    };
    const auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(update.UpdateSiteExecute());
    if (canceller.joinable()) canceller.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_TRUE(ui.errors.empty());
    EXPECT_TRUE(busyDuringTheLook);
    EXPECT_FALSE(status.Busy());
    const auto log = status.Window().Log();
    const auto has = [&log](const std::string& start) {
      return std::any_of(log.begin(), log.end(),
                         [&](const Bytes& line) { return line.rfind(start, 0) == 0; });
    };
    EXPECT_TRUE(has("Update complete."));
    if (cancel) {
      EXPECT_TRUE(has("The site check was cancelled."));
      EXPECT_FALSE(has(kSiteCheckWarning));
      EXPECT_FALSE(status.Window().Visible());  // hidden after the run, and nothing to show
    } else {
      EXPECT_TRUE(
          has("[Warning]: Could not check the news page at http://127.0.0.1:1/news.htm: "
              "no connection to 127.0.0.1:1"));
      EXPECT_TRUE(status.Window().Visible());
    }
  }
}

}  // namespace
}  // namespace corvane
