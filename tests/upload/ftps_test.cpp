// FTP over TLS against real servers that the tests start with certificates they make:
// pyftpdlib's TLS handler and vsftpd with require_ssl_reuse. A whole site update and a
// retrieval, the login never in the clear, the certificate questions and the remembered
// certificates, and the refusals that come before any login.
#include <gtest/gtest.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "core/errors.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "upload/ftp_client.h"
#include "upload/publish_site.h"
#include "upload/site_update.h"
#include "upload/test_servers.h"
#include "upload/tls_trust.h"
#include "upload/trust_store.h"
#include "wsu/wsu_file.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::test::FtpServer;
using corvane::test::MakeCertificate;
using corvane::test::ReadFileBytes;
using corvane::test::TempDir;
using corvane::test::TestCertificate;
using corvane::test::TrustingUi;
using corvane::test::VsftpdServer;
using Clock = std::chrono::steady_clock;

// An environment variable set for one test, put back afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Certificates of a test, and a preferences folder of its own for the remembered ones.
struct TlsFixture {
  TempDir dir;
  ScopedEnv config{"XDG_CONFIG_HOME", dir / "config"};
  TestCertificate server = MakeCertificate(dir.Path().string(), "server", "IP:127.0.0.1");

  // The fingerprint of a certificate file, as the client shows it.
  static std::string Fingerprint(const TestCertificate& cert) {
    const Bytes pem = ReadFileBytes(cert.certificate);
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    X509_digest(x, EVP_sha256(), md, &len);
    X509_free(x);
    BIO_free(bio);
    return upload::FingerprintText(BytesView(reinterpret_cast<const char*>(md), len));
  }
};

std::vector<std::string> TlsSwitches(const TestCertificate& cert) {
  return {"--tls", cert.certificate, cert.key};
}

// A client set up for a server of the tests; the answers come from `answers`.
struct Client {
  upload::FtpClient ftp;
  std::vector<TrustQuestion> asked;
  std::deque<TrustAnswer> answers;
  std::vector<Bytes> log;
  Client(int port, Bytes user, Bytes password) {
    ftp.settings.host = "127.0.0.1";
    ftp.settings.port = port;
    ftp.settings.user = std::move(user);
    ftp.settings.password = std::move(password);
    ftp.settings.ftp.passive = true;
    ftp.settings.ftp.useTls = true;
    ftp.settings.idleTimeout = std::chrono::milliseconds(5000);
    ftp.events.askTrust = [this](const TrustQuestion& q) {
      asked.push_back(q);
      if (answers.empty()) return TrustAnswer::Cancel;
      const TrustAnswer a = answers.front();
      answers.pop_front();
      return a;
    };
    ftp.events.onStatus = [this](const Bytes& text) { log.push_back(text); };
  }
  // The message of the error that Connect ends with, empty when it connects.
  std::string ConnectError() {
    try {
      ftp.Connect();
      return {};
    } catch (const CorvaneError& e) {
      return e.FullText();
    }
  }
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// One of the servers a site is published to.
struct Server {
  std::unique_ptr<FtpServer> py;
  std::unique_ptr<VsftpdServer> vs;
  Bytes user, password;
  int Port() const { return py ? py->Port() : vs->Port(); }
  std::string Home(const std::string& p) const { return py ? py->Home(p) : vs->Home(p); }
};

TEST(Ftps, AWholeSiteUpdateAndRetrievalOverTls) {
  TlsFixture tls;
  for (const char* kind : {"pyftpdlib", "vsftpd"}) {
    for (const bool passive : {true, false}) {
      SCOPED_TRACE(std::string(kind) + (passive ? " passive" : " active"));
      Server server;
      if (kind == std::string("vsftpd")) {
        if (!VsftpdServer::Unavailable().empty()) {
          ADD_FAILURE() << VsftpdServer::Unavailable();
          continue;
        }
        server.vs = std::make_unique<VsftpdServer>(
            VsftpdServer::Tls{tls.server.certificate, tls.server.key});
        server.user = VsftpdServer::kUser;
      } else {
        server.py = std::make_unique<FtpServer>(TlsSwitches(tls.server));
        server.user = test::kFtpUser;
        server.password = test::kFtpPassword;
      }
      fs::create_directories(server.Home("www/private"));
      fs::remove_all(tls.dir / "config");

      TrustingUi ui;
      SiteDocument doc{ui};
      FileCommands commands{doc};
      TStatus status{doc.ImagesToDelete};
      SiteUpdate update{doc, status};
      test::SetUpPublishing(doc, {"127.0.0.1", server.Port(), server.user, server.password});
      doc.SetText(Field::ProxyPass, "proxy-secret");  // no proxy in use, but stored
      doc.SetFlag(Field::UseSSL, true);
      doc.SetInt(Field::SSLVersion, 0);  // "SSL v2": TLS 1.2 or later all the same
      doc.SetFlag(Field::FtpPassive, passive);
      doc.SetText(Field::CssName, "nd.css");
      NewsArticle& article = doc.AddArticle();
      article.SetHeading("Over TLS");
      // Larger than one TLS record and one read, so that the data streams carry pieces.
      article.SetHeading("Over TLS " + Bytes(200000, 'x'));
      update.useWorkerThread = passive;  // the question reaches the window's thread

      ui.trustAnswers = {TrustAnswer::AlwaysTrust};
      ASSERT_TRUE(update.UpdateSiteExecute())
          << (ui.errors.empty() ? "" : ui.errors[0].first + " " + ui.errors[0].second);
      ASSERT_EQ(ui.trustAsked.size(), 1u);
      EXPECT_EQ(ui.trustAsked[0].fingerprint, TlsFixture::Fingerprint(tls.server));
      EXPECT_EQ(ui.trustAsked[0].subject, "CN=server");
      EXPECT_EQ(ui.trustAsked[0].port, server.Port());
      EXPECT_FALSE(ui.trustAsked[0].reason.empty());
      EXPECT_TRUE(fs::exists(upload::TrustStorePath("127.0.0.1", server.Port())));
      const auto log = status.Window().Log();
      EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const Bytes& l) {
        return l.rfind("TLS established (TLSv1.", 0) == 0;
      }));
      EXPECT_TRUE(Contains(ReadFileBytes(server.Home("www/news.htm")), "Over TLS xxx"));
      EXPECT_TRUE(fs::exists(server.Home("www/nd.css")));
      if (server.py) {
        const auto commands = server.py->Commands();
        ASSERT_GE(commands.size(), 4u);
        EXPECT_EQ(commands[0], "AUTH TLS");
        EXPECT_EQ(commands[1], "PBSZ 0");
        EXPECT_EQ(commands[2], "PROT P");
        EXPECT_EQ(commands[3], "USER " + server.user);
      }

      // The copy in the web space holds no password; the document keeps them.
      TrustingUi readUi;
      SiteDocument onServer{readUi};
      onServer.ClearAll(Sender::OpenCommand);
      ASSERT_TRUE(ParseFile(onServer, ReadFileBytes(server.Home("www/private/site.wsu"))));
      EXPECT_EQ(onServer.Text(Field::PassWord), "");
      EXPECT_EQ(onServer.Text(Field::ProxyPass), "");
      EXPECT_EQ(onServer.Text(Field::UserName), server.user);
      EXPECT_TRUE(onServer.Flag(Field::UseSSL));
      EXPECT_EQ(doc.Text(Field::ProxyPass), "proxy-secret");

      // The retrieval: the remembered certificate asks nothing, and the retrieved document
      // takes the passwords that fetched it.
      doc.SetText(Field::Htm1, "<html>changed");
      ui.trustAsked.clear();
      ASSERT_TRUE(update.RetBackExecute(Sender::RetBack))
          << (ui.errors.empty() ? "" : ui.errors[0].first + " " + ui.errors[0].second);
      EXPECT_TRUE(ui.trustAsked.empty());
      EXPECT_EQ(doc.Text(Field::Htm1), "<html><body>");
      EXPECT_EQ(doc.Text(Field::PassWord), server.password);
      EXPECT_EQ(doc.Text(Field::ProxyPass), "proxy-secret");
      EXPECT_FALSE(doc.DocumentModified);
    }
  }
}

// A relay that records the control connection: nothing but AUTH TLS crosses in the clear.
TEST(Ftps, TheLoginNeverCrossesTheNetworkInTheClear) {
  TlsFixture tls;
  FtpServer server(TlsSwitches(tls.server));
  fs::create_directories(server.Home("www"));
  const std::string capture = tls.dir / "capture";
  test::ScriptProcess relay("capture_relay.py", {"--target", std::to_string(server.Port()),
                                                 "--capture", capture, "--time-limit", "120"});
  Client c(relay.Port(), test::kFtpUser, test::kFtpPassword);
  c.answers = {TrustAnswer::ConnectOnce};
  ASSERT_EQ(c.ConnectError(), "");
  Bytes page;
  c.ftp.Store("www/page.htm", "<p>secret page</p>");
  c.ftp.Retrieve("www/page.htm", page);
  EXPECT_EQ(page, "<p>secret page</p>");
  c.ftp.Quit();
  EXPECT_FALSE(fs::exists(upload::TrustStorePath("127.0.0.1", relay.Port())));  // once only
  const Bytes wire = ReadFileBytes(capture);
  EXPECT_EQ(wire.rfind("AUTH TLS\r\n", 0), 0u);
  for (const char* clear : {"USER", "PASS", test::kFtpPassword, test::kFtpUser, "page.htm"})
    EXPECT_FALSE(Contains(wire, clear)) << clear;
}

TEST(Ftps, RefusedBeforeAnyLogin) {
  TlsFixture tls;
  struct Case {
    const char* name;
    bool tlsServer;
    std::function<void(upload::FtpOptions&)> setUp;
    std::vector<std::string> inError;
    bool connected;  // the server saw a connection
  };
  const Case cases[] = {
      {"a server without AUTH TLS", false, nullptr, {"does not offer FTP over TLS", "500"}, true},
      {"a certificate the person does not trust",
       true,
       nullptr,
       {"is not trusted", TlsFixture::Fingerprint(tls.server)},
       true},
      {"a proxy kind that reads the login",
       true,
       [](upload::FtpOptions& s) {
         s.proxyKind = upload::ProxyKind::fpcmSite;
         s.proxyHost = "127.0.0.1";
         s.proxyPort = 1;
       },
       {"proxy kind \"Site\""},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpServer server(c.tlsServer ? TlsSwitches(tls.server) : std::vector<std::string>{});
    Client client(server.Port(), test::kFtpUser, test::kFtpPassword);
    if (c.setUp) c.setUp(client.ftp.settings.ftp);
    const std::string error = client.ConnectError();
    for (const std::string& part : c.inError) EXPECT_TRUE(Contains(error, part)) << error;
    EXPECT_FALSE(Contains(error, test::kFtpPassword));
    EXPECT_FALSE(client.ftp.Connected());
    const auto commands = server.Commands();
    for (const auto& line : commands) EXPECT_NE(line.rfind("USER", 0), 0u) << line;
    if (c.connected) {
      ASSERT_FALSE(commands.empty());
      EXPECT_EQ(commands[0], "AUTH TLS");
    } else {
      EXPECT_TRUE(commands.empty());
    }
  }
}

TEST(Ftps, ARememberedCertificateIsTakenAndAChangedOneRefused) {
  TlsFixture tls;
  const TestCertificate other = MakeCertificate(tls.dir.Path().string(), "other", "IP:127.0.0.1");
  FtpServer server(TlsSwitches(tls.server));

  // The same certificate as remembered: no question.
  upload::RememberCertificate("127.0.0.1", server.Port(), ReadFileBytes(tls.server.certificate));
  Client same(server.Port(), test::kFtpUser, test::kFtpPassword);
  EXPECT_EQ(same.ConnectError(), "");
  EXPECT_TRUE(same.asked.empty());
  same.ftp.Quit();

  // Another one: refused with both fingerprints, nothing asked, the remembered one kept.
  upload::RememberCertificate("127.0.0.1", server.Port(), ReadFileBytes(other.certificate));
  Client changed(server.Port(), test::kFtpUser, test::kFtpPassword);
  changed.answers = {TrustAnswer::AlwaysTrust};
  const std::string error = changed.ConnectError();
  EXPECT_TRUE(Contains(error, "has changed")) << error;
  EXPECT_TRUE(Contains(error, TlsFixture::Fingerprint(other))) << error;
  EXPECT_TRUE(Contains(error, TlsFixture::Fingerprint(tls.server))) << error;
  EXPECT_TRUE(changed.asked.empty());
  EXPECT_EQ(*upload::RememberedCertificate("127.0.0.1", server.Port()),
            ReadFileBytes(other.certificate));
}

// A certificate signed by an authority of the trust store and naming the host asks
// nothing, even where another certificate is remembered for the host; one for another name
// is put to the person.
TEST(Ftps, ACertificateThatVerifiesNeedsNoQuestion) {
  TlsFixture tls;
  const std::string folder = tls.dir.Path().string();
  const TestCertificate ca = MakeCertificate(folder, "authority", "");
  const TestCertificate right = MakeCertificate(folder, "right", "IP:127.0.0.1", &ca);
  const TestCertificate wrong = MakeCertificate(folder, "wrong", "DNS:other.example", &ca);
  ScopedEnv trustStore("SSL_CERT_FILE", ca.certificate);
  {
    FtpServer server(TlsSwitches(right));
    Client c(server.Port(), test::kFtpUser, test::kFtpPassword);
    EXPECT_EQ(c.ConnectError(), "");
    EXPECT_TRUE(c.asked.empty());
    EXPECT_NE(std::find(c.log.begin(), c.log.end(), "Certificate verified."), c.log.end());
  }
  {
    // The host had a self-signed certificate, trusted for good, and now has one that
    // verifies: the remembered one does not stand in its way.
    FtpServer server(TlsSwitches(right));
    upload::RememberCertificate("127.0.0.1", server.Port(), ReadFileBytes(tls.server.certificate));
    Client c(server.Port(), test::kFtpUser, test::kFtpPassword);
    EXPECT_EQ(c.ConnectError(), "");
    EXPECT_TRUE(c.asked.empty());
    EXPECT_NE(std::find(c.log.begin(), c.log.end(), "Certificate verified."), c.log.end());
  }
  {
    FtpServer server(TlsSwitches(wrong));
    Client c(server.Port(), test::kFtpUser, test::kFtpPassword);
    const std::string error = c.ConnectError();
    ASSERT_EQ(c.asked.size(), 1u);
    EXPECT_TRUE(Contains(c.asked[0].reason, "mismatch")) << c.asked[0].reason;
    EXPECT_EQ(c.asked[0].issuer, "CN=authority");
    EXPECT_TRUE(Contains(error, "not trusted")) << error;
  }
}

// Each connection checks the chain against the system's trust store: a client that
// connects again (after a dropped connection, for the next job) verifies the same
// certificate again and asks nothing.
TEST(Ftps, ACertificateThatVerifiesNeedsNoQuestionOnTheNextConnectionEither) {
  TlsFixture tls;
  const std::string folder = tls.dir.Path().string();
  const TestCertificate ca = MakeCertificate(folder, "authority", "");
  const TestCertificate right = MakeCertificate(folder, "right", "IP:127.0.0.1", &ca);
  ScopedEnv trustStore("SSL_CERT_FILE", ca.certificate);
  FtpServer server(TlsSwitches(right));
  Client c(server.Port(), test::kFtpUser, test::kFtpPassword);
  for (int connection = 1; connection <= 2; ++connection) {
    SCOPED_TRACE(connection);
    EXPECT_EQ(c.ConnectError(), "");
    EXPECT_TRUE(c.asked.empty());
    EXPECT_EQ(std::count(c.log.begin(), c.log.end(), Bytes("Certificate verified.")), connection);
    c.ftp.Quit();
  }
}

TEST(Ftps, CancelAndIdleTimeOutEndATransferOverTls) {
  TlsFixture tls;
  std::vector<std::string> stall = TlsSwitches(tls.server);
  stall.insert(stall.end(), {"--stall", "STOR"});
  for (const bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "cancel" : "idle time-out");
    FtpServer server(stall);
    fs::create_directories(server.Home("www"));
    Client c(server.Port(), test::kFtpUser, test::kFtpPassword);
    c.answers = {TrustAnswer::ConnectOnce};
    c.ftp.settings.idleTimeout = std::chrono::milliseconds(cancel ? 60000 : 700);
    ASSERT_EQ(c.ConnectError(), "");
    std::thread canceller;
    if (cancel)
      canceller = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        c.ftp.Cancel();
      });
    const auto start = Clock::now();
    if (cancel)
      EXPECT_THROW(c.ftp.Store("www/a.htm", "a"), upload::RemoteCancelled);
    else
      EXPECT_THROW(c.ftp.Store("www/a.htm", "a"), upload::RemoteTimeout);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
    EXPECT_FALSE(c.ftp.Connected());
    if (canceller.joinable()) canceller.join();
  }
}

TEST(TrustStore, AHostNameCannotLeadOutOfTheFolder) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.Path().string());
  const std::string folder = upload::TrustStoreFolder();
  for (const char* host : {"../../etc/passwd", "/abs", "a/b", "..", "x\\y", "Host.Example"}) {
    const fs::path path = upload::TrustStorePath(host, 21);
    EXPECT_EQ(path.parent_path().string(), folder) << host;
  }
  EXPECT_EQ(fs::path(upload::TrustStorePath("Host.Example", 990)).filename(),
            "host.example_990.pem");
  EXPECT_NE(upload::TrustStorePath("a", 21), upload::TrustStorePath("a", 990));
  upload::RememberCertificate("h", 21, "PEM");
  EXPECT_EQ(*upload::RememberedCertificate("h", 21), "PEM");
  EXPECT_FALSE(upload::RememberedCertificate("h", 22));
}

TEST(TrustStore, RememberedCertificatesAreTheOwnersOnly) {
  TempDir dir;
  ScopedEnv config("XDG_CONFIG_HOME", dir.Path().string());
  const mode_t old = ::umask(022);
  // Once in a new folder, once over a certificate and into a folder made readable before.
  upload::RememberCertificate("h", 21, "PEM");
  ::chmod(upload::TrustStorePath("h", 21).c_str(), 0644);
  ::chmod(upload::TrustStoreFolder().c_str(), 0755);
  upload::RememberCertificate("h", 21, "PEM2");
  upload::RememberCertificate("h", 990, "PEM");
  ::umask(old);
  struct stat st {};
  for (const std::string& path :
       {upload::TrustStorePath("h", 21), upload::TrustStorePath("h", 990)}) {
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << path;
  }
  ASSERT_EQ(::stat(upload::TrustStoreFolder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(*upload::RememberedCertificate("h", 21), "PEM2");
}

}  // namespace
}  // namespace corvane
