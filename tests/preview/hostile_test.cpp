// The preview server against hostile local clients and files: storms of short connections,
// files swapped for FIFOs while they are asked for, links that lead out of WorkDir, pages
// that grow without end, slow readers, readers that never read, foreign hosts, busy ports.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>
#include <vector>

#include "preview/ssi.h"
#include "preview_fixture.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kRefusal = "<h1>Velm Server Error: Too Many Connections!</h1>\r\n";

std::string Request(const std::string& path, const std::string& extra = "") {
  return "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n" + extra + "\r\n";
}

// A connection with a small receive buffer whose reads the test paces, so that the server's
// writes wait on them.
class RawClient {
 public:
  explicit RawClient(int port, int receiveBuffer = 8 * 1024) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~RawClient() {
    if (fd_ >= 0) ::close(fd_);
  }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool Send(const std::string& bytes) {
    return fd_ >= 0 && ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
                           static_cast<ssize_t>(bytes.size());
  }
  // Up to n bytes within the time: their count, 0 when the server closed, -1 on time-out.
  long ReadSome(std::size_t n, std::chrono::milliseconds timeout) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0) return -1;
    std::string buffer(n, '\0');
    const ssize_t got = ::recv(fd_, buffer.data(), n, 0);
    if (got < 0) return 0;  // reset counts as closed
    received += buffer.substr(0, static_cast<std::size_t>(got));
    return got;
  }
  std::string received;

 private:
  int fd_ = -1;
};

// A file of the given size whose content is mostly a hole, with a marker at its end.
void SparseFile(const std::string& path, std::uint64_t size, const std::string& start,
                const std::string& end) {
  fs::create_directories(fs::path(path).parent_path());
  WriteFileBytes(path, start);
  fs::resize_file(path, size - end.size());
  FILE* f = std::fopen(path.c_str(), "ab");
  std::fwrite(end.data(), 1, end.size(), f);
  std::fclose(f);
}

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class HostileTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    Put("index.htm", "<h1>Home</h1>");
  }
  // Starts the server with a request log that notes the thread of every answer.
  void StartCountingThreads(PreviewServerSettings settings = {}) {
    server = std::make_unique<PreviewServer>(doc, settings);
    server->SetRequestLog([this](const RequestLogEntry&) {
      std::lock_guard lock(threadsMutex);
      threads.insert(static_cast<long>(::syscall(SYS_gettid)));
    });
    ASSERT_TRUE(server->Start(0));
    port = server->Port();
  }
  std::size_t ThreadsSeen() {
    std::lock_guard lock(threadsMutex);
    return threads.size();
  }
  std::mutex threadsMutex;
  std::set<long> threads;
};

TEST_F(HostileTest, ConnectionThreadsAreReused) {
  StartCountingThreads();
  for (int i = 0; i < 60; ++i) {
    const auto r = Fetch(port, "/index.htm", "GET", "Connection: close\r\n");
    ASSERT_TRUE(r) << i;
    ASSERT_EQ(r->body, "<h1>Home</h1>");
  }
  EXPECT_LE(ThreadsSeen(), 15u);
  EXPECT_LE(server->ConnectionThreads(), 15);
}

TEST_F(HostileTest, StormOfShortConnections) {
  // Many clients opening, asking once and closing, as fast as they can: every one gets its
  // page or the refusal line, the pool never grows past the limit, and all end.
  StartCountingThreads();
  std::atomic<int> pages{0}, refused{0}, other{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 24; ++t)
    clients.emplace_back([&] {
      for (int i = 0; i < 40; ++i) {
        HttpClient c(port);
        c.Send(Request("/index.htm", "Connection: close\r\n"));
        const std::string all = c.ReadToEnd(10s);
        if (all.rfind("HTTP/1.1 200", 0) == 0 && all.find("<h1>Home</h1>") != std::string::npos)
          ++pages;
        else if (all == kRefusal)
          ++refused;
        else
          ++other;
      }
    });
  for (auto& t : clients) t.join();
  EXPECT_EQ(other.load(), 0);
  EXPECT_EQ(pages + refused, 24 * 40);
  EXPECT_GT(pages.load(), 0);
  EXPECT_TRUE(WaitFor([&] { return server->ActiveConnections() == 0; }, 5s));
  EXPECT_LE(ThreadsSeen(), 15u);
  EXPECT_LE(server->ConnectionThreads(), 15);
  const auto r = Fetch(port, "/index.htm");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "<h1>Home</h1>");
}

TEST_F(HostileTest, FilesSwappedForFifosNeverHoldAConnection) {
  // A file and an included file keep being swapped for FIFOs while they are asked for: the
  // answers are the file, "not found" or the include's error text, always at once.
  Put("swap.txt", "plain");
  Put("page.htm", "[<!--#include file=\"swap.txt\" -->]");
  const std::string target = Local("swap.txt");
  std::atomic<bool> done{false};
  std::thread swapper([&] {
    int i = 0;
    while (!done) {
      const std::string fifo = Local("tmp-fifo-" + std::to_string(i));
      const std::string file = Local("tmp-file-" + std::to_string(i));
      ::mkfifo(fifo.c_str(), 0600);
      ::rename(fifo.c_str(), target.c_str());
      WriteFileBytes(file, "plain");
      ::rename(file.c_str(), target.c_str());
      ++i;
    }
  });
  StartServer();
  std::atomic<int> answered{0}, hung{0};
  std::vector<std::thread> clients;
  for (int t = 0; t < 4; ++t)
    clients.emplace_back([&, t] {
      for (int i = 0; i < 60; ++i) {
        HttpClient c(port);
        c.Send(Request(i % 2 == t % 2 ? "/swap.txt" : "/page.htm"));
        const auto r = c.Read(false, 3s);
        if (r && (r->status == 200 || r->status == 404))
          ++answered;
        else
          ++hung;
      }
    });
  for (auto& t : clients) t.join();
  done = true;
  swapper.join();
  EXPECT_EQ(hung.load(), 0);
  EXPECT_EQ(answered.load(), 240);
  EXPECT_TRUE(WaitFor([&] { return server->ActiveConnections() == 0; }, 5s));

  // A FIFO that stays is never opened for a request.
  fs::remove(target);
  ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  EXPECT_EQ(Get("/swap.txt").status, 404);
  EXPECT_EQ(Get("/page.htm").body, "[<b>SSI Error = File Not Found: " + target + "</b>]");
}

TEST_F(HostileTest, OnlyFilesWhoseRealLocationIsInsideWorkDir) {
  const fs::path outside = dir.Path() / "outside";
  fs::create_directories(outside);
  WriteFileBytes((outside / "secret.txt").string(), "SECRET");
  Put("real.txt", "inside");
  Put("sub/keep.txt", "kept");
  const fs::path work = dir.Path() / "WorkDir";
  fs::create_symlink("/etc/passwd", work / "passwd.txt");
  fs::create_symlink("/proc/self/environ", work / "environ.txt");
  fs::create_symlink(outside / "secret.txt", work / "secret.txt");
  fs::create_symlink("../outside/secret.txt", work / "relative.txt");
  fs::create_directory_symlink(outside, work / "outdir");
  fs::create_symlink("/dev/zero", work / "zero.txt");
  fs::create_symlink("real.txt", work / "alias.txt");
  fs::create_symlink("../real.txt", work / "sub" / "up.txt");
  fs::create_directory_symlink("sub", work / "subalias");
  StartServer();
  struct Case {
    std::string name;
    int status;
    std::string body;  // for 200
  };
  const Case cases[] = {
      {"passwd.txt", 404, ""},
      {"environ.txt", 404, ""},
      {"secret.txt", 404, ""},
      {"relative.txt", 404, ""},
      {"outdir/secret.txt", 404, ""},
      {"zero.txt", 404, ""},
      {"alias.txt", 200, "inside"},
      {"sub/up.txt", 200, "inside"},
      {"subalias/keep.txt", 200, "kept"},
  };
  for (const Case& c : cases) {
    const HttpReply r = Get("/" + c.name);
    EXPECT_EQ(r.status, c.status) << c.name;
    if (c.status == 200) {
      EXPECT_EQ(r.body, c.body) << c.name;
    }
    EXPECT_EQ(r.body.find("SECRET"), std::string::npos) << c.name;
    EXPECT_EQ(r.body.find("root:"), std::string::npos) << c.name;
    // The same through an include.
    Put("inc.htm", "[<!--#include file=\"" + c.name + "\" -->]");
    const HttpReply inc = Get("/inc.htm");
    const std::string expected = c.status == 200
                                     ? "[" + c.body + "]"
                                     : "[<b>SSI Error = File Not Found: " + Local(c.name) + "</b>]";
    EXPECT_EQ(inc.body, expected) << c.name;
  }
  // The alternative start page too.
  doc.SetText(Field::AltNewsBrowse, "secret.txt");
  EXPECT_EQ(Get("/velm.htm").body.find("SECRET"), std::string::npos);
}

TEST_F(HostileTest, WorkDirThatIsALinkIsServed) {
  const fs::path site = dir.Path() / "site2";
  fs::create_directories(site);
  fs::create_directories(dir.Path() / "elsewhere");
  WriteFileBytes((dir.Path() / "elsewhere" / "a.htm").string(), "linked work dir");
  fs::create_directory_symlink(dir.Path() / "elsewhere", site / "WorkDir");
  SetProgramDir(site.string());
  StartServer();
  EXPECT_EQ(Get("/a.htm").body, "linked work dir");
}

TEST_F(HostileTest, ExpandedPagesStopAtTheCap) {
  // A page that includes itself twice would double with every level.
  Put("twice.htm", std::string(10000, 'x') + "<!--#include file=\"twice.htm\" -->" +
                       "<!--#include file=\"twice.htm\" -->");
  StartServer();
  const std::string note = "<b>SSI Error = Page too large: ";
  const HttpReply twice = Get("/twice.htm");
  EXPECT_EQ(twice.status, 200);
  EXPECT_LE(twice.body.size(), kMaxExpandedPage + 1024);
  EXPECT_NE(twice.body.find(note + Local("twice.htm") + "</b>"), std::string::npos);

  // A page larger than the cap is expanded up to it.
  SparseFile(Local("huge.htm"), 3 * kMaxExpandedPage, "<p>start", "end</p>");
  const HttpReply huge = Get("/huge.htm");
  EXPECT_EQ(huge.status, 200);
  EXPECT_LE(huge.body.size(), kMaxExpandedPage + 1024);
  EXPECT_EQ(huge.body.rfind("<p>start", 0), 0u);
  EXPECT_NE(huge.body.find(note + Local("huge.htm") + "</b>"), std::string::npos);

  // An include larger than the room left becomes the error text; the page goes on.
  Put("withhuge.htm", "a<!--#include file=\"huge.htm\" -->b");
  EXPECT_EQ(Get("/withhuge.htm").body, "a" + note + Local("huge.htm") + "</b>b");
}

TEST_F(HostileTest, LargePlainFilesComeWholeFromDisk) {
  SparseFile(Local("big.bin"), 64 << 20, "BEGIN", "END");
  StartServer();
  const HttpReply r = Get("/big.bin");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.Header("content-length"), std::to_string(64 << 20));
  ASSERT_EQ(r.body.size(), std::size_t{64} << 20);
  EXPECT_EQ(r.body.substr(0, 5), "BEGIN");
  EXPECT_EQ(r.body.substr(r.body.size() - 3), "END");
}

TEST_F(HostileTest, SlowSteadyReaderGetsTheWholeFile) {
  // The time-out counts time without progress, not the length of the whole answer.
  constexpr std::size_t kSize = 24 << 20;
  SparseFile(Local("big.bin"), kSize, "BEGIN", "END");
  PreviewServerSettings settings;
  settings.idleTimeout = 1500ms;
  StartServer(settings);
  RawClient client(port, 64 * 1024);
  ASSERT_TRUE(client.Send(Request("/big.bin")));
  const auto start = std::chrono::steady_clock::now();
  while (client.ReadSome(64 * 1024, 5s) > 0) std::this_thread::sleep_for(10ms);
  EXPECT_GT(std::chrono::steady_clock::now() - start, 3s);  // far beyond the time-out
  const std::size_t header = client.received.find("\r\n\r\n");
  ASSERT_NE(header, std::string::npos);
  EXPECT_EQ(client.received.size() - header - 4, kSize);
  EXPECT_EQ(client.received.substr(client.received.size() - 3), "END");
}

TEST_F(HostileTest, StopCutsOffClientsThatNeverRead) {
  SparseFile(Local("big.bin"), 64 << 20, "BEGIN", "END");
  PreviewServerSettings settings;
  settings.terminateWaitTime = 2s;
  StartServer(settings);
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < 15; ++i) {
    clients.push_back(std::make_unique<RawClient>(port));
    ASSERT_TRUE(clients.back()->Send(Request("/big.bin", "Connection: keep-alive\r\n")));
  }
  ASSERT_TRUE(WaitFor([&] { return server->ActiveConnections() == 15; }, 5s));
  std::this_thread::sleep_for(200ms);
  const auto start = std::chrono::steady_clock::now();
  server->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);
  EXPECT_EQ(server->ActiveConnections(), 0);
  const auto before = std::chrono::steady_clock::now();
  server.reset();  // the connection threads end at once
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);
}

TEST_F(HostileTest, ClientsTheServerMustWaitForHoldUpNobody) {
  // One connection whose request is still on its way and one that takes nothing of a large
  // answer, while a dozen kept-open clients ask two things at a time, in one write or with
  // the second request split: every answer comes at once and in order, the kept-open
  // connections hold no thread between their requests, and the two slow ones are served in
  // the end.
  SparseFile(Local("big.bin"), 16 << 20, "BEGIN", "END");
  PreviewServerSettings settings;
  settings.loopThreads = 2;
  StartCountingThreads(settings);
  const std::string keepAlive = "Connection: keep-alive\r\n";
  RawClient stalled(port);
  ASSERT_TRUE(stalled.Send(Request("/big.bin", keepAlive)));
  HttpClient partial(port);
  ASSERT_TRUE(partial.Send("GET /index.htm HTTP/1.1\r\nHo"));
  std::vector<std::unique_ptr<HttpClient>> clients;
  for (int i = 0; i < 12; ++i) clients.push_back(std::make_unique<HttpClient>(port));
  for (int round = 0; round < 6; ++round) {
    for (std::size_t i = 0; i < clients.size(); ++i) {
      HttpClient& c = *clients[i];
      const std::string two = Request("/index.htm", keepAlive) + Request("/none.htm", keepAlive);
      if (round % 2 == 0) {
        ASSERT_TRUE(c.Send(two));
      } else {
        const std::size_t cut = two.size() - 9;
        ASSERT_TRUE(c.Send(two.substr(0, cut)));
        std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(c.Send(two.substr(cut)));
      }
      const auto first = c.Read(false, 3s);
      ASSERT_TRUE(first) << round << " " << i;
      EXPECT_EQ(first->body, "<h1>Home</h1>");
      const auto second = c.Read(false, 3s);
      ASSERT_TRUE(second) << round << " " << i;
      EXPECT_EQ(second->status, 404);
    }
  }
  EXPECT_EQ(server->ActiveConnections(), 14);
  // Two in the loop and two waiting, with a spare or two; on a loaded machine a few more, when
  // a thread that had to wait for the document was started in a loop thread's place. A
  // thread for every connection would make 14.
  EXPECT_LE(server->ConnectionThreads(), 9);

  ASSERT_TRUE(partial.Send("st: localhost\r\n\r\n"));
  const auto late = partial.Read(false, 3s);
  ASSERT_TRUE(late);
  EXPECT_EQ(late->body, "<h1>Home</h1>");
  const auto whole = [&stalled] {
    const std::size_t header = stalled.received.find("\r\n\r\n");
    return header != std::string::npos && stalled.received.size() - header - 4 >= (16u << 20);
  };
  while (!whole() && stalled.ReadSome(1 << 20, 3s) > 0) {
  }
  ASSERT_TRUE(whole());
  EXPECT_EQ(stalled.received.substr(0, 15), "HTTP/1.1 200 OK");
  EXPECT_EQ(stalled.received.substr(stalled.received.size() - 3), "END");
}

TEST_F(HostileTest, ForeignHostIsRefusedAndClosed) {
  StartServer();
  HttpClient client(port);
  ASSERT_TRUE(client.Send(
      "GET /index.htm HTTP/1.1\r\nHost: evil.example\r\nConnection: keep-alive\r\n\r\n"));
  const auto r = client.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 403);
  EXPECT_EQ(r->Header("connection"), "close");
  EXPECT_TRUE(client.ClosedWithin(2s));
}

TEST_F(HostileTest, AbsoluteFormNamingAForeignHostIsRefused) {
  // The host of an absolute form counts, not the Host field beside it.
  StartServer();
  const std::string local = "localhost:" + std::to_string(port);
  const struct {
    std::string target;
    int status;
  } cases[] = {
      {"http://evil.example/index.htm", 403},
      {"HTTP://evil.example:" + std::to_string(port) + "/index.htm", 403},
      {"http://user@localhost/index.htm", 403},
      {"http://evil.example", 403},
      {"http://" + local + "/index.htm", 200},
      {"http://127.0.0.1/index.htm", 200},
  };
  for (const auto& c : cases) {
    HttpClient client(port);
    ASSERT_TRUE(client.Send("GET " + c.target + " HTTP/1.1\r\nHost: " + local + "\r\n\r\n"));
    const auto r = client.Read();
    ASSERT_TRUE(r) << c.target;
    EXPECT_EQ(r->status, c.status) << c.target;
  }
}

TEST_F(HostileTest, MovingToABusyPortKeepsTheOldOne) {
  StartServer();
  const int first = port;
  HttpClient kept(port);
  ASSERT_TRUE(kept.Send(Request("/index.htm", "Connection: keep-alive\r\n")));
  ASSERT_TRUE(kept.Read());

  const int busyFd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(busyFd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(busyFd, 1), 0);
  socklen_t len = sizeof a;
  ::getsockname(busyFd, reinterpret_cast<sockaddr*>(&a), &len);
  const int busy = ntohs(a.sin_port);

  EXPECT_FALSE(server->MoveTo(busy, /*report=*/false));
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_FALSE(server->MoveTo(busy));
  EXPECT_EQ(ui.errors.size(), 1u);
  EXPECT_TRUE(server->Listening());
  EXPECT_EQ(server->Port(), first);
  EXPECT_EQ(Get("/index.htm").body, "<h1>Home</h1>");

  ::close(busyFd);
  EXPECT_TRUE(server->MoveTo(busy));
  EXPECT_EQ(server->Port(), busy);
  EXPECT_EQ(Fetch(busy, "/index.htm").value_or(HttpReply{}).body, "<h1>Home</h1>");
  EXPECT_FALSE(HttpClient(first).Connected());
  // A connection of the old port is still served.
  ASSERT_TRUE(kept.Send(Request("/index.htm", "Connection: keep-alive\r\n")));
  const auto again = kept.Read();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "<h1>Home</h1>");
}

}  // namespace
}  // namespace corvane::test
