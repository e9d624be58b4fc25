// The FTP client against a real server (pyftpdlib): transfers in every data-connection
// mode, the three kinds of failure, time limits and cancelling.
#include "upload/ftp_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "support/temp_dir.h"
#include "upload/test_servers.h"

namespace corvane::upload {
namespace {

using corvane::test::FtpServer;
using corvane::test::ReadFileBytes;
using Clock = std::chrono::steady_clock;

// Fills the buffer from a generator started with the given seed, so the same size and seed give
// the same bytes on every run and a failure can be repeated. Only the low eight bits of each draw
// are kept. A long result holds line feeds, carriage returns and NULs, so a transfer that altered
// line ends or stopped at a NUL would show up in the comparison.
Bytes RandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  Bytes out(size, '\0');
  for (char& c : out) c = static_cast<char>(gen() & 0xff);
  return out;
}

// Collects what a client reports during a session, for checking afterwards. Attach stores handlers
// that point back to this object, so it must stay where it is for as long as the client can still
// report, and it replaces handlers set earlier.
struct Recorder {
  std::vector<Bytes> status;
  std::vector<std::pair<WorkMode, std::int64_t>> begins;
  std::vector<std::int64_t> counts;
  void Attach(FtpClient& client) {
    client.events.onStatus = [this](const Bytes& t) { status.push_back(t); };
    client.events.onWorkBegin = [this](WorkMode m, std::int64_t n) { begins.emplace_back(m, n); };
    // The direction is dropped here, so progress of uploads and downloads ends up in one list.
    client.events.onWork = [this](WorkMode, std::int64_t n) { counts.push_back(n); };
  }
  bool Saw(const Bytes& text) const {
    return std::find(status.begin(), status.end(), text) != status.end();
  }
};

// Must run before Connect. It leaves the time limits alone, so a test that needs short ones sets
// them afterwards.
void Configure(FtpClient& client, int port, bool passive = true) {
  client.settings.host = "127.0.0.1";
  client.settings.port = port;
  client.settings.user = corvane::test::kFtpUser;
  client.settings.password = corvane::test::kFtpPassword;
  client.settings.ftp.passive = passive;
}

struct Mode {
  const char* name;
  bool passive;
  bool serverKnowsEpsv;
};

TEST(FtpClient, TransfersInEveryDataConnectionMode) {
  const Mode modes[] = {{"EPSV", true, true},
                        {"PASV after a refused EPSV", true, false},
                        {"EPRT", false, true},
                        {"PORT after a refused EPRT", false, false}};
  for (const Mode& mode : modes) {
    SCOPED_TRACE(mode.name);
    // A fresh server for each mode starts with an empty folder and command log, which the exact
    // counts below rely on.
    FtpServer server(mode.serverKnowsEpsv ? std::vector<std::string>{}
                                          : std::vector<std::string>{"--no-epsv"});
    FtpClient client;
    Recorder rec;
    rec.Attach(client);
    Configure(client, server.Port(), mode.passive);
    client.Connect();
    EXPECT_TRUE(client.Connected());

    client.MakeDir("a");
    client.ChangeDir("a");
    // 307207 bytes: the odd 7 keeps the size from being a multiple of a usual block size, so the
    // last block is a partial one.
    const Bytes content = RandomBytes(300 * 1024 + 7, 1);
    client.Store("f.bin", content);
    EXPECT_EQ(ReadFileBytes(server.Home("a/f.bin")), content);
    // Twice in one session: the fallback is remembered, and a second file replaces nothing.
    client.Store("g.bin", "");
    EXPECT_EQ(ReadFileBytes(server.Home("a/g.bin")), "");

    // Retrieve appends to the buffer instead of replacing it; the prefix proves that.
    Bytes back = "kept:";
    client.Retrieve("f.bin", back);
    EXPECT_EQ(back, "kept:" + content);

    client.Delete("f.bin");
    EXPECT_FALSE(std::filesystem::exists(server.Home("a/f.bin")));
    client.Quit();
    EXPECT_FALSE(client.Connected());

    for (const char* text : {"Resolving hostname 127.0.0.1.", "Connecting to 127.0.0.1.",
                             "Connected.", "Connection established", "Starting FTP transfer",
                             "Transfer complete", "Disconnecting.", "Disconnected."})
      EXPECT_TRUE(rec.Saw(text)) << text;
    ASSERT_GE(rec.begins.size(), 3u);
    // The transfers run in the order f.bin up, g.bin up, f.bin down, so entry 0 is the first
    // upload and entry 2 the download.
    EXPECT_EQ(rec.begins[0], std::make_pair(WorkMode::Write, std::int64_t(content.size())));
    EXPECT_EQ(rec.begins[2].first, WorkMode::Read);
    // Progress is a running total, so the full size 307207 appears once at the end of the upload
    // and once at the end of the download. The five bytes already in the buffer are not counted.
    EXPECT_EQ(std::count(rec.counts.begin(), rec.counts.end(), std::int64_t(content.size())), 2);
    const auto commands = server.Commands();
    // Three transfers ask for EPSV three times when the server knows it. After one refusal the
    // client stays with PASV, which leaves a single EPSV, and active mode sends none.
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "EPSV"),
              mode.passive && mode.serverKnowsEpsv ? 3
              : mode.passive                       ? 1
                                                   : 0);
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "PASS ***"), 1);
  }
}

TEST(FtpClient, RefusalsCarryTheServersReply) {
  FtpServer server;
  {
    FtpClient client;
    Configure(client, server.Port());
    client.settings.password = "wrong";
    try {
      client.Connect();
      FAIL() << "logged in with a wrong password";
    } catch (const RemoteRefusal& e) {
      EXPECT_EQ(e.Code(), 530);
      EXPECT_EQ(e.Message().substr(0, 4), "530 ");
      EXPECT_EQ(e.Detail().find("wrong"), std::string::npos);  // never the password
    }
    EXPECT_FALSE(client.Connected());
  }
  FtpClient client;
  Configure(client, server.Port());
  client.Connect();
  // Made directly on the server's disk, so the MKD below meets a folder that this session did not
  // create.
  std::filesystem::create_directory(server.Home("exists"));
  struct Refused {
    const char* name;
    std::function<void()> call;
  };
  Bytes out = "untouched";
  const Refused refused[] = {
      {"CWD to a missing folder", [&] { client.ChangeDir("missing"); }},
      {"MKD of an existing folder", [&] { client.MakeDir("exists"); }},
      {"MKD below a missing parent", [&] { client.MakeDir("missing/deeper"); }},
      {"DELE of a missing file", [&] { client.Delete("missing.jpg"); }},
      {"RETR of a missing file", [&] { client.Retrieve("missing.wsu", out); }},
      {"STOR into a missing folder", [&] { client.Store("missing/x.htm", "x"); }},
  };
  // The calls share one session, so each also shows that the refusal before it left the connection
  // in order.
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name);
    try {
      r.call();
      ADD_FAILURE() << "not refused";
    } catch (const RemoteRefusal& e) {
      // Integer division keeps the first digit: a reply of 550 gives 5, a permanent refusal,
      // without fixing the exact code.
      EXPECT_EQ(e.Code() / 100, 5);
    }
    EXPECT_TRUE(client.Connected());  // a refusal leaves the session usable
  }
  EXPECT_EQ(out, "untouched");
  client.ChangeDir("exists");  // still works after the refusals
  client.Quit();
}

TEST(FtpClient, GreetingsOfManyLinesAndOverlongLines) {
  for (const std::string& banner :
       {std::string("Welcome to the test server of the upload tests, which greets\\nin more than "
                    "one line\\nas some servers do"),
        std::string(20000, 'b')}) {
    FtpServer server({"--banner", banner});
    FtpClient client;
    Configure(client, server.Port());
    client.Connect();
    // Needs its own reply: if part of the greeting were still unread, it would be taken for the
    // answer to this command.
    client.ChangeDir("~");
    client.Quit();
  }
}

// FTP commands end at a line break, so the rest of such a name would reach the server as a command
// of its own. The client has to refuse it before sending.
TEST(FtpClient, NamesWithLineBreaksAreNeverSent) {
  FtpServer server;
  FtpClient client;
  Configure(client, server.Port());
  client.Connect();
  EXPECT_THROW(client.Store("a.htm\r\nDELE index.htm", "x"), RemoteError);
  EXPECT_THROW(client.ChangeDir("x\nRMD www"), RemoteError);
  EXPECT_TRUE(client.Connected());
  client.Quit();
  // The exception alone does not prove that nothing went out; the server's log does.
  for (const auto& line : server.Commands()) {
    EXPECT_EQ(line.find("DELE"), std::string::npos);
    EXPECT_EQ(line.find("RMD"), std::string::npos);
  }
}

TEST(FtpClient, AClosedPortIsAConnectionError) {
  // A port that was free a moment ago: nobody listens there.
  int port;
  {
    FtpServer server;
    port = server.Port();
  }
  FtpClient client;
  Configure(client, port);
  try {
    client.Connect();
    FAIL() << "connected to a closed port";
  } catch (const RemoteRefusal&) {
    FAIL() << "a connection error is not a refusal";
  } catch (const RemoteConnectionError& e) {
    EXPECT_NE(e.Message(), "");
  }
}

TEST(FtpClient, ConnectingHasATimeLimit) {
  // A listener that never accepts, its queue filled: further connections hang in SYN.
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 0), 0);
  socklen_t len = sizeof addr;
  // The bind left the port at 0 for the system to choose; this writes the chosen one into addr,
  // which the fillers and the client then use.
  getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
  std::vector<int> fillers;
  for (int i = 0; i < 4; ++i) {
    // Non-blocking, because a plain connect would hang the test itself once the queue is full.
    const int s = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    fillers.push_back(s);
  }
  FtpClient client;
  Configure(client, ntohs(addr.sin_port));
  client.settings.connectTimeout = std::chrono::milliseconds(400);
  client.settings.idleTimeout = std::chrono::milliseconds(400);
  const auto start = Clock::now();
  EXPECT_THROW(client.Connect(), RemoteTimeout);
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
  // The fillers stay open until the measurement is over, since they are what keeps the queue full.
  for (int s : fillers) close(s);
  close(listener);
}

TEST(FtpClient, AServerThatStopsAnsweringTimesOut) {
  FtpServer server({"--stall", "CWD"});
  FtpClient client;
  Configure(client, server.Port());
  client.settings.idleTimeout = std::chrono::milliseconds(500);
  client.Connect();
  const auto start = Clock::now();
  try {
    client.ChangeDir("www");
    FAIL() << "no time-out";
  } catch (const RemoteTimeout& e) {
    EXPECT_NE(e.Message().find("stopped answering"), std::string::npos) << e.Message();
  }
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  // Unlike a refusal, a time-out ends the session: a late reply could otherwise be mistaken for
  // the answer to the next command.
  EXPECT_FALSE(client.Connected());
  client.Quit();  // nothing left to close; does not wait
}

TEST(FtpClient, CancelFromAnotherThreadEndsTheWaitAtOnce) {
  FtpServer server({"--stall", "STOR"});
  FtpClient client;
  Configure(client, server.Port());
  client.Connect();
  std::thread canceller([&] {
    // The pause lets Store reach its wait for the stalled reply before the cancel arrives.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    client.Cancel();
  });
  const auto start = Clock::now();
  EXPECT_THROW(client.Store("news.htm", "<html>"), RemoteCancelled);
  // The thread uses the client by reference, so it must end before the client does. EXPECT_THROW
  // carries on after a failure, so the join is reached either way.
  canceller.join();
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(3));
  EXPECT_FALSE(client.Connected());
  client.ResetCancel();
  client.Connect();  // the next job starts afresh
  client.Quit();
}

TEST(FtpClient, AServerClosingDuringAnUploadIsNotARefusal) {
  FtpServer server({"--close-during-stor"});
  FtpClient client;
  Recorder rec;
  rec.Attach(client);
  Configure(client, server.Port());
  client.Connect();
  try {
    // 8 MiB, enough that the upload should still be under way when the server closes. Depending on
    // the moment, the client notices a closed stream or a failed write, so both error types are
    // accepted.
    client.Store("big.jpg", RandomBytes(8 << 20, 2));
    FAIL() << "the upload went through";
  } catch (const RemoteRefusal&) {
    FAIL() << "a closed connection is not a refusal";
  } catch (const RemoteClosed&) {
  } catch (const RemoteConnectionError&) {
  }
  EXPECT_TRUE(rec.Saw("Transfer aborted"));
  EXPECT_FALSE(client.Connected());
}

}  // namespace
}  // namespace corvane::upload
