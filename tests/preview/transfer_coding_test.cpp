// Requests whose body comes in a transfer coding: chunked is read, any coding the server does
// not implement is answered 501 and the connection ends, so that bytes of the body are never
// served as a request of their own.
#include <gtest/gtest.h>

#include <string>

#include "preview_fixture.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

// How many answers a stream of bytes from the server holds.
int Answers(const std::string& stream) {
  int count = 0;
  for (std::size_t at = stream.find("HTTP/1."); at != std::string::npos;
       at = stream.find("HTTP/1.", at + 1))
    ++count;
  return count;
}

class TransferCodingTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    Put("index.htm", "<h1>Home</h1>");
    Put("other.htm", "<h1>Other</h1>");
  }
};

TEST_F(TransferCodingTest, CodingsTheServerDoesNotImplementAreAnswered501) {
  StartServer();
  // A request for another page hides in the body: read as a request of its own, it would
  // get an answer of its own.
  const std::string hidden = "GET /other.htm HTTP/1.1\r\nHost: localhost\r\n\r\n";
  struct Case {
    const char* codings;  // the Transfer-Encoding lines
    const char* method;
  };
  const Case cases[] = {
      {"Transfer-Encoding: xchunked\r\n", "POST"},
      {"Transfer-Encoding: chunked, identity\r\n", "POST"},
      {"Transfer-Encoding: identity\r\n", "GET"},
      {"Transfer-Encoding: gzip, chunked\r\n", "POST"},
      {"Transfer-Encoding: chunked;x=1\r\n", "POST"},
      {"Transfer-Encoding: chunked, chunked\r\n", "POST"},
      {"Transfer-Encoding: gzip\r\nTransfer-Encoding: chunked\r\n", "POST"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.codings);
    HttpClient client(port);
    ASSERT_TRUE(client.Send(std::string(c.method) +
                            " /index.htm HTTP/1.1\r\nHost: localhost\r\n"
                            "Connection: keep-alive\r\n" +
                            c.codings + "\r\n" + hidden));
    const auto reply = client.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 501);
    EXPECT_EQ(reply->body.find("Home"), std::string::npos);
    EXPECT_EQ(Answers(client.ReadToEnd(5s)), 0);  // nothing more: the connection ended
  }
}

TEST_F(TransferCodingTest, AChunkedBodyIsReadAndTheConnectionGoesOn) {
  StartServer();
  for (const char* coding : {"chunked", "Chunked", " chunked ", "chunked,"}) {
    SCOPED_TRACE(coding);
    HttpClient client(port);
    ASSERT_TRUE(client.Send(std::string("POST /index.htm HTTP/1.1\r\nHost: localhost\r\n"
                                        "Connection: keep-alive\r\nTransfer-Encoding: ") +
                            coding + "\r\n\r\n5\r\nhello\r\n0\r\n\r\n"));
    auto reply = client.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 200);
    EXPECT_EQ(reply->body, "<h1>Home</h1>");
    ASSERT_TRUE(client.Send("GET /other.htm HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    reply = client.Read();
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->body, "<h1>Other</h1>");
  }
}

}  // namespace
}  // namespace corvane::test
