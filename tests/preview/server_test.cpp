// The preview server's connections: the limit of connections at once, keep-alive, HEAD
// and POST, the checks on hostile or broken requests, time-outs, and moving to a new port.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "preview/preview_commands.h"
#include "preview_fixture.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;

const std::string kKeepAlive = "Connection: Keep-Alive\r\n";

// Each header in extra has to bring its own line end, because the blank line that closes the head
// follows it directly. A body is appended by the caller.
std::string Request(const std::string& path, const std::string& extra = "",
                    const std::string& method = "GET") {
  return method + " " + path + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

// Tests start the server themselves, since some need other settings. The single page,
// "<h1>Home</h1>", is 13 bytes long, which the HEAD test relies on.
class ServerTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    Put("index.htm", "<h1>Home</h1>");
  }
};

TEST_F(ServerTest, SixteenthConnectionGetsOnlyTheRefusalLine) {
  // Fifteen answers under way (large files their clients do not read yet) hold every slot.
  Put("big.bin", "BEGIN");
  std::filesystem::resize_file(Local("big.bin"), 64 << 20);
  StartServer();
  std::vector<std::unique_ptr<HttpClient>> open;
  for (int i = 0; i < 15; ++i) {
    open.push_back(std::make_unique<HttpClient>(port));
    ASSERT_TRUE(open.back()->Send(Request("/big.bin", kKeepAlive)));
  }
  for (int i = 0; i < 500 && server->ActiveConnections() < 15; ++i)
    std::this_thread::sleep_for(10ms);
  HttpClient sixteenth(port);
  ASSERT_TRUE(sixteenth.Connected());
  sixteenth.Send(Request("/index.htm"));
  EXPECT_EQ(sixteenth.ReadToEnd(), "<h1>Velm Server Error: Too Many Connections!</h1>\r\n");

  // A closed one makes room.
  open.pop_back();
  for (int i = 0; i < 200 && server->ActiveConnections() > 14; ++i)
    std::this_thread::sleep_for(10ms);
  const auto reply = Fetch(port, "/index.htm");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "<h1>Home</h1>");
}

TEST_F(ServerTest, SixteenthConnectionTakesTheSlotOfTheLongestIdle) {
  // Fifteen kept-open connections with nothing to do: the sixteenth is served in the place
  // of the one idle the longest, and the others still work.
  StartServer();
  std::vector<std::unique_ptr<HttpClient>> open;
  for (int i = 0; i < 15; ++i) {
    open.push_back(std::make_unique<HttpClient>(port));
    ASSERT_TRUE(open.back()->Send(Request("/index.htm", kKeepAlive)));
    ASSERT_TRUE(open.back()->Read()) << i;
  }
  const auto reply = Fetch(port, "/index.htm");
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->body, "<h1>Home</h1>");
  EXPECT_TRUE(open[0]->ClosedWithin(2s));
  ASSERT_TRUE(open[3]->Send(Request("/index.htm", kKeepAlive)));
  EXPECT_TRUE(open[3]->Read());
  EXPECT_LE(server->ActiveConnections(), 15);
}

TEST_F(ServerTest, KeepAliveOnlyWhenAsked) {
  StartServer();
  {
    HttpClient client(port);
    for (int i = 0; i < 3; ++i) {
      // Three requests on one connection, each asking to keep it open. The option is written in
      // different cases across this test, and all are understood.
      ASSERT_TRUE(client.Send(Request("/index.htm", "Connection: keep-alive\r\n")));
      const auto r = client.Read();
      ASSERT_TRUE(r) << i;
      EXPECT_EQ(r->body, "<h1>Home</h1>");
      EXPECT_NE(r->Header("connection"), "close");
    }
  }
  {
    HttpClient client(port);  // HTTP/1.0 keeps it open when asked too
    ASSERT_TRUE(client.Send("GET /index.htm HTTP/1.0\r\nConnection: KEEP-ALIVE\r\n\r\n"));
    const auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Header("connection"), "keep-alive");
    // The option counts for one request only: without it the same connection is answered once more
    // and then closed.
    ASSERT_TRUE(client.Send("GET /index.htm HTTP/1.0\r\n\r\n"));
    EXPECT_TRUE(client.Read());
    EXPECT_TRUE(client.ClosedWithin(2s));
  }
  {
    HttpClient client(port);  // no Connection header: closed after the answer
    ASSERT_TRUE(client.Send(Request("/index.htm")));
    const auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->Header("connection"), "close");
    EXPECT_TRUE(client.ClosedWithin(2s));
  }
}

TEST_F(ServerTest, HeadAndPost) {
  StartServer();
  HttpClient client(port);
  ASSERT_TRUE(client.Send(Request("/index.htm", kKeepAlive, "HEAD")));
  const auto head = client.Read(/*head=*/true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->status, 200);
  EXPECT_EQ(head->Header("content-length"), "13");
  EXPECT_EQ(head->Header("content-type"), "text/html");

  // No body followed the HEAD answer: the next answer starts right away.
  const std::string body = "field=value&other=news.htm";
  ASSERT_TRUE(client.Send(Request("/index.htm",
                                  kKeepAlive +
                                      "Content-Type: application/x-www-form-urlencoded\r\n"
                                      "Content-Length: " +
                                      std::to_string(body.size()) + "\r\n",
                                  "POST") +
                          body));
  const auto post = client.Read();
  ASSERT_TRUE(post);
  EXPECT_EQ(post->status, 200);
  EXPECT_EQ(post->body, "<h1>Home</h1>");

  ASSERT_TRUE(client.Send(Request("/index.htm", kKeepAlive, "DELETE")));
  const auto other = client.Read();
  ASSERT_TRUE(other);
  EXPECT_EQ(other->status, 405);
  EXPECT_EQ(other->Header("allow"), "GET, HEAD, POST");
}

TEST_F(ServerTest, OnlyLoopbackHostNames) {
  StartServer();
  const std::string p = std::to_string(port);
  struct Case {
    std::string host;
    int status;
  };
  const Case cases[] = {
      {"localhost", 200},
      {"LocalHost:" + p, 200},
      {"127.0.0.1", 200},
      {"127.0.0.1:" + p, 200},
      {"[::1]", 200},
      {"[::1]:" + p, 200},
      {"evil.example", 403},
      {"evil.example:" + p, 403},
      {"localhost.evil.example", 403},
      {"127.0.0.1.nip.example", 403},
      {"localhost:" + p + "x", 403},
      {"[::2]:" + p, 403},
      {"", 403},
      {"localhost:", 403},
  };
  for (const Case& c : cases) {
    HttpClient client(port);
    ASSERT_TRUE(client.Send("GET /index.htm HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n"));
    const auto r = client.Read();
    ASSERT_TRUE(r) << c.host;
    EXPECT_EQ(r->status, c.status) << c.host;
    if (c.status == 403) {
      EXPECT_EQ(r->body.find("Home"), std::string::npos);
    }
  }
}

TEST_F(ServerTest, BadRequestsAreAnsweredAndClosed) {
  PreviewServerSettings settings;
  settings.maxBody = 64 * 1024;
  StartServer(settings);
  struct Case {
    std::string name;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"long request line",
       "GET /" + std::string(9000, 'a') + " HTTP/1.1\r\nHost: localhost\r\n\r\n", 414},
      {"request line beyond the header limit",
       "GET /" + std::string(40000, 'a') + " HTTP/1.1\r\nHost: localhost\r\n\r\n", 414},
      {"long header", Request("/index.htm", "X-Filler: " + std::string(20000, 'b') + "\r\n"), 431},
      {"many headers",
       Request("/index.htm",
               [] {
                 std::string h;
                 for (int i = 0; i < 2000; ++i) h += "X-" + std::to_string(i) + ": 1\r\n";
                 return h;
               }()),
       431},
      {"large body", Request("/index.htm", "Content-Length: 10000000\r\n", "POST"), 413},
      {"garbage", "GARBAGE\r\n\r\n", 400},
      {"bad version", "GET /index.htm HTTP/9\r\nHost: localhost\r\n\r\n", 400},
      {"no host in HTTP/1.1", "GET /index.htm HTTP/1.1\r\n\r\n", 400},
      {"two hosts", "GET /index.htm HTTP/1.1\r\nHost: localhost\r\nHost: evil\r\n\r\n", 400},
      {"zero byte in path", Request("/index.htm%00.txt"), 400},
  };
  for (const Case& c : cases) {
    HttpClient client(port);
    ASSERT_TRUE(client.Send(c.request)) << c.name;
    const auto r = client.Read();
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->status, c.status) << c.name;
    EXPECT_TRUE(client.ClosedWithin(5s)) << c.name;
  }
  // HTTP/1.0 needs no Host.
  HttpClient old(port);
  ASSERT_TRUE(old.Send("GET /index.htm HTTP/1.0\r\n\r\n"));
  const auto r = old.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

TEST_F(ServerTest, ClientsThatWaitBeforeAskingAreServed) {
  // A connection is taken once its request comes, or after about a second of silence;
  // either way a client that asks late, within the idle time-out, gets its answer.
  PreviewServerSettings settings;
  settings.idleTimeout = 3s;
  StartServer(settings);
  // The waits fall on both sides of that second, and the longest, 1.6 s, is still well below the
  // idle limit of 3 s.
  for (const auto wait : {0ms, 200ms, 1600ms}) {
    HttpClient client(port);
    ASSERT_TRUE(client.Connected());
    std::this_thread::sleep_for(wait);
    ASSERT_TRUE(client.Send(Request("/index.htm", kKeepAlive))) << wait.count();
    const auto reply = client.Read();
    ASSERT_TRUE(reply) << wait.count();
    EXPECT_EQ(reply->body, "<h1>Home</h1>");
  }
}

TEST_F(ServerTest, SilentConnectionsAreClosed) {
  PreviewServerSettings settings;
  settings.idleTimeout = 300ms;
  StartServer(settings);
  HttpClient silent(port);
  HttpClient partial(port);
  ASSERT_TRUE(partial.Send("GET /index.htm HTTP/1.1\r\nHost: loc"));
  HttpClient idleAfterAnswer(port);
  ASSERT_TRUE(idleAfterAnswer.Send(Request("/index.htm", kKeepAlive)));
  ASSERT_TRUE(idleAfterAnswer.Read());
  EXPECT_TRUE(silent.ClosedWithin(5s));
  EXPECT_TRUE(partial.ClosedWithin(5s));
  EXPECT_TRUE(idleAfterAnswer.ClosedWithin(5s));
  for (int i = 0; i < 200 && server->ActiveConnections() > 0; ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server->ActiveConnections(), 0);
}

TEST_F(ServerTest, StopClosesIdleConnectionsAtOnce) {
  StartServer();
  HttpClient client(port);
  ASSERT_TRUE(client.Send(Request("/index.htm", kKeepAlive)));
  ASSERT_TRUE(client.Read());
  const auto start = std::chrono::steady_clock::now();
  server->Stop();
  // The client is idle on a kept connection. Stop has to wake the thread waiting on it rather than
  // sit out the idle time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_FALSE(server->Listening());
  EXPECT_TRUE(client.ClosedWithin(2s));
  EXPECT_FALSE(HttpClient(port).Connected());
}

TEST_F(ServerTest, ListensOnIpv6LoopbackWhereAvailable) {
  StartServer();
  HttpClient v6(port, /*ipv6=*/true);
  // A machine without IPv6 cannot show anything here, so the test is skipped and does not fail.
  if (!v6.Connected()) GTEST_SKIP() << "no ::1 on this machine";
  ASSERT_TRUE(v6.Send("GET /index.htm HTTP/1.1\r\nHost: [::1]\r\n\r\n"));
  const auto r = v6.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "<h1>Home</h1>");
}

TEST_F(ServerTest, PortFieldMovesTheServer) {
  StartServer();
  // From here on, setting ServerPort acts on the server at once, within SetText, so the checks can
  // follow without waiting.
  ConnectPortChanges(doc, *server);
  const int first = port;

  // A valid port moves the server there.
  const int next = FreePort();
  doc.SetText(Field::ServerPort, std::to_string(next));
  EXPECT_EQ(server->Port(), next);
  EXPECT_EQ(Fetch(next, "/index.htm").value_or(HttpReply{}).body, "<h1>Home</h1>");
  EXPECT_FALSE(HttpClient(first).Connected());
  doc.DocumentModified = false;

  // Texts that are no port put the field back to the running one; the server stays.
  for (const std::string text : {"abc", "-5", "70000", " 80", "80x"}) {
    doc.SetText(Field::ServerPort, text);
    EXPECT_EQ(doc.Text(Field::ServerPort), std::to_string(next)) << text;
    EXPECT_EQ(server->Port(), next) << text;
    // Putting the field back still counts as a change to the document, so the flag is cleared
    // again for the next text.
    EXPECT_TRUE(doc.DocumentModified) << text;
    doc.DocumentModified = false;
  }
  // 0 stays in the field (a stored document may hold it) but moves nothing.
  doc.SetText(Field::ServerPort, "0");
  EXPECT_EQ(doc.Text(Field::ServerPort), "0");
  EXPECT_EQ(server->Port(), next);
  // Naming the port already in use by this server restores the field after 0, so the next step
  // starts from a known state.
  doc.SetText(Field::ServerPort, std::to_string(next));
  doc.DocumentModified = false;
  // Clearing the field changes nothing.
  doc.SetText(Field::ServerPort, "");
  EXPECT_EQ(server->Port(), next);
  EXPECT_FALSE(doc.DocumentModified);
  EXPECT_TRUE(Fetch(next, "/index.htm"));

  // A port in use is reported and the server stays stopped until another port is entered.
  const int busyFd = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port is left at zero, so the system picks a free one; getsockname then tells which.
  // Listening on it makes it truly taken.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busyFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(busyFd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(busyFd, reinterpret_cast<sockaddr*>(&a), &len);
  const int busy = ntohs(a.sin_port);
  doc.SetText(Field::ServerPort, std::to_string(busy));
  // The old port is given up before the new one is tried, so a failure leaves the server on
  // neither.
  EXPECT_FALSE(server->Listening());
  ASSERT_EQ(ui.errors.size(), 1u);
  EXPECT_NE(ui.errors[0].first.find(std::to_string(busy)), std::string::npos);
  ::close(busyFd);

  const int last = FreePort();
  // A leading plus sign is accepted as part of the number, unlike the leading space above.
  doc.SetText(Field::ServerPort, "+" + std::to_string(last));
  EXPECT_TRUE(server->Listening());
  EXPECT_EQ(server->Port(), last);
  EXPECT_TRUE(Fetch(last, "/index.htm"));
}

TEST_F(ServerTest, ManyClientsAtOnce) {
  // Clients beyond the limit are refused, never left hanging; the others get whole pages.
  SetPage(std::string(60000, 'n'), "");
  StartServer();
  std::atomic<int> whole{0}, other{0};
  std::vector<std::thread> threads;
  // Fifteen threads match the number of connections served at once. Each waits for its answer
  // before asking again, so 15 times 20 gives 300 whole pages and no refusal.
  for (int t = 0; t < 15; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        const auto r = Fetch(port, "/news.htm");
        if (r && r->status == 200 && r->body.size() == 60000)
          ++whole;
        else
          ++other;
      }
    });
  // The counters are read only after all threads have ended; the lambdas also use them by
  // reference, so they must not go out of scope earlier.
  for (auto& t : threads) t.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(whole.load(), 300);
}

// Two windows on one site: the second finds the preview port taken by the first, serves its
// own preview on a free port, says which once, and its preview addresses name that port.
TEST_F(ServerTest, ASecondWindowServesItsOwnPreviewOnAFreePort) {
  PreviewServerSettings settings;
  settings.freePortWhenTaken = true;
  const int wanted = FreePort();
  PreviewServer first(doc, settings);
  ASSERT_TRUE(first.Start(wanted));
  ASSERT_EQ(first.Port(), wanted);
  EXPECT_TRUE(ui.asked.empty());

  ScriptedUi secondUi;
  SiteDocument secondDoc(secondUi);
  {
    std::lock_guard lock(secondDoc.PreviewLock());
    secondDoc.CachedNewsPage = "<p>the second window's news</p>";
    secondDoc.NewsPageStale = false;
  }
  PreviewServer second(secondDoc, settings);
  ConnectPortChanges(secondDoc, second);
  ASSERT_TRUE(second.Start(wanted));
  const int served = second.Port();
  ASSERT_NE(served, 0);
  EXPECT_NE(served, wanted);
  ASSERT_EQ(secondUi.asked.size(), 1u);
  const Bytes& said = secondUi.asked[0].text;
  EXPECT_EQ(secondUi.asked[0].kind, MessageKind::Information);
  EXPECT_NE(said.find("port " + std::to_string(wanted) + ":"), std::string::npos) << said;
  EXPECT_NE(said.find("http://localhost:" + std::to_string(served) + "/velm.htm"),
            std::string::npos)
      << said;
  EXPECT_TRUE(secondUi.errors.empty());

  // Each window's preview shows its own page.
  EXPECT_EQ(Fetch(wanted, "/velm.htm").value_or(HttpReply{}).body, "<p>the news</p>");
  EXPECT_EQ(Fetch(served, "/velm.htm").value_or(HttpReply{}).body,
            "<p>the second window's news</p>");

  // The document the second window opens asks for that port again: nothing more is said,
  // and the preview stays where it is.
  secondDoc.SetText(Field::ServerPort, std::to_string(wanted));
  EXPECT_EQ(second.Port(), served);
  EXPECT_EQ(secondUi.asked.size(), 1u);
  EXPECT_TRUE(secondUi.errors.empty());

  // The address the browser is sent to names the port served.
  PreviewCommands preview(secondDoc, ExtAppHost{[](int) {}, [] {}, {}});
  EXPECT_EQ(preview.NewsPageUrl(),
            "http://localhost:" + std::to_string(wanted) + "/.corvane/preview?page=velm.htm");
  preview.servedPort = [&] { return second.Port(); };
  EXPECT_EQ(preview.NewsPageUrl(),
            "http://localhost:" + std::to_string(served) + "/.corvane/preview?page=velm.htm");
  secondDoc.SetText(Field::FrontName, "front.htm");
  EXPECT_EQ(preview.FrontPageUrl(),
            "http://localhost:" + std::to_string(served) + "/.corvane/preview?page=front.htm");

  // Once the port is free again, another port asked for and then this one: served there.
  first.Stop();
  const int other = FreePort();
  secondDoc.SetText(Field::ServerPort, std::to_string(other));
  EXPECT_EQ(second.Port(), other);
  secondDoc.SetText(Field::ServerPort, std::to_string(wanted));
  EXPECT_EQ(second.Port(), wanted);
  EXPECT_EQ(secondUi.asked.size(), 1u);

  // Without the fall-back (the command-line preview) a taken port stops the server, said once.
  ScriptedUi strictUi;
  SiteDocument strictDoc(strictUi);
  PreviewServer strict(strictDoc);
  EXPECT_FALSE(strict.Start(wanted));
  EXPECT_FALSE(strict.Listening());
  EXPECT_EQ(strictUi.errors.size(), 1u);
}

}  // namespace
}  // namespace corvane::test
