// Publishing over SFTP to real servers (paramiko's with a password or a key, OpenSSH's sshd
// with a key): a whole site update and the backup fetched back, the host key asked about on
// the document's thread and remembered, a changed key refused with both fingerprints, a
// refused login or proxy, keyboard-interactive logins, and cancel and the idle time-out in the
// middle of a transfer.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <thread>

#include "html/page_assembly.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "upload/ftp_client.h"
#include "upload/open_session.h"
#include "upload/publish_site.h"
#include "upload/sftp_client.h"
#include "upload/sftp_servers.h"
#include "upload/site_update.h"
#include "wsu/wsu_file.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ReadFileBytes;
using test::TempDir;
using test::WriteFileBytes;

// One SFTP server of the table: what a document needs to reach it.
struct Peer {
  std::string name;
  int port = 0;
  // Turns a path relative to the login folder into one on disk. ForEachPeer's lambdas hold the
  // server by reference, so a Peer must not outlive it. Tests that ask their server directly leave
  // this empty.
  std::function<std::string(const std::string&)> home;
  std::string hostKey;  // its public host key file
  std::string user, password;
  bool keyLogin = false;
};

// The person's and the program's files: known hosts, the key folder.
struct Client {
  // Must stay the first member, since the initialisers below build their paths from it. The
  // constructor makes only the ssh folder; the corvane folder is left for the program to create,
  // and its mode is checked later.
  TempDir dir;
  std::string sshDir = dir / "ssh";
  std::string programKnownHosts = dir / "corvane/known_hosts";
  std::string userKnownHosts = dir / "ssh/known_hosts";
  Client() {
    fs::create_directories(sshDir);
    // The tests use only the keys they make.
    unsetenv("SSH_AUTH_SOCK");
  }
  // One of OpenSSH's default key names. No setting names the key file; the client is told only the
  // folder.
  std::string Key() const { return sshDir + "/id_ed25519"; }
};

// A document wired up for publishing to one peer. The member order matters: doc takes ui, status
// takes the document's deletion list, and update takes doc and status, so each must be built after
// what it refers to.
struct Site {
  test::TrustingUi ui;
  SiteDocument doc{ui};
  TStatus status{doc.ImagesToDelete};
  SiteUpdate update{doc, status};

  Site(const Peer& peer, const Client& client) {
    test::SetUpPublishing(doc, {"sftp://127.0.0.1", peer.port, peer.user, peer.password});
    status.settings.sftp.knownHostsFile = client.programKnownHosts;
    status.settings.sftp.userKnownHostsFile = client.userKnownHosts;
    status.settings.sftp.sshDir = client.sshDir;
  }

  // The heading goes into the RTF body unescaped, so it must not hold braces or backslashes. A
  // pictureSide of 0 adds an article without a picture.
  NewsArticle& Add(const Bytes& heading, int pictureSide = 0) {
    NewsArticle& a = doc.AddArticle();
    a.SetHeading(heading);
    a.SetBody("{\\rtf1\\ansi\\deff0\\pard " + heading + "\\par }");
    if (pictureSide)
      a.AttachLoadedPicture(
          test::TestPicture(pictureSide, pictureSide, static_cast<unsigned>(heading.size()), true));
    return a;
  }
  // Only the first error is shown, so a test that expects a later one has to clear ui.errors
  // before the run.
  std::string Error() const { return ui.errors.empty() ? "" : ui.errors.front().first; }
  std::string ErrorDetail() const { return ui.errors.empty() ? "" : ui.errors.front().second; }
  long LogCount(const Bytes& line) const { return test::LogCount(status, line); }
};

// A missing file reads as an empty string, which the host key test relies on when it compares
// files.
std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs a test body against each real peer: paramiko with a password, paramiko with a key
// and no password, and OpenSSH's sshd with a key.
void ForEachPeer(const std::function<void(const Peer&, Client&)>& body) {
  {
    Client client;
    test::ParamikoSftpServer server;
    body(Peer{"paramiko, password", server.Port(),
              [&](const std::string& r) { return server.Home(r); }, server.HostPublicKey(),
              test::kFtpUser, test::kFtpPassword, false},
         client);
  }
  {
    // The key pair has to exist before the server starts, because the server is given its public
    // half. The empty password in the Peer leaves the key as the only way to log in.
    Client client;
    test::MakeSshKey(client.Key());
    test::ParamikoSftpServer server({}, client.Key() + ".pub");
    body(Peer{"paramiko, key", server.Port(), [&](const std::string& r) { return server.Home(r); },
              server.HostPublicKey(), test::kFtpUser, "", true},
         client);
  }
  // A missing sshd fails the test instead of skipping it. By then both paramiko peers have been
  // run.
  if (const std::string why = test::SshdServer::Unavailable(); !why.empty()) {
    ADD_FAILURE() << why;
    return;
  }
  {
    Client client;
    test::MakeSshKey(client.Key());
    test::SshdServer server(client.Key() + ".pub");
    body(Peer{"sshd, key", server.Port(), [&](const std::string& r) { return server.Home(r); },
              server.HostPublicKey(), test::SshdServer::User(), "", true},
         client);
  }
}

// Three successful runs build on one another: the first creates the site and asks for trust, the
// second shows that the answer was kept, and the third fetches the backup over a changed document.
// A last retrieval asks for a file that does not exist.
TEST(SftpPublish, AWholeUpdateAndTheBackupRetrievalWorkOnEveryPeer) {
  ForEachPeer([](const Peer& peer, Client& client) {
    SCOPED_TRACE(peer.name);
    // The css folder is deliberately not made here, as the log is expected to show its creation
    // once.
    fs::create_directories(peer.home("www/private"));
    WriteFileBytes(peer.home("www/images-old.jpg"), "x");
    fs::create_directories(peer.home("www/images"));
    WriteFileBytes(peer.home("www/images/Corv90.jpg"), "old picture");

    Site site(peer, client);
    site.update.useWorkerThread = true;  // as the window runs it
    NewsArticle& first = site.Add("First", 40);
    site.Add("Second");
    site.doc.SetInt(Field::SpinEdit1, 5);
    // Names the picture written above. The run must remove it from the server and then empty this
    // list.
    site.doc.ImagesToDelete = {"images/Corv90.jpg"};
    // Taken before the run, because the run empties ImagesToDelete and marks the picture as
    // uploaded. The backup on the server must match the document as it was before those changes.
    const Bytes backup = MakeFile(site.doc, AccountPasswords::Left);  // no password on the server
    site.ui.trustAnswers = {TrustAnswer::AlwaysTrust};

    ASSERT_TRUE(site.update.UpdateSiteExecute()) << site.Error() << " " << site.ErrorDetail();
    // The unknown host key was asked about once, on the document's thread.
    ASSERT_EQ(site.ui.trustAsked.size(), 1u);
    const TrustQuestion& q = site.ui.trustAsked[0];
    EXPECT_TRUE(q.hostKey);
    EXPECT_EQ(q.port, peer.port);
    EXPECT_EQ(q.keyType, "ssh-ed25519");
    EXPECT_EQ(q.fingerprint, test::SshFingerprint(peer.hostKey));
    // The transfer runs on a worker thread, so an equal id shows that the question was passed back
    // to the thread that started the update.
    EXPECT_EQ(site.ui.trustThreads[0], std::this_thread::get_id());
    EXPECT_NE(ReadText(client.programKnownHosts).find("[127.0.0.1]:" + std::to_string(peer.port)),
              std::string::npos);
    // The program's known-hosts file is its owner's only, in a folder of theirs only.
    struct stat st {};
    ASSERT_EQ(::stat(client.programKnownHosts.c_str(), &st), 0);
    // The mask drops the file type bits from st_mode and keeps the permissions.
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(fs::path(client.programKnownHosts).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    EXPECT_EQ(ReadFileBytes(peer.home("www/news.htm")), site.doc.CachedNewsPage);
    EXPECT_EQ(ReadFileBytes(peer.home("www/css/nd.css")), site.doc.CachedStyleSheet);
    EXPECT_EQ(ReadFileBytes(peer.home("www/front.htm")), GetFrontPage(site.doc));
    EXPECT_EQ(ReadFileBytes(peer.home("www/images/Corv1.jpg")), first.UploadPicture());
    EXPECT_EQ(ReadFileBytes(peer.home("www/private/site.wsu")), backup);
    EXPECT_FALSE(fs::exists(peer.home("www/images/Corv90.jpg")));
    EXPECT_TRUE(first.ImageUploaded());
    EXPECT_TRUE(site.doc.ImagesToDelete.empty());
    EXPECT_EQ(site.LogCount("Changing directory to sftp://127.0.0.1/www/css"), 1);
    EXPECT_EQ(site.LogCount("Directory doesn't exist, creating sftp://127.0.0.1/www/css"), 1);
    EXPECT_EQ(site.LogCount("Uploading: sftp://127.0.0.1/www/news.htm"), 1);
    EXPECT_EQ(site.LogCount("Deleting: sftp://127.0.0.1/www/images/Corv90.jpg"), 1);
    // At least one for each of the five files compared above: news page, style sheet, front page,
    // picture and backup.
    EXPECT_GE(site.LogCount("Transfer complete"), 5);
    // Key logins have an empty password, and a search for an empty string succeeds in every line,
    // so the check makes sense only when there is a password.
    if (!peer.password.empty()) {
      for (const Bytes& line : site.status.Window().Log())
        EXPECT_EQ(line.find(peer.password), Bytes::npos) << line;
    }

    // Trusted for good: the next run asks nothing. Then the backup comes back in place of
    // a document that has changed since.
    ASSERT_TRUE(site.update.UpdateSiteExecute()) << site.Error();
    EXPECT_EQ(site.ui.trustAsked.size(), 1u);
    // Gives the retrieval something to undo: the heading reads "First" again only if the backup
    // really replaced the document.
    site.doc.Article(0).SetHeading("Changed here");
    ASSERT_TRUE(site.update.RetBackExecute(Sender::RetBack)) << site.Error();
    ASSERT_EQ(site.doc.ArticleCount(), 2);
    EXPECT_EQ(site.doc.Article(0).Heading(), "First");
    EXPECT_EQ(site.ui.trustAsked.size(), 1u);

    // A backup that is not there leaves the document as it is.
    site.doc.SetText(Field::BackupName, "private/none.wsu");
    // Error() returns the oldest entry, so anything left from before would hide the one expected
    // here.
    site.ui.errors.clear();
    EXPECT_FALSE(site.update.RetBackExecute(Sender::RetBack));
    EXPECT_EQ(site.doc.ArticleCount(), 2);
    EXPECT_NE(site.Error().find("No backup was received"), std::string::npos) << site.Error();
  });
}

TEST(SftpPublish, HostKeysAreCheckedAgainstBothFilesAndTheAnswer) {
  test::ParamikoSftpServer server;
  TempDir other;
  // The server never uses this key. Listed under the server's address, it plays the key remembered
  // from an earlier visit, so the real host key looks changed.
  test::MakeSshKey(other / "key");
  const std::string known = test::KnownHostsLine(server.Port(), server.HostPublicKey());
  const std::string changed = test::KnownHostsLine(server.Port(), other / "key.pub");
  const std::string fingerprint = test::SshFingerprint(server.HostPublicKey());
  const std::string oldFingerprint = test::SshFingerprint(other / "key.pub");
  const Peer peer{"paramiko",     server.Port(),     {}, server.HostPublicKey(),
                  test::kFtpUser, test::kFtpPassword};

  struct Case {
    const char* name;
    std::string userFile, programFile;
    std::deque<TrustAnswer> answers;
    bool sent;
    int asked;  // questions in two runs
    // Empty when the runs are expected to succeed; otherwise a part of the message.
    const char* error;
  };
  // The question counts follow from the number of runs. A cancelled question stops the first run
  // and no second follows, so 1. ConnectOnce is not remembered, so both runs ask and the count is
  // 2. A key that is already listed, matching or not, leads to no question at all.
  const Case cases[] = {
      {"unknown, cancelled", "", "", {TrustAnswer::Cancel}, false, 1, "is not trusted"},
      {"unknown, this time only",
       "",
       "",
       {TrustAnswer::ConnectOnce, TrustAnswer::ConnectOnce},
       true,
       2,
       ""},
      {"known to the person", known, "", {}, true, 0, ""},
      {"known to the program", "", known, {}, true, 0, ""},
      {"changed in the person's file", changed, "", {}, false, 0, "has changed"},
      {"changed in the program's file", "", changed, {}, false, 0, "has changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    if (!c.userFile.empty()) WriteFileBytes(client.userKnownHosts, c.userFile);
    // The folder is made only for cases that need the file, so the others start without one and
    // can show that none was written.
    if (!c.programFile.empty()) {
      fs::create_directories(fs::path(client.programKnownHosts).parent_path());
      WriteFileBytes(client.programKnownHosts, c.programFile);
    }
    // The server is shared by all cases, and a page left by an earlier one would make a refused
    // run look as if it had uploaded.
    fs::remove_all(server.Home("www"));
    Site site(peer, client);
    site.Add("One");
    site.doc.SetFlag(Field::MkBackup, false);
    site.ui.trustAnswers = c.answers;
    const bool first = site.update.UpdateSiteExecute();
    EXPECT_EQ(first, c.sent) << site.Error();
    EXPECT_EQ(fs::exists(server.Home("www/news.htm")), c.sent);
    if (c.sent) {
      EXPECT_TRUE(site.update.UpdateSiteExecute()) << site.Error();
    }
    EXPECT_EQ(static_cast<int>(site.ui.trustAsked.size()), c.asked);
    if (*c.error) {
      EXPECT_NE(site.Error().find(c.error), std::string::npos) << site.Error();
      // Each refusal has to show the fingerprint the server presented, so that the person can
      // compare it.
      EXPECT_NE(site.ErrorDetail().find(fingerprint), std::string::npos) << site.ErrorDetail();
    }
    // Converted to std::string because comparing two const char pointers would compare addresses,
    // not text.
    if (std::string(c.error) == "has changed") {
      // Both keys are named, and nothing was asked or written.
      EXPECT_NE(site.ErrorDetail().find(oldFingerprint), std::string::npos) << site.ErrorDetail();
      // Holds for both changed-key cases: where the program had no file, programFile is empty and
      // ReadText gives an empty string too.
      EXPECT_EQ(ReadText(client.programKnownHosts), c.programFile);
    }
    // Only "Always trust" writes the program's file.
    if (c.programFile.empty()) {
      EXPECT_FALSE(fs::exists(client.programKnownHosts));
    }
  }
}

TEST(SftpPublish, RefusedLoginsAndProxiesEndTheRunWithAClearError) {
  // One server serves all cases, so its request log can be counted over the whole test at the end.
  test::ParamikoSftpServer server;
  struct Case {
    const char* name;
    std::function<void(Site&)> setUp;
    const char* error;
  };
  const Case cases[] = {
      {"wrong password", [](Site& s) { s.doc.SetText(Field::PassWord, "wrong"); },
       "did not accept the user name and password"},
      {"no password and no key", [](Site& s) { s.doc.SetText(Field::PassWord, ""); },
       "no key of the ssh-agent or of ~/.ssh was accepted"},
      {"a proxy",
       [](Site& s) {
         s.doc.SetInt(Field::ProxyType, 1);
         s.doc.SetText(Field::ProxyHost, "127.0.0.1");
       },
       "SFTP cannot go through a proxy"},
      {"no host", [](Site& s) { s.doc.SetText(Field::FtpHost, "sftp://"); }, "host name"},
      {"nobody listening", [](Site& s) { s.doc.SetText(Field::FtpPort, "1"); },
       "Could not connect to the SFTP server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Client client;
    // The host key is already known, so no case can stop at the trust question and each reaches
    // the failure it is meant to show.
    WriteFileBytes(client.userKnownHosts,
                   test::KnownHostsLine(server.Port(), server.HostPublicKey()));
    Site site(Peer{"", server.Port(), {}, "", test::kFtpUser, test::kFtpPassword}, client);
    site.Add("One");
    // Runs after the Site has been set up with working values, so each case spoils just the
    // settings it names.
    c.setUp(site);
    EXPECT_FALSE(site.update.UpdateSiteExecute());
    EXPECT_NE(site.Error().find(c.error), std::string::npos) << site.Error();
    // The www folder is never made by this test, so its absence shows that no case got as far as
    // creating folders.
    EXPECT_FALSE(fs::exists(server.Home("www")));
  }
  const auto requests = server.Requests();
  // Of the five cases only the wrong password is offered to the server and refused. The empty
  // password is not tried as a password login, and the other three cases fail without one.
  EXPECT_EQ(std::count(requests.begin(), requests.end(), "AUTH password refused"), 1);
}

// Servers that offer only the keyboard-interactive login: the password answers each hidden
// prompt, in every round, and an echoed prompt gets an empty answer. A wrong password ends
// the run with the login error, at once.
TEST(SftpPublish, KeyboardInteractiveLoginsAnswerWithThePassword) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    const char* password;
    // 0 marks the cases with a wrong password, and the loop below branches on it.
    int rounds;  // answered rightly, per connection
  };
  const Case cases[] = {
      {"one round", {"--keyboard-interactive", "1"}, test::kFtpPassword, 1},
      {"two rounds", {"--keyboard-interactive", "2"}, test::kFtpPassword, 2},
      {"an echoed prompt beside the hidden one",
       {"--keyboard-interactive", "2", "--echoed-prompt"},
       test::kFtpPassword,
       2},
      {"wrong password", {"--keyboard-interactive", "1"}, "wrong", 0},
      {"wrong password, echoed prompt",
       {"--keyboard-interactive", "1", "--echoed-prompt"},
       "wrong",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ParamikoSftpServer server(c.switches);
    fs::create_directories(server.Home("www/private"));
    Client client;
    WriteFileBytes(client.userKnownHosts,
                   test::KnownHostsLine(server.Port(), server.HostPublicKey()));
    Site site(Peer{"", server.Port(), {}, "", test::kFtpUser, c.password}, client);
    site.Add("One");
    const auto start = std::chrono::steady_clock::now();
    const bool sent = site.update.UpdateSiteExecute();
    const auto requests = server.Requests();
    const auto count = [&](const std::string& line) {
      return std::count(requests.begin(), requests.end(), line);
    };
    // Neither outcome of a plain password login may appear in the log, so the password went in
    // through the prompts alone.
    EXPECT_EQ(count("AUTH password ok") + count("AUTH password refused"), 0);
    if (c.rounds == 0) {
      EXPECT_FALSE(sent);
      EXPECT_NE(
          site.Error().find("Login refused: the server did not accept the user name and password"),
          std::string::npos)
          << site.Error();
      // The password in these cases is the word "wrong", so the error text may not contain that
      // word, even in an ordinary sentence.
      EXPECT_EQ(site.Error().find(c.password), std::string::npos) << site.Error();
      // Exactly one refusal shows that a rejected password is not sent again by a retry.
      EXPECT_EQ(count("AUTH keyboard-interactive refused"), 1);
      EXPECT_EQ(count("AUTH keyboard-interactive ok"), 0);
      EXPECT_FALSE(fs::exists(server.Home("www/news.htm")));
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
      continue;
    }
    // Recorded with ADD_FAILURE and continue, because an ASSERT would leave the test and skip the
    // remaining cases.
    if (!sent) {
      ADD_FAILURE() << site.Error() << " " << site.ErrorDetail();
      continue;
    }
    EXPECT_EQ(ReadFileBytes(server.Home("www/news.htm")), site.doc.CachedNewsPage);
    EXPECT_EQ(count("AUTH keyboard-interactive ok"), 1);
    // The server numbers the rounds, so with two rounds the line for round 2 must appear once in
    // the single connection made so far.
    EXPECT_EQ(count("AUTH keyboard-interactive round " + std::to_string(c.rounds) + " answered"),
              1);
    EXPECT_EQ(count("AUTH keyboard-interactive refused"), 0);

    // The backup comes back over a second keyboard-interactive login.
    site.doc.Article(0).SetHeading("Changed here");
    EXPECT_TRUE(site.update.RetBackExecute(Sender::RetBack)) << site.Error();
    EXPECT_EQ(site.doc.ArticleCount(), 1);
    EXPECT_EQ(site.doc.Article(0).Heading(), "One");
    // Read again because the earlier list is a copy from before the retrieval. One login for the
    // update and one for the retrieval make 2.
    const auto after = server.Requests();
    EXPECT_EQ(std::count(after.begin(), after.end(), "AUTH keyboard-interactive ok"), 2);
  }
}

// A big file keeps the transfer busy long enough to cancel it or to stall in it.
TStatus& QueueBigFile(Site& site) {
  // PrepareFTP runs first and the upload queue is emptied after it, so the queue holds just the
  // file added here, 4 << 20 = 4194304 bytes. The returned reference points into the Site, which
  // must outlive it.
  site.status.ftpHost = "sftp://127.0.0.1";
  site.update.PrepareFTP();
  site.status.ClearUploads();
  site.status.AddUpload("big.bin", [](Bytes& s) { s.assign(4 << 20, 'x'); });
  // Gives a run that ends early a pending deletion, so that a test can check it is kept.
  site.status.AddDeletion("images\\old.jpg");
  return site.status;
}

TEST(SftpPublish, CancelEndsATransferThatIsUnderWay) {
  // Slowed writes stretch the upload, so that the cancel arrives while the file is still on its
  // way.
  test::ParamikoSftpServer server({"--write-delay", "0.05"});
  fs::create_directories(server.Home("www"));
  Client client;
  WriteFileBytes(client.userKnownHosts,
                 test::KnownHostsLine(server.Port(), server.HostPublicKey()));
  Site site(Peer{"", server.Port(), {}, "", test::kFtpUser, test::kFtpPassword}, client);
  TStatus& status = QueueBigFile(site);
  // Waits until the file's progress leaves 0, so the cancel strikes inside the transfer and not
  // during the login. After 20 seconds it cancels anyway, so a run without progress still ends.
  std::thread canceller([&] {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (status.Window().Snapshot().fileProgress == 0 && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    status.Cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  // Not an ASSERT, which would return before the join; destroying a thread that is still joinable
  // ends the whole program.
  EXPECT_THROW(status.RunTransfers(), upload::RemoteCancelled);
  canceller.join();
  // Less than the canceller's 20 seconds, so a cancel that came only because its wait ran out
  // would fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(site.LogCount("Transfer aborted"), 1);
  EXPECT_EQ(site.doc.ImagesToDelete.size(), 1u);  // kept for the next run
  // Progress short of the full 4194304 bytes shows that the file was cut off and not finished
  // before the cancel.
  EXPECT_LT(status.Window().Snapshot().fileProgress, 4 << 20);

  // The next job starts afresh.
  status.ClearUploads();
  status.AddUpload("small.txt", [](Bytes& s) { s = "small"; });
  EXPECT_NO_THROW(status.RunTransfers());
  EXPECT_EQ(ReadFileBytes(server.Home("www/small.txt")), "small");
}

TEST(SftpPublish, AServerThatStopsAnsweringTimesOut) {
  // A stall in "write" or "open" is met by uploading the big file, a stall in "read" by
  // downloading the backup written below.
  for (const char* op : {"write", "read", "open"}) {
    SCOPED_TRACE(op);
    test::ParamikoSftpServer server({"--stall", op});
    fs::create_directories(server.Home("www"));
    WriteFileBytes(server.Home("www/site.wsu"), "backup");
    Client client;
    WriteFileBytes(client.userKnownHosts,
                   test::KnownHostsLine(server.Port(), server.HostPublicKey()));
    Site site(Peer{"", server.Port(), {}, "", test::kFtpUser, test::kFtpPassword}, client);
    site.update.idleTimeout = std::chrono::milliseconds(800);
    TStatus& status = QueueBigFile(site);
    // One more try after the time-out, which times out as well.
    status.retryPauses = {std::chrono::milliseconds(10)};
    const auto start = std::chrono::steady_clock::now();
    try {
      if (std::string(op) == "read") {
        Bytes data;
        status.BaseDir = "www";
        status.DownloadFile("site.wsu", data);
      } else {
        status.RunTransfers();
      }
      ADD_FAILURE() << "no time-out";
    } catch (const upload::RemoteTimeout& e) {
      EXPECT_NE(std::string(e.what()).find("stopped answering"), std::string::npos) << e.what();
    }
    // Two attempts of 800 ms and the 10 ms pause come to about 1.6 seconds, so 6 leaves room for
    // logins on a slow machine while still catching a wait that does not end.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(6));
  }
}

// A backup fetched from a server that does not stop where it should: one that sends on past
// the size it gave, one that gives a size it never sends (nothing of it is taken up front),
// and one that trickles a byte at a time (stalled like a silent one).
TEST(SftpPublish, ADownloadStopsWhereTheServerSaidItWould) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    std::int64_t cap;
    // Part of the error's full text, which has to name the sizes where they are the reason.
    const char* message;
    bool timeout;
  };
  // mib << 20 is 1099511627776, which is 776 more than the claimed 1099511627000. The claim
  // therefore passes the cap, and the download must fail because too few bytes arrive, not because
  // the size is refused.
  const std::int64_t mib = 1 << 20;
  const Case cases[] = {
      {"sent on past its size",
       {"--read-on"},
       64 * mib,
       "sent more of /www/site.wsu than the 40786 bytes it gave as its size",
       false},
      {"a size it never sends, within the largest cap",
       {"--claim-size", "1099511627000"},
       mib << 20,
       "arrived with 40786 bytes instead of 1099511627000",
       false},
      {"a byte every half second", {"--read-trickle", "0.5"}, 64 * mib, "stopped answering", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::ParamikoSftpServer server(c.switches);
    fs::create_directories(server.Home("www"));
    // The two size messages above quote this length, so the numbers must change together.
    WriteFileBytes(server.Home("www/site.wsu"), Bytes(40786, 'b'));
    Client client;
    WriteFileBytes(client.userKnownHosts,
                   test::KnownHostsLine(server.Port(), server.HostPublicKey()));
    Site site(Peer{"", server.Port(), {}, "", test::kFtpUser, test::kFtpPassword}, client);
    // The trickling server sends a byte every 0.5 seconds, well inside these 2 seconds, so a
    // time-out restarted by each byte would never fire. At that pace 40786 bytes would take over
    // five hours, so such a server has to count as stalled.
    site.update.idleTimeout = std::chrono::seconds(2);
    site.update.maxDownload = c.cap;
    TStatus& status = QueueBigFile(site);
    status.BaseDir = "www";
    Bytes data;
    const auto start = std::chrono::steady_clock::now();
    // A download that would go on for ever is cancelled, failing the test instead of hanging it.
    std::atomic<bool> done{false};
    // Looks at the flag every 20 ms and cancels after 15 seconds. Since done is written by one
    // thread and read by the other, it is atomic.
    std::thread watchdog([&] {
      while (!done && std::chrono::steady_clock::now() - start < std::chrono::seconds(15))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (!done) status.Cancel();
    });
    // Exceptions have to be caught before the join below; one that left the loop body would
    // destroy a running thread and end the program.
    try {
      status.DownloadFile("site.wsu", data);
      ADD_FAILURE() << "taken";
    } catch (const upload::RemoteError& e) {
      EXPECT_NE(e.FullText().find(c.message), std::string::npos) << e.FullText();
      // A RemoteTimeout is caught by this handler too, so the cast tells a stalled server from one
      // that sent the wrong amount.
      EXPECT_EQ(dynamic_cast<const upload::RemoteTimeout*>(&e) != nullptr, c.timeout)
          << e.FullText();
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    // Set before the join, which would otherwise wait until the watchdog's 15 seconds are over.
    done = true;
    watchdog.join();
    // Bytes that did arrive before the failure must not reach the caller, who could take them for
    // a whole backup.
    EXPECT_TRUE(data.empty());
    // Well below the watchdog's 15 seconds, so an end brought about by its cancel cannot pass as
    // the expected one.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  }
}

TEST(SftpPublish, SftpHostsAndPorts) {
  Bytes host;
  // The scheme is matched in either case, and the host comes back without the scheme and without a
  // closing slash.
  EXPECT_TRUE(upload::IsSftpHost("sftp://example.org", &host));
  EXPECT_EQ(host, "example.org");
  EXPECT_TRUE(upload::IsSftpHost("SFTP://example.org/", &host));
  EXPECT_EQ(host, "example.org");
  EXPECT_FALSE(upload::IsSftpHost("ftp.example.org"));
  EXPECT_FALSE(upload::IsSftpHost("ftp://example.org"));
  // 21 is FTP's standard port and 0 stands for no choice, so both become SFTP's 22. Another
  // number, such as 2222, is kept.
  EXPECT_EQ(upload::SftpPort(21), 22);
  EXPECT_EQ(upload::SftpPort(0), 22);
  EXPECT_EQ(upload::SftpPort(2222), 2222);
}

// The host picks the client, which gets the settings in its own terms.
TEST(SftpPublish, OpenSessionPicksTheClientFromTheHost) {
  struct Case {
    const char* host;
    int port;
    bool sftp;
    const char* hostAfter;
    int portAfter;
  };
  const Case cases[] = {
      {"sftp://example.org/", 21, true, "example.org", 22},
      {"SFTP://example.org", 2222, true, "example.org", 2222},
      {"ftp.example.org", 21, false, "ftp.example.org", 21},
      {"", 2121, false, "", 2121},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    upload::SessionSettings settings;
    settings.host = c.host;
    settings.port = c.port;
    // Set in every case, so proxyChosen below can differ only because of the client that was
    // picked.
    settings.ftp.proxyKind = upload::ProxyKind::fpcmSite;
    upload::SessionEvents events;
    // Any callable will do: the check below only asks whether the handler was passed on to the
    // session.
    events.onStatus = [](const Bytes&) {};
    const std::unique_ptr<upload::RemoteSession> session = upload::OpenSession(settings, events);
    // An ASSERT, because the lines below dereference the session.
    ASSERT_TRUE(session);
    // Both types are tested, so a session of some third kind would fail as well.
    EXPECT_EQ(dynamic_cast<upload::SftpClient*>(session.get()) != nullptr, c.sftp);
    EXPECT_EQ(dynamic_cast<upload::FtpClient*>(session.get()) != nullptr, !c.sftp);
    EXPECT_EQ(session->settings.host, c.hostAfter);
    EXPECT_EQ(session->settings.port, c.portAfter);
    // SFTP refuses the proxy when it connects; FTP goes through it.
    EXPECT_EQ(session->settings.sftp.proxyChosen, c.sftp);
    EXPECT_TRUE(session->events.onStatus);
    // The session is built but not connected, so the example hosts are just text here.
    EXPECT_FALSE(session->Connected());
  }
}

}  // namespace
}  // namespace corvane
