// Connections that hold a slot without asking anything (a header sent a byte at a time, a
// connection kept open and idle) never keep a normal client out of the preview; answers
// that are really under way (a client taking a large file slowly) still count against the
// limit, and one beyond them gets the too-many-connections line.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "preview_fixture.h"

namespace corvane::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

const std::string kRefusal = "<h1>Velm Server Error: Too Many Connections!</h1>\r\n";
const std::string kSlowHeader =
    "GET /index.htm HTTP/1.1\r\nHost: localhost\r\nX-Slow: " + std::string(400, 'a');

// A socket that connects without waiting (hundreds of them open at once, more than the
// listen queue holds) and whose bytes the test sends one at a time.
class Trickle {
 public:
  Trickle(int port, int receiveBuffer = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (receiveBuffer > 0)
      ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~Trickle() { ::close(fd_); }
  Trickle(const Trickle&) = delete;
  Trickle& operator=(const Trickle&) = delete;

  // Sends the next bytes when the connection takes them; false when it is closed.
  bool Send(const std::string& bytes) {
    return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(bytes.size());
  }
  // Sends the next byte of the slow header.
  bool SendNextByte() { return Send(kSlowHeader.substr(sent_++ % kSlowHeader.size(), 1)); }
  // What the server sends until it closes (or the time runs out); `closed` tells which.
  std::string ReadToEnd(std::chrono::milliseconds timeout, bool* closed = nullptr) {
    std::string all;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      char buffer[4096];
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) {
        if (closed) *closed = true;
        return all;
      }
      all.append(buffer, static_cast<std::size_t>(n));
    }
    if (closed) *closed = false;
    return all;
  }
  // Whether the server has closed the connection (reading and dropping what came).
  bool Closed() {
    char buffer[4096];
    while (true) {
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
      if (n > 0) continue;
      return n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK);
    }
  }

 private:
  int fd_ = -1;
  std::size_t sent_ = 0;
};

bool WaitFor(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// What a normal client gets on a new connection: the page, the refusal line, or else what
// came.
std::string NormalClient(int port) {
  HttpClient c(port);
  if (!c.Send("GET /index.htm HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"))
    return "(not sent)";
  const std::string all = c.ReadToEnd(5s);
  if (all.rfind("HTTP/1.1 200", 0) == 0 && all.find("<h1>Home</h1>") != std::string::npos)
    return "page";
  return all == kRefusal ? "refused" : all.empty() ? "(nothing)" : all.substr(0, 60);
}

class SlowHeaderTest : public PreviewTest {
 protected:
  void SetUp() override {
    PreviewTest::SetUp();
    Put("index.htm", "<h1>Home</h1>");
    // A file far larger than the socket buffers, for downloads that take long; mostly a hole.
    Put("big.bin", "BEGIN");
    fs::resize_file(Local("big.bin"), 64 << 20);
  }
};

// Every slot is held in one way, and then a normal client comes: held without a request
// under way, the slot is given to it; held by answers being written, it is refused.
struct Holders {
  const char* name;
  std::function<void(int port, std::vector<std::unique_ptr<Trickle>>&)> hold;
  const char* normalClientGets;
};

void PrintTo(const Holders& h, std::ostream* os) {
  *os << h.name;
}

class HeldSlots : public SlowHeaderTest, public ::testing::WithParamInterface<Holders> {};

TEST_P(HeldSlots, NormalClientAfterFifteenHolders) {
  StartServer();
  std::vector<std::unique_ptr<Trickle>> holders;
  GetParam().hold(port, holders);
  ASSERT_TRUE(WaitFor([&] { return server->ActiveConnections() == 15; }, 5s));
  std::this_thread::sleep_for(200ms);  // each holder has held its slot a while
  for (int round = 0; round < 3; ++round) {
    for (auto& h : holders)
      if (std::string(GetParam().name) == "slowHeaders") h->SendNextByte();
    EXPECT_EQ(NormalClient(port), GetParam().normalClientGets) << "round " << round;
    std::this_thread::sleep_for(300ms);
  }
  EXPECT_LE(server->ActiveConnections(), 15);
}

void SlowHeaders(int port, std::vector<std::unique_ptr<Trickle>>& holders) {
  for (int i = 0; i < 15; ++i) {
    holders.push_back(std::make_unique<Trickle>(port));
    std::this_thread::sleep_for(5ms);
    holders.back()->SendNextByte();
  }
}
void IdleKeptOpen(int port, std::vector<std::unique_ptr<Trickle>>& holders) {
  for (int i = 0; i < 15; ++i) {
    holders.push_back(std::make_unique<Trickle>(port));
    std::this_thread::sleep_for(5ms);
    holders.back()->Send(
        "GET /index.htm HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n");
  }
}
void SilentConnections(int port, std::vector<std::unique_ptr<Trickle>>& holders) {
  for (int i = 0; i < 15; ++i) holders.push_back(std::make_unique<Trickle>(port));
}
void LingeringRefusals(int port, std::vector<std::unique_ptr<Trickle>>& holders) {
  // Each request is refused (400), and its connection lingers a while so the client can read
  // that.
  for (int i = 0; i < 15; ++i) {
    holders.push_back(std::make_unique<Trickle>(port));
    std::this_thread::sleep_for(5ms);
    holders.back()->Send(" /index.htm HTTP/1.1\r\nHost: localhost\r\n\r\n");
  }
}
void SlowDownloads(int port, std::vector<std::unique_ptr<Trickle>>& holders) {
  for (int i = 0; i < 15; ++i) {
    holders.push_back(std::make_unique<Trickle>(port, 8 * 1024));
    std::this_thread::sleep_for(5ms);
    holders.back()->Send(
        "GET /big.bin HTTP/1.1\r\nHost: localhost\r\nConnection: keep-alive\r\n\r\n");
  }
}

INSTANTIATE_TEST_SUITE_P(Preview, HeldSlots,
                         ::testing::Values(Holders{"slowHeaders", SlowHeaders, "page"},
                                           Holders{"idleKeptOpen", IdleKeptOpen, "page"},
                                           Holders{"silentConnections", SilentConnections, "page"},
                                           Holders{"lingeringRefusals", LingeringRefusals, "page"},
                                           Holders{"slowDownloads", SlowDownloads, "refused"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SlowHeaderTest, FiveHundredSlowHeadersLockNobodyOut) {
  // Far more slow connections than slots and than the listen queue, each sending a byte of
  // its header now and then: a normal client is served every time, and the server never
  // holds more than its slots.
  StartServer();
  std::vector<std::unique_ptr<Trickle>> slow;
  for (int i = 0; i < 500; ++i) slow.push_back(std::make_unique<Trickle>(port));
  for (int round = 0; round < 8; ++round) {
    for (auto& s : slow) s->SendNextByte();
    EXPECT_EQ(NormalClient(port), "page") << "round " << round;
    EXPECT_LE(server->ActiveConnections(), 15);
    std::this_thread::sleep_for(250ms);
  }
}

TEST_F(SlowHeaderTest, HeaderTricklingPastItsTimeIsAnswered408AndClosed) {
  PreviewServerSettings settings;
  settings.headerTimeout = 1s;
  StartServer(settings);
  Trickle slow(port);
  const auto start = std::chrono::steady_clock::now();
  std::string answer;
  bool closed = false;
  // A byte every tenth of a second restarts no time-out: the header has its second.
  while (!closed && std::chrono::steady_clock::now() - start < 6s) {
    slow.SendNextByte();
    answer += slow.ReadToEnd(100ms, &closed);
  }
  EXPECT_TRUE(closed);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 900ms);
  EXPECT_EQ(answer.substr(0, 28), "HTTP/1.1 408 Request Timeout");
  EXPECT_TRUE(WaitFor([&] { return server->ActiveConnections() == 0; }, 2s));
  EXPECT_EQ(NormalClient(port), "page");
}

TEST_F(SlowHeaderTest, BodyAndIdleKeptOpenConnectionsKeepTheIdleTimeOut) {
  // The header's own limit is not the body's, nor the wait for the next request.
  PreviewServerSettings settings;
  settings.headerTimeout = 500ms;
  StartServer(settings);
  HttpClient post(port);
  ASSERT_TRUE(
      post.Send("POST /index.htm HTTP/1.1\r\nHost: localhost\r\n"
                "Content-Length: 12\r\nConnection: keep-alive\r\n\r\n"));
  for (int i = 0; i < 12; ++i) {
    std::this_thread::sleep_for(100ms);
    ASSERT_TRUE(post.Send("b"));
  }
  const auto answered = post.Read(false, 3s);
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->body, "<h1>Home</h1>");
  std::this_thread::sleep_for(1200ms);  // idle between requests, beyond the header's limit
  ASSERT_TRUE(post.Send("GET /index.htm HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  const auto again = post.Read(false, 3s);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->body, "<h1>Home</h1>");
}

TEST_F(SlowHeaderTest, SixteenthBeyondFifteenSlowDownloadsWhileHeadersTrickle) {
  // Slow downloads hold their slots for good; slow headers beside them give theirs up, and
  // with every slot downloading the next connection is refused with the one line.
  StartServer();
  std::vector<std::unique_ptr<Trickle>> downloads, headers;
  for (int i = 0; i < 10; ++i) {
    downloads.push_back(std::make_unique<Trickle>(port, 8 * 1024));
    std::this_thread::sleep_for(5ms);
    ASSERT_TRUE(downloads.back()->Send("GET /big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n"));
  }
  for (int i = 0; i < 5; ++i) {
    headers.push_back(std::make_unique<Trickle>(port));
    std::this_thread::sleep_for(5ms);
    headers.back()->SendNextByte();
  }
  ASSERT_TRUE(WaitFor([&] { return server->ActiveConnections() == 15; }, 5s));
  std::this_thread::sleep_for(200ms);
  for (int i = 0; i < 5; ++i) {
    downloads.push_back(std::make_unique<Trickle>(port, 8 * 1024));
    ASSERT_TRUE(downloads.back()->Send("GET /big.bin HTTP/1.1\r\nHost: localhost\r\n\r\n"));
    std::this_thread::sleep_for(150ms);
  }
  // The five slow headers gave their slots to the five later downloads, and were closed.
  for (auto& h : headers) EXPECT_TRUE(h->Closed());
  EXPECT_EQ(server->ActiveConnections(), 15);
  EXPECT_EQ(NormalClient(port), "refused");
  // Every download still gets its file.
  for (auto& d : downloads) EXPECT_EQ(d->ReadToEnd(100ms).substr(0, 15), "HTTP/1.1 200 OK");
}

}  // namespace
}  // namespace corvane::test
