// Every proxy kind logs in through a test proxy that accepts exactly that kind's login
// sequence, and uploads through it.
#include <gtest/gtest.h>

#include "support/temp_dir.h"
#include "upload/ftp_client.h"
#include "upload/test_servers.h"

namespace corvane::upload {
namespace {

using corvane::test::FtpServer;
using corvane::test::ScriptProcess;

// `kind` sets up the client and `proxyKind` starts the proxy script, so the two have to name the
// same kind for a login to succeed. The refusal test pairs them wrongly on purpose.
struct ProxyCase {
  ProxyKind kind;
  const char* proxyKind;  // ftp_proxy.py --kind
  bool withProxyLogin;
  bool passive;
};

// `target` is the FTP server's port, so the server has to be running first. The login given here
// must match the one in Configure, or the cases with a proxy login fail.
ScriptProcess StartProxy(const char* kind, int target, bool withProxyLogin) {
  std::vector<std::string> args{"--kind",       kind, "--target-port", std::to_string(target),
                                "--time-limit", "300"};
  if (withProxyLogin) {
    for (const char* a : {"--proxy-user", "fw", "--proxy-password", "fwpass"}) args.push_back(a);
  }
  return ScriptProcess("ftp_proxy.py", args);
}

// Host and port stay those of the real FTP server; the proxy's address goes only into the proxy
// fields.
void Configure(FtpClient& client, const FtpServer& server, const ProxyCase& c, int proxyPort) {
  client.settings.host = "127.0.0.1";
  client.settings.port = server.Port();
  client.settings.user = corvane::test::kFtpUser;
  client.settings.password = corvane::test::kFtpPassword;
  client.settings.ftp.passive = c.passive;
  client.settings.ftp.proxyKind = c.kind;
  client.settings.ftp.proxyHost = "127.0.0.1";
  client.settings.ftp.proxyPort = proxyPort;
  if (c.withProxyLogin) {
    client.settings.ftp.proxyUser = "fw";
    client.settings.ftp.proxyPassword = "fwpass";
  }
}

TEST(FtpProxy, EveryKindLogsInAndUploadsThroughItsProxy) {
  using K = ProxyKind;
  const ProxyCase cases[] = {
      {K::fpcmHttpProxyWithFtp, "http", true, true},
      {K::fpcmHttpProxyWithFtp, "http", false, false},  // active is impossible: passive used
      {K::fpcmOpen, "open", true, true},
      {K::fpcmOpen, "open", false, false},
      {K::fpcmSite, "site", true, false},
      {K::fpcmSite, "site", false, true},
      {K::fpcmTransparent, "transparent", true, true},
      {K::fpcmUserPass, "userpass", true, false},
      {K::fpcmUserPass, "userpass", false, true},
      {K::fpcmUserSite, "usersite", true, true},
      {K::fpcmUserSite, "usersite", false, false},
  };
  // One server serves all the cases, so its folder and its command record grow from case to case,
  // while each case gets a proxy and a client of its own.
  FtpServer server;
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(std::string(ProxyKindName(c.kind)) +
                 (c.withProxyLogin ? ", with proxy login" : ", no proxy login") +
                 (c.passive ? ", passive" : ", active"));
    const ScriptProcess proxy = StartProxy(c.proxyKind, server.Port(), c.withProxyLogin);
    FtpClient client;
    Configure(client, server, c, proxy.Port());
    client.Connect();
    // The name differs for each case, such as "http-p-login.htm" and "http-a.htm", so no case can
    // pass on a file left by an earlier one. No name holds "fw", which the check of the commands
    // below relies on.
    const Bytes name = std::string(c.proxyKind) + (c.passive ? "-p" : "-a") +
                       (c.withProxyLogin ? "-login" : "") + ".htm";
    const Bytes content = "<p>through " + name + "</p>";
    client.Store(name, content);
    Bytes back;
    client.Retrieve(name, back);
    client.Quit();
    EXPECT_EQ(corvane::test::ReadFileBytes(server.Home(name)), content);
    EXPECT_EQ(back, content);
  }
  // The server itself only ever saw its own login.
  for (const auto& line : server.Commands()) {
    if (line.rfind("USER", 0) == 0) {
      EXPECT_EQ(line, "USER corv");
    }
    // The proxy password begins with the proxy user's name, so this one search covers both.
    EXPECT_EQ(line.find("fw"), std::string::npos) << line;
  }
}

TEST(FtpProxy, AProxyRefusesAnotherKindsLogin) {
  FtpServer server;
  const ScriptProcess proxy = StartProxy("site", server.Port(), true);
  for (ProxyKind wrong : {ProxyKind::fpcmOpen, ProxyKind::fpcmUserSite, ProxyKind::fpcmNone}) {
    SCOPED_TRACE(ProxyKindName(wrong));
    FtpClient client;
    // The proxy login itself is right here, so a refusal can only come from the wrong login
    // sequence.
    Configure(client, server, {wrong, "site", true, true}, proxy.Port());
    if (wrong == ProxyKind::fpcmNone) {
      // No proxy kind: the client goes to the server itself, not to the proxy.
      client.Connect();
      client.Quit();
      continue;
    }
    try {
      client.Connect();
      // ADD_FAILURE lets the loop go on to the remaining kinds, where FAIL would leave the test.
      ADD_FAILURE() << "logged in";
    } catch (const RemoteRefusal& e) {
      EXPECT_EQ(e.Code(), 530);
    }
  }
}

TEST(FtpProxy, AnHttpProxyThatRefusesTheTunnelIsAConnectionError) {
  FtpServer server;
  const ScriptProcess proxy = StartProxy("http", server.Port(), true);
  FtpClient client;
  Configure(client, server, {ProxyKind::fpcmHttpProxyWithFtp, "http", true, true}, proxy.Port());
  // This has to follow Configure, which fills in the password that the proxy accepts.
  client.settings.ftp.proxyPassword = "wrong";
  try {
    client.Connect();
    FAIL() << "connected";
  } catch (const RemoteConnectionError& e) {
    // 407 is the HTTP status for a missing or wrong proxy login; the message has to pass it on
    // without quoting the password.
    EXPECT_NE(e.Message().find("407"), std::string::npos) << e.Message();
    EXPECT_EQ(e.Message().find("wrong"), std::string::npos);
  }
}

}  // namespace
}  // namespace corvane::upload
