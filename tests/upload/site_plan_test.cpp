// The plan of a site update and the look at the server's folders before it: the listings
// of MLSD, LIST (Unix and DOS forms) and SIZE read right; against pyftpdlib, vsftpd (plain
// and over TLS) and OpenSSH's sshd the dry run changes nothing and plans what the real run
// then does; pictures the server lost or holds cut short are sent again, pictures it has
// are not sent although the document did not mark them, and "send every file again" sends
// them all.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "upload/publish_site.h"
#include "upload/remote_listing.h"
#include "upload/sftp_servers.h"
#include "upload/site_update.h"
#include "upload/test_servers.h"
#include "upload/update_plan.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

TEST(FolderListing, ListingsOfEveryFormReadAsFilesAndSizes) {
  struct Case {
    const char* name;
    bool mlsd;
    const char* listing;
    bool understood;
    upload::FileSizes files;
  };
  const Case cases[] = {
      {"MLSD of pyftpdlib",
       true,
       "type=dir;perm=elcmf;modify=20261231211800; images\r\n"
       "type=file;perm=radfwm;size=12345;modify=20261231211800; news.htm\r\n"
       "type=file;size=0; empty file.txt\r\n"
       "type=OS.unix=symlink;size=4; link\r\n",
       true,
       {{"news.htm", 12345}, {"empty file.txt", 0}}},
      {"MLSD without sizes", true, "Type=File;Modify=20261231; a.jpg\n", true, {{"a.jpg", -1}}},
      {"MLSD line without facts", true, "a.jpg\r\n", false, {}},
      {"LIST of pyftpdlib",
       false,
       "-rw-r--r--   1 corv     corv        70000 Dec 31 21:18 Corv1.jpg\r\n"
       "drwxr-xr-x   2 corv     corv         4096 Dec 31 21:18 css\r\n"
       "-rw-r--r--   1 corv     corv           12 Jan 02  2025 old news.htm\r\n",
       true,
       {{"Corv1.jpg", 70000}, {"old news.htm", 12}}},
      {"LIST of vsftpd",
       false,
       "-rw-------    1 1000     1000         5120 Dec 31 21:18 Corv2.jpg\r\n"
       "lrwxrwxrwx    1 1000     1000            9 Dec 31 21:18 top -> Corv2.jpg\r\n",
       true,
       {{"Corv2.jpg", 5120}}},
      {"LIST without a group, with a total",
       false,
       "total 8\n-rw-r--r-- 1 ftp 77 Mar 3 2026 a.jpg\n",
       true,
       {{"a.jpg", 77}}},
      {"LIST of a Windows server",
       false,
       "12-31-26  09:18PM       <DIR>          images\r\n"
       "12-31-26  09:18PM                 1234 news.htm\r\n"
       "01-02-2025  10:00AM                   5 two  blanks.jpg\r\n",
       true,
       {{"news.htm", 1234}, {"two  blanks.jpg", 5}}},
      {"LIST of an unknown form", false, "news.htm 1234\r\n", false, {}},
      {"an empty listing", false, "", true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    upload::FileSizes files;
    const bool understood = c.mlsd ? upload::ParseMlsdListing(c.listing, files)
                                   : upload::ParseListListing(c.listing, files);
    EXPECT_EQ(understood, c.understood);
    if (c.understood) {
      EXPECT_EQ(files, c.files);
    }
  }
}

TEST(UpdatePlan, TheTextNamesEachFileItsFolderSizeAndReasonThenTheTotals) {
  UpdatePlan plan;
  plan.sends = {
      {"/images\\Corv2.jpg", "Corv2.jpg", "www/images", 53000, PlanReason::PictureMissing},
      {"\\news.htm", "news.htm", "www", 900, PlanReason::Page}};
  plan.deletions = {{"images/Corv0.jpg", "Corv0.jpg", "www/images"}};
  plan.kept = {
      {"/images\\Corv1.jpg", "Corv1.jpg", "www/images", 2048, PlanReason::PictureOnServer}};
  EXPECT_EQ(plan.Totals(), "Plan: 2 files, 53900 bytes to send, 1 to delete");
  const Bytes text = plan.Text();
  const auto lines = [&] {
    std::vector<Bytes> out;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != Bytes::npos; start = end + 1)
      out.push_back(text.substr(start, end - start));
    return out;
  }();
  ASSERT_EQ(lines.size(), 5u) << text;
  const std::vector<std::vector<Bytes>> words = {
      {"send", "picture", "Corv2.jpg", "www/images", "52 KB",
       "missing on the server, sending again"},
      {"send", "page", "news.htm", "www", "0.9 KB", "the news page, sent every time"},
      {"delete", "picture", "Corv0.jpg", "www/images"},
      {"keep", "picture", "Corv1.jpg", "www/images", "2.0 KB", "on the server already"},
      {"Plan: 2 files, 53900 bytes to send, 1 to delete"}};
  for (std::size_t i = 0; i < words.size(); ++i) {
    std::size_t at = 0;
    for (const Bytes& word : words[i]) {
      const std::size_t found = lines[i].find(word, at);
      ASSERT_NE(found, Bytes::npos) << "'" << word << "' in: " << lines[i];
      at = found + word.size();
    }
  }
  EXPECT_EQ(PlanSize(0), "0 KB");
  EXPECT_EQ(PlanSize(3 << 20), "3.0 MB");
}

// The engine against the hostile server's listings: each form read, and SIZE where none is.
TEST(FolderListing, TheEngineUsesWhatTheServerOffers) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;  // the listing file is added as the switch's value
    const char* listing;
    int sizeAnswer;                // what SIZE says (-1: not offered)
    std::vector<Bytes> sentFiles;  // STOR commands, in their order
    const char* listedBy;          // the command that listed
  };
  const Case cases[] = {
      // Corv1: 5 bytes on the server as in the queue; Corv2: another size; Corv3: not there.
      {"DOS LIST",
       {"--list"},
       "12-31-26  09:18PM       <DIR>          old\r\n"
       "12-31-26  09:18PM                    5 Corv1.jpg\r\n"
       "12-31-26  09:18PM                    9 Corv2.jpg\r\n",
       -1,
       {"STOR Corv2.jpg", "STOR Corv3.jpg", "STOR news.htm"},
       "LIST"},
      {"MLSD",
       {"--mlsd"},
       "type=file;size=5; Corv1.jpg\r\ntype=file;size=9; Corv2.jpg\r\n",
       -1,
       {"STOR Corv2.jpg", "STOR Corv3.jpg", "STOR news.htm"},
       "MLSD"},
      // No listing the client can read: SIZE answers 5 for every file, so all are there.
      {"LIST of an unknown form, then SIZE",
       {"--list"},
       "Corv1.jpg is here\r\n",
       5,
       {"STOR news.htm"},
       "SIZE Corv3.jpg"},
      // No LIST, no SIZE: nothing counts as there, every picture goes.
      {"no listing at all",
       {},
       "",
       -1,
       {"STOR Corv1.jpg", "STOR Corv2.jpg", "STOR Corv3.jpg", "STOR news.htm"},
       "SIZE Corv1.jpg"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    std::vector<std::string> switches = c.switches;
    if (!switches.empty()) {
      WriteFileBytes(dir / "listing", c.listing);
      switches.push_back(dir / "listing");
    }
    switches.insert(switches.end(), {"--size", std::to_string(c.sizeAnswer)});
    test::HostileFtpServer server(switches);
    TFilesArray deletions;
    TStatus status{deletions};
    status.ftpHost = "127.0.0.1";
    status.UserName = test::kFtpUser;
    status.Password = test::kFtpPassword;
    status.settings.port = server.Port();
    status.settings.ftp.passive = true;
    status.PlanFirst = true;
    for (const char* name : {"Corv1.jpg", "Corv2.jpg", "Corv3.jpg"}) {
      status.AddUpload(Bytes("/images\\") + name, [](Bytes& s) { s += "12345"; });
      status.UploadQueue.back().Checked = true;
      status.UploadQueue.back().MarkedUploaded = true;
    }
    status.AddUpload("\\news.htm", [](Bytes& s) { s += "news"; });
    status.RunTransfers();
    std::vector<Bytes> stored;
    bool listed = false;
    for (const std::string& line : server.Commands()) {
      if (line.rfind("STOR ", 0) == 0) stored.push_back(line);
      if (line == c.listedBy) listed = true;
    }
    // The hostile server renames nothing: after the first refusal files go under their names.
    std::vector<Bytes> expected;
    for (const Bytes& line : c.sentFiles) {
      if (expected.empty()) expected.push_back("STOR " + TemporaryName(line.substr(5)));
      expected.push_back(line);
    }
    EXPECT_EQ(stored, expected);
    EXPECT_TRUE(listed);
    EXPECT_EQ(status.Plan().Files(), static_cast<int>(c.sentFiles.size()));
  }
}

// A server of the table and what a document needs to reach it.
struct Peer {
  std::string name;
  Bytes host;
  int port = 0;
  Bytes user, password;
  bool tls = false;
  std::function<std::string(const std::string&)> home;
  std::function<void(TStatus&)> prepare = [](TStatus&) {};
};

struct Site {
  test::TrustingUi ui;
  SiteDocument doc{ui};
  TStatus status{doc.ImagesToDelete};
  SiteUpdate update{doc, status};
  std::vector<NewsArticle*> pictures;

  explicit Site(const Peer& peer) {
    test::SetUpPublishing(doc, {peer.host, peer.port, peer.user, peer.password});
    doc.SetFlag(Field::UseSSL, peer.tls);
    for (unsigned i = 1; i <= 3; ++i) {
      NewsArticle& a = doc.AddArticle();
      a.SetHeading("Article " + std::to_string(i));
      a.SetBody("{\\rtf1\\ansi\\deff0\\pard Text " + std::to_string(i) + "\\par }");
      a.AttachLoadedPicture(test::TestPicture(120, 90, i * 7, true));
      pictures.push_back(&a);  // Corv1.jpg, Corv2.jpg, Corv3.jpg
    }
    doc.SetInt(Field::SpinEdit1, 3);
    ui.trustAnswers = {TrustAnswer::AlwaysTrust};
    peer.prepare(status);
  }
  std::string Error() const {
    return ui.errors.empty() ? "" : ui.errors[0].first + " (" + ui.errors[0].second + ")";
  }
  // The "Uploading:" lines of the last run's log, in their order.
  std::vector<Bytes> Uploads() const {
    std::vector<Bytes> out;
    for (const Bytes& line : status.Window().Log())
      if (line.rfind("Uploading: ", 0) == 0) out.push_back(line.substr(11));
    return out;
  }
  long LogCount(const Bytes& line) const { return test::LogCount(status, line); }
};

using Planned = std::tuple<Bytes, Bytes, PlanReason>;
std::vector<Planned> Sends(const UpdatePlan& plan) {
  std::vector<Planned> out;
  for (const PlanEntry& e : plan.sends) out.emplace_back(e.fileName, e.folder, e.reason);
  return out;
}

void CheckAgainstServer(const Peer& peer) {
  SCOPED_TRACE(peer.name);
  fs::create_directories(peer.home("www/private"));
  Site site(peer);
  ASSERT_TRUE(site.update.UpdateSiteExecute()) << site.Error();
  for (NewsArticle* a : site.pictures) EXPECT_TRUE(a->ImageUploaded());

  // The person deleted the first picture on the server by hand, the second was cut short,
  // and the document was fetched elsewhere without the third's mark.
  fs::remove(peer.home("www/images/Corv1.jpg"));
  fs::resize_file(peer.home("www/images/Corv2.jpg"), 100);
  site.pictures[2]->SetImageUploaded(false);
  const auto before = test::FilesBelow(peer.home(""));

  ASSERT_TRUE(site.update.PlanSiteUpdate()) << site.Error();
  EXPECT_EQ(test::FilesBelow(peer.home("")), before);  // the dry run changed nothing
  EXPECT_FALSE(site.pictures[2]->ImageUploaded());
  EXPECT_TRUE(site.Uploads().empty());
  const UpdatePlan dry = site.status.Plan();
  // The newest article's picture first, then the pages; the backup's name keeps its "/".
  const std::vector<Planned> expected = {{"Corv2.jpg", "www/images", PlanReason::PictureOtherSize},
                                         {"Corv1.jpg", "www/images", PlanReason::PictureMissing},
                                         {"news.htm", "www", PlanReason::Page},
                                         {"nd.css", "www/css", PlanReason::StyleSheet},
                                         {"front.htm", "www", PlanReason::Snippet},
                                         {"private/site.wsu", "www", PlanReason::Backup}};
  EXPECT_EQ(Sends(dry), expected);
  ASSERT_EQ(dry.kept.size(), 1u);
  EXPECT_EQ(dry.kept[0].fileName, "Corv3.jpg");
  EXPECT_EQ(dry.sends[1].size, static_cast<std::int64_t>(site.pictures[0]->UploadPicture().size()));
  EXPECT_TRUE(dry.checked);

  // The real run does what the dry run planned, in its order.
  ASSERT_TRUE(site.update.UpdateSiteExecute()) << site.Error();
  EXPECT_EQ(Sends(site.status.Plan()), expected);
  std::vector<Bytes> planned;
  for (const PlanEntry& e : dry.sends)
    planned.push_back(peer.host + "/" + e.folder + "/" + e.fileName);
  EXPECT_EQ(site.Uploads(), planned);
  EXPECT_EQ(site.LogCount("Corv1.jpg: missing on the server, sending again"), 1);
  EXPECT_EQ(site.LogCount("Corv2.jpg: of another size on the server, sending again"), 1);
  EXPECT_EQ(site.LogCount("Corv3.jpg: on the server already, not sent"), 1);
  EXPECT_EQ(site.LogCount(dry.Totals()), 1);
  for (int i : {0, 1, 2})
    EXPECT_EQ(ReadFileBytes(peer.home("www/images/Corv" + std::to_string(i + 1) + ".jpg")),
              site.pictures[static_cast<std::size_t>(i)]->UploadPicture());
  EXPECT_TRUE(site.pictures[2]->ImageUploaded());
  ASSERT_EQ(site.update.Results().uploaded.size(), 1u);

  // Nothing is missing now: only the pages go. Then every file again.
  ASSERT_TRUE(site.update.UpdateSiteExecute()) << site.Error();
  EXPECT_EQ(site.status.Plan().Files(), 4);
  site.update.sendAll = true;
  ASSERT_TRUE(site.update.PlanSiteUpdate()) << site.Error();
  EXPECT_EQ(site.status.Plan().Files(), 7);
  EXPECT_FALSE(site.status.Plan().checked);
  EXPECT_EQ(site.status.Plan().sends[0].reason, PlanReason::PictureSentAgain);
  ASSERT_TRUE(site.update.UpdateSiteExecute()) << site.Error();
  EXPECT_EQ(site.Uploads().size(), 7u);
}

TEST(ServerCheck, PyftpdlibWithMlsd) {
  test::FtpServer server;
  CheckAgainstServer({"pyftpdlib", "127.0.0.1", server.Port(), test::kFtpUser, test::kFtpPassword,
                      false, [&](const std::string& p) { return server.Home(p); }});
}

TEST(ServerCheck, VsftpdWithListPlainAndOverTls) {
  if (const std::string why = test::VsftpdServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  {
    test::VsftpdServer server;
    CheckAgainstServer({"vsftpd", "127.0.0.1", server.Port(), test::VsftpdServer::kUser, "", false,
                        [&](const std::string& p) { return server.Home(p); }});
  }
  TempDir dir;
  const char* old = std::getenv("XDG_CONFIG_HOME");
  const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
  {
    const test::TestCertificate cert =
        test::MakeCertificate(dir.Path().string(), "server", "IP:127.0.0.1");
    test::VsftpdServer server(test::VsftpdServer::Tls{cert.certificate, cert.key});
    CheckAgainstServer({"vsftpd over TLS", "127.0.0.1", server.Port(), test::VsftpdServer::kUser,
                        "", true, [&](const std::string& p) { return server.Home(p); }});
  }
  if (saved)
    setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
  else
    unsetenv("XDG_CONFIG_HOME");
}

TEST(ServerCheck, SshdWithAFolderRead) {
  if (const std::string why = test::SshdServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  TempDir client;
  fs::create_directories(client / "ssh");
  unsetenv("SSH_AUTH_SOCK");
  test::MakeSshKey(client / "ssh/id_ed25519");
  test::SshdServer server(client / "ssh/id_ed25519.pub");
  std::ofstream(client / "ssh/known_hosts")
      << test::KnownHostsLine(server.Port(), server.HostPublicKey()) << "\n";
  CheckAgainstServer({"sshd", "sftp://127.0.0.1", server.Port(), test::SshdServer::User(), "",
                      false, [&](const std::string& p) { return server.Home(p); },
                      [&](TStatus& status) {
                        status.settings.sftp.sshDir = client / "ssh";
                        status.settings.sftp.userKnownHostsFile = client / "ssh/known_hosts";
                        status.settings.sftp.knownHostsFile = client / "program_known_hosts";
                      }});
}

}  // namespace
}  // namespace corvane
