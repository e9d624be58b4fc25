// The FTP client against a server that attacks it (hostile_ftp_server.py): replies that
// trickle or never end, server text meant for the terminal or quoting the password,
// downloads that are cut short, padded or endless. Each attack ends in a clear error
// within the time limit, shows nothing raw and hands on no byte of a bad download.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "upload/ftp_client.h"
#include "upload/test_servers.h"

namespace corvane::upload {
namespace {

using corvane::test::HostileFtpServer;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Tests that need another password, time limit or proxy set it after this call, which would
// overwrite the login fields.
void Configure(FtpClient& client, int port) {
  client.settings.host = "127.0.0.1";
  client.settings.port = port;
  client.settings.user = corvane::test::kFtpUser;
  client.settings.password = corvane::test::kFtpPassword;
  client.settings.ftp.passive = true;
}

// How a guarded job ended. The exception is kept so that a test can ask for several types
// afterwards; a null `error` means that the job returned normally.
struct Outcome {
  std::exception_ptr error;
  Clock::duration took{};
  // Rethrows the stored exception and lets the catch clause decide, so a derived error also counts
  // as its base class. That is why the tests combine checks, such as a RemoteError that is not a
  // RemoteRefusal. Without an error the answer is false.
  template <class E>
  bool Is() const {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const E&) {
      return true;
    } catch (...) {
    }
    return false;
  }
  // Empty both when there was no error and when the error is not a CorvaneError.
  std::string Message() const {
    try {
      if (error) std::rethrow_exception(error);
    } catch (const CorvaneError& e) {
      return e.FullText();
    } catch (...) {
    }
    return {};
  }
};

// Runs the job; a job still running after `watchdog` is cancelled, so that a client that
// would wait for ever fails the test instead of hanging it.
Outcome Guarded(FtpClient& client, const std::function<void()>& job,
                Clock::duration watchdog = 10s) {
  // Written by the test's thread and read by the guard's, so it has to be atomic.
  std::atomic<bool> done{false};
  const auto start = Clock::now();
  // The guard looks every 20 ms instead of sleeping through the whole watchdog time, so a job that
  // ends early is not held up by more than about one such pause.
  std::thread guard([&] {
    while (!done && Clock::now() - start < watchdog) std::this_thread::sleep_for(20ms);
    if (!done) client.Cancel();
  });
  Outcome outcome;
  // Everything is caught, because an exception that left the function before the join would
  // destroy a running std::thread and end the whole test program.
  try {
    job();
  } catch (...) {
    outcome.error = std::current_exception();
  }
  // Set before the join; otherwise the guard would wait out its time and then cancel a client
  // whose job had already ended.
  done = true;
  guard.join();
  outcome.took = Clock::now() - start;
  return outcome;
}

TEST(HostileServer, AReplyTricklingInEndsWithinTheIdleTimeFromItsCommand) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
  };
  // Each reply would be whole after 3 to 5 seconds, one byte at a time.
  const Case cases[] = {
      {"the greeting", {"--trickle", "GREETING", "--trickle-pause", "0.1"}},
      {"the reply to a command", {"--trickle", "TYPE", "--trickle-pause", "0.3"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileFtpServer server(c.switches);
    FtpClient client;
    Configure(client, server.Port());
    // Bytes arrive every 0.1 or 0.3 seconds, so a limit that started afresh with each byte would
    // never run out. Only one counted over the whole reply can end this.
    client.settings.idleTimeout = 1s;
    const Outcome outcome = Guarded(client, [&] { client.Connect(); });
    EXPECT_TRUE(outcome.Is<RemoteTimeout>()) << outcome.Message();
    // The bound lies between the idle time of 1 second and the 3 seconds that the quickest whole
    // reply would need, so waiting for the full reply fails the test.
    EXPECT_LT(outcome.took, 2500ms);
    EXPECT_FALSE(client.Connected());
  }
}

TEST(HostileServer, EndlessPreliminaryRepliesAreABrokenServer) {
  for (const char* command : {"GREETING", "TYPE"}) {
    SCOPED_TRACE(command);
    HostileFtpServer server({"--flood", command});
    FtpClient client;
    Configure(client, server.Port());
    // Longer than the 3 seconds allowed below, so the end has to come from counting the replies
    // and not from the clock.
    client.settings.idleTimeout = 5s;
    const Outcome outcome = Guarded(client, [&] { client.Connect(); });
    EXPECT_TRUE(outcome.Is<RemoteConnectionError>() && !outcome.Is<RemoteTimeout>())
        << outcome.Message();
    EXPECT_NE(outcome.Message().find("too many preliminary replies"), std::string::npos);
    EXPECT_LT(outcome.took, 3s);
  }
}

TEST(HostileServer, ServerTextIsShownWithoutEscapesOrPasswords) {
  // A terminal would take these as commands to clear the screen and to set the window title. The
  // refusal below has to show them in caret notation.
  const std::string escape = "No\x1b[2J\x1b]0;owned\x07 way";
  {
    HostileFtpServer server({"--refuse", "CWD", "--refuse-text", escape});
    FtpClient client;
    Configure(client, server.Port());
    client.Connect();
    try {
      client.ChangeDir("www");
      ADD_FAILURE() << "accepted";
    } catch (const RemoteRefusal& refusal) {
      EXPECT_EQ(refusal.Message(), "550 No^[[2J^[]0;owned^G way");
    }
  }
  struct Case {
    const char* name;
    bool viaProxy;
  };
  for (const Case& c : {Case{"the FTP password", false}, Case{"the proxy password", true}}) {
    SCOPED_TRACE(c.name);
    // The server is not told the password by a switch; it quotes back what the client sends.
    HostileFtpServer server({"--echo-password"});
    FtpClient client;
    Configure(client, server.Port());
    if (c.viaProxy) {
      client.settings.ftp.proxyKind = ProxyKind::fpcmSite;
      client.settings.ftp.proxyHost = "127.0.0.1";
      // The hostile server plays the proxy itself, so the proxy's password is the one that it gets
      // to echo.
      client.settings.ftp.proxyPort = server.Port();
      client.settings.ftp.proxyUser = "gate";
      client.settings.ftp.proxyPassword = "gate-pw-77";
    }
    const std::string password = c.viaProxy ? "gate-pw-77" : corvane::test::kFtpPassword;
    const Outcome outcome = Guarded(client, [&] { client.Connect(); });
    ASSERT_TRUE(outcome.Is<RemoteRefusal>()) << outcome.Message();
    // The mask has to be present as well: a reply without any echo would pass the next check and
    // prove nothing.
    EXPECT_NE(outcome.Message().find("for password ***"), std::string::npos) << outcome.Message();
    EXPECT_EQ(outcome.Message().find(password), std::string::npos) << outcome.Message();
  }
}

TEST(HostileServer, ADownloadIsHandedOnOnlyWhenItArrivedWholeAndWithinTheCap) {
  struct Case {
    const char* name;
    long long size, announced, sent;  // -1: not given; `sent` -1: an endless stream
    std::int64_t cap;
    bool whole;
    bool retrSent;
  };
  // The 64-bit type matters for the last case, where `mib << 20` is 2^40 and would not fit in an
  // int.
  const std::int64_t mib = 1 << 20;
  const Case cases[] = {
      {"whole, as SIZE and the announcement say", 5000, 5000, 5000, mib, true, true},
      {"no size given", -1, -1, 5000, mib, true, true},
      {"cut short of SIZE", 5000, -1, 3000, mib, false, true},
      {"longer than SIZE", 5000, -1, 7000, mib, false, true},
      {"cut short of the announced size", -1, 5000, 3000, mib, false, true},
      {"longer than the announced size", -1, 5000, 7000, mib, false, true},
      {"SIZE beyond the cap", 5000, 5000, 5000, 4096, false, false},
      {"announced beyond the cap", -1, 5000, 5000, 4096, false, true},
      {"more bytes than the cap", -1, -1, 5000, 4096, false, true},
      {"an endless stream", -1, -1, -1, 4 * mib, false, true},
      // The buffer grows as bytes arrive: the largest cap is never taken up front.
      {"no size given, the largest cap", -1, -1, 5000, mib << 20, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileFtpServer server({"--size", std::to_string(c.size), "--announce",
                             std::to_string(c.announced), "--file-bytes", std::to_string(c.sent)});
    FtpClient client;
    Configure(client, server.Port());
    client.settings.idleTimeout = 5s;
    client.settings.maxDownload = c.cap;
    client.Connect();
    // The buffer is filled beforehand to tell the two outcomes apart: a good download is appended,
    // 4 + 5000 bytes in all, and a failed one has to leave exactly these four characters.
    Bytes out = "kept";
    const Outcome outcome = Guarded(client, [&] { client.Retrieve("site.wsu", out); });
    if (c.whole) {
      EXPECT_FALSE(outcome.error) << outcome.Message();
      EXPECT_EQ(out.size(), 4u + static_cast<std::size_t>(c.sent));
    } else {
      // A refusal would mean that the server said no, and a cancellation that only the watchdog
      // ended the job; neither shows that the client noticed the bad download.
      EXPECT_TRUE(outcome.Is<RemoteError>() && !outcome.Is<RemoteRefusal>() &&
                  !outcome.Is<RemoteCancelled>())
          << outcome.Message();
      EXPECT_EQ(out, "kept");
    }
    const auto commands = server.Commands();
    const auto size = std::find(commands.begin(), commands.end(), "SIZE site.wsu");
    const auto retr = std::find(commands.begin(), commands.end(), "RETR site.wsu");
    // If RETR was never sent, `retr` is the end and any SIZE found lies before it. If SIZE is
    // missing, `size` is the end and the check fails.
    EXPECT_TRUE(size < retr);  // SIZE is asked first
    // With SIZE at 5000 and a cap of 4096 the client can give up before RETR. A size that is only
    // announced comes in the reply to RETR, so there the command has already gone out.
    EXPECT_EQ(retr != commands.end(), c.retrSent);
    client.Quit();
  }
}

TEST(HostileServer, ADownloadStopsOneByteAfterTheSizeTheServerGave) {
  struct Case {
    const char* name;
    long long size, announced;
  };
  const Case cases[] = {
      {"SIZE and the announcement", 40786, 40786},
      {"SIZE only", 40786, -1},
      {"the announcement only", -1, 40786},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HostileFtpServer server({"--size", std::to_string(c.size), "--announce",
                             std::to_string(c.announced), "--file-bytes", "-1"});
    FtpClient client;
    Configure(client, server.Port());
    // 64 MiB is far above 40786 bytes, so the cap cannot be what ends the download.
    client.settings.maxDownload = std::int64_t{64} << 20;
    std::int64_t most = 0;
    // Keeps the highest progress reported, which shows how far the client read before it stopped.
    client.events.onWork = [&](WorkMode, std::int64_t done) { most = std::max(most, done); };
    client.Connect();
    Bytes out = "kept";
    const Outcome outcome = Guarded(client, [&] { client.Retrieve("site.wsu", out); });
    EXPECT_TRUE(outcome.Is<RemoteError>() && !outcome.Is<RemoteCancelled>()) << outcome.Message();
    EXPECT_NE(outcome.Message().find("sent more of site.wsu than the 40786 bytes it announced"),
              std::string::npos)
        << outcome.Message();
    // The bound is 40786 + 65536 = 106322 bytes.
    EXPECT_LE(most, 40786 + 64 * 1024);  // at most the read that went past the end
    EXPECT_EQ(out, "kept");
  }
}

TEST(HostileServer, ADataConnectionThatTricklesIsStalled) {
  {
    // A byte every half second would keep the download going for ever.
    HostileFtpServer server({"--data-trickle", "0.5", "--file-bytes", "-1"});
    FtpClient client;
    Configure(client, server.Port());
    // Four bytes arrive within each idle time, so the connection is never silent that long; the
    // client has to judge by how much arrives.
    client.settings.idleTimeout = 2s;
    client.Connect();
    Bytes out;
    const Outcome outcome = Guarded(client, [&] { client.Retrieve("site.wsu", out); });
    EXPECT_TRUE(outcome.Is<RemoteTimeout>()) << outcome.Message();
    EXPECT_NE(outcome.Message().find("stopped answering"), std::string::npos) << outcome.Message();
    EXPECT_LT(outcome.took, 4s);
    // The bytes that did arrive are not handed on.
    EXPECT_TRUE(out.empty());
  }
  {
    // Slow but moving: 2 KiB every quarter second, longer in all than the idle time.
    HostileFtpServer server(
        {"--data-trickle", "0.25", "--data-trickle-bytes", "2048", "--file-bytes", "20480"});
    FtpClient client;
    Configure(client, server.Port());
    // 20480 bytes in pieces of 2048 are ten pieces, about 2.5 seconds in all. The idle time of 1
    // second must therefore not limit the transfer as a whole.
    client.settings.idleTimeout = 1s;
    client.Connect();
    Bytes out;
    const Outcome outcome = Guarded(client, [&] { client.Retrieve("site.wsu", out); });
    EXPECT_FALSE(outcome.error) << outcome.Message();
    EXPECT_EQ(out.size(), 20480u);
  }
}

TEST(HostileServer, AnEchoedPasswordAcrossTheCutOfALongLineIsMasked) {
  struct Case {
    const char* name;
    std::string password;
    int into;  // how many bytes of the password come before the cut
  };
  const Case cases[] = {
      {"a long password cut in its middle", "Zq9PWDhunter77", 7},
      {"a long password right after the cut", "Zq9PWDhunter77", 0},
      {"a short password cut in its middle", "p7", 1},
  };
  // "530 Login incorrect" (19 bytes), the padding, " for password " (14 bytes), the password.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 33 is 19 + 14, the text around the padding. With 7 bytes of the password before the cut, the
    // padding is kMaxLine - 40, and the line reaches kMaxLine exactly after those 7.
    const int padding = static_cast<int>(FtpReplyReader::kMaxLine) - 33 - c.into;
    HostileFtpServer server({"--echo-password", "--echo-padding", std::to_string(padding)});
    FtpClient client;
    Configure(client, server.Port());
    client.settings.password = c.password;
    const Outcome outcome = Guarded(client, [&] { client.Connect(); });
    ASSERT_TRUE(outcome.Is<RemoteRefusal>()) << outcome.Message();
    // The message may break the line inside the password, so the search for the whole password and
    // for the mask runs on a copy without line breaks.
    std::string joined = outcome.Message();
    std::erase(joined, '\r');
    std::erase(joined, '\n');
    EXPECT_EQ(joined.find(c.password), std::string::npos) << outcome.Message();
    EXPECT_NE(joined.find("for password ***"), std::string::npos) << outcome.Message();
    // With 0 the first part is empty, and an empty string is found in any text; with 1 it is a
    // single letter that the message may well contain.
    if (c.into > 1) {
      EXPECT_EQ(outcome.Message().find(c.password.substr(0, c.into)), std::string::npos);
      EXPECT_EQ(outcome.Message().find(c.password.substr(c.into)), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace corvane::upload
