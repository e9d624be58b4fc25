// The pieces of the look at the live site that need no server: where a published file is on
// the site, and how a difference is told.
#include "upload/site_check.h"

#include <gtest/gtest.h>

#include "core/user_interface.h"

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
      {"https://example.org:8443/club", "/pages\\news.htm", "https://example.org:8443/club/pages/news.htm"},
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
}

}  // namespace
}  // namespace corvane
