// How a run ends, on real servers (pyftpdlib, vsftpd, paramiko's SFTP server, OpenSSH's
// sshd): each file reaches its own name only whole, through a temporary name in its folder,
// also where the server refuses to rename; a Cancel in the middle of a file leaves no file of
// its name and no temporary file; the log's last line says whether the update went through, failed
// (and why) or was cancelled; and the file bar counts a file whole only once the server has it.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <thread>

#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "upload/publish_site.h"
#include "upload/sftp_servers.h"
#include "upload/site_update.h"
#include "upload/test_servers.h"
#include "upload/transfer_engine.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::FilesBelow;
using test::WriteFileBytes;

// One server as the engine reaches it.
struct Peer {
  std::string name;
  Bytes host;  // "127.0.0.1" or "sftp://127.0.0.1"
  int port = 0;
  Bytes user, password;
  std::function<std::string(const std::string&)> home;
  std::string hostKey;  // SFTP: the server's public host key file
  std::string sshDir;   // SFTP with a key: the folder of the client's key
};

// Switches for the test servers that take them.
struct Switches {
  std::vector<std::string> pyftpdlib, paramiko;
};

// Runs `body` against pyftpdlib and paramiko with `switches`, then, unless `onlyScripted`,
// against vsftpd and sshd.
void ForEachPeer(const Switches& switches, bool onlyScripted,
                 const std::function<void(const Peer&)>& body) {
  unsetenv("SSH_AUTH_SOCK");  // the tests use only the keys they make
  {
    test::FtpServer server(switches.pyftpdlib);
    body(Peer{"pyftpdlib", "127.0.0.1", server.Port(), test::kFtpUser, test::kFtpPassword,
              [&](const std::string& r) { return server.Home(r); }, "", ""});
  }
  {
    test::ParamikoSftpServer server(switches.paramiko);
    body(Peer{"paramiko", "sftp://127.0.0.1", server.Port(), test::kFtpUser, test::kFtpPassword,
              [&](const std::string& r) { return server.Home(r); }, server.HostPublicKey(), ""});
  }
  if (onlyScripted) return;
  if (const std::string why = test::VsftpdServer::Unavailable(); !why.empty()) {
    ADD_FAILURE() << why;
  } else {
    test::VsftpdServer server;
    body(Peer{"vsftpd", "127.0.0.1", server.Port(), test::VsftpdServer::kUser, "",
              [&](const std::string& r) { return server.Home(r); }, "", ""});
  }
  if (const std::string why = test::SshdServer::Unavailable(); !why.empty()) {
    ADD_FAILURE() << why;
  } else {
    test::TempDir keys;
    test::MakeSshKey(keys / "id_ed25519");
    test::SshdServer server(keys / "id_ed25519.pub");
    body(Peer{"sshd", "sftp://127.0.0.1", server.Port(), test::SshdServer::User(), "",
              [&](const std::string& r) { return server.Home(r); }, server.HostPublicKey(),
              keys.Path().string()});
  }
}

// The engine, set up for a peer, with byte strings queued directly.
struct Engine {
  test::TempDir client;
  TFilesArray deletions;
  TStatus status{deletions};

  explicit Engine(const Peer& peer) {
    status.ftpHost = peer.host;
    status.UserName = peer.user;
    status.Password = peer.password;
    status.BaseDir = "www";
    status.settings.port = peer.port;
    status.settings.ftp.passive = true;
    fs::create_directories(client / "ssh");
    status.settings.sftp.knownHostsFile = client / "known_hosts";
    status.settings.sftp.userKnownHostsFile = client / "ssh/known_hosts";
    status.settings.sftp.sshDir = peer.sshDir.empty() ? client / "ssh" : peer.sshDir;
    if (!peer.hostKey.empty())
      WriteFileBytes(client / "ssh/known_hosts", test::KnownHostsLine(peer.port, peer.hostKey));
  }
  void Queue(const Bytes& name, const Bytes& content) {
    status.AddUpload(name, [content](Bytes& stream) { stream += content; });
  }
  long LogCount(const Bytes& line) const { return test::LogCount(status, line); }
  Bytes LastLogLine() const {
    const auto log = status.Window().Log();
    return log.empty() ? Bytes() : log.back();
  }
};

TEST(RunOutcome, EveryFileLandsUnderItsOwnNameAndNoTemporaryFileIsLeft) {
  struct Case {
    const char* name;
    Switches switches;
    bool onlyScripted;
    // The log line of a server that refuses the rename, or empty.
    Bytes fallback;
  };
  const Case cases[] = {
      {"servers that rename", {}, false, ""},
      // A server without RNFR, and an SFTP server without rename: the files go under their
      // own names as they did before temporary names.
      {"servers that refuse to rename",
       {{"--refuse", "RNFR"}, {"--refuse", "rename"}},
       true,
       "The server does not rename files ("},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ForEachPeer(c.switches, c.onlyScripted, [&](const Peer& peer) {
      SCOPED_TRACE(peer.name);
      fs::create_directories(peer.home("www/private"));
      // Twice: the second run sends over the files of the first.
      for (const Bytes& round : {Bytes("first"), Bytes("second, longer than the first")}) {
        SCOPED_TRACE(round);
        Engine e(peer);
        e.Queue("/images\\Corv1.jpg", "picture " + round);
        e.Queue("\\news.htm", "<p>" + round + "</p>");
        e.Queue("private/site.wsu", "backup " + round);  // a "/" inside the name
        ASSERT_NO_THROW(e.status.RunTransfers()) << e.LastLogLine();
        const std::map<std::string, std::string> expected = {
            {"www/images/Corv1.jpg", "picture " + round},
            {"www/news.htm", "<p>" + round + "</p>"},
            {"www/private/site.wsu", "backup " + round}};
        EXPECT_EQ(FilesBelow(peer.home("")), expected);
        EXPECT_TRUE(e.status.RefusedUploads().empty());
        EXPECT_EQ(e.LastLogLine(), "Update complete.");
        long fallbacks = 0;
        for (const Bytes& line : e.status.Window().Log())
          if (!c.fallback.empty() && line.rfind(c.fallback, 0) == 0) ++fallbacks;
        // Said once, and the rest of the run goes the same way without trying again.
        EXPECT_EQ(fallbacks, c.fallback.empty() ? 0 : 1);
        // OpenSSH replaces a file in one step (posix-rename@openssh.com): its name is never
        // missing in between.
        if (peer.name == "sshd") {
          for (const Bytes& line : e.status.Window().Log())
            EXPECT_EQ(line.find("The server does not rename over"), Bytes::npos) << line;
        }
      }
    });
  }
}

TEST(RunOutcome, ACancelInTheMiddleOfAFileLeavesNoFileOfItsName) {
  constexpr std::size_t kBig = 48 << 20;
  ForEachPeer(
      {{"--max-rate", "40000000"}, {"--write-delay", "0.01"}}, false, [&](const Peer& peer) {
        SCOPED_TRACE(peer.name);
        fs::create_directories(peer.home("www"));
        WriteFileBytes(peer.home("www/news.htm"), "the page as it was");
        Engine e(peer);
        e.Queue("\\big.bin", Bytes(kBig, 'b'));
        e.Queue("\\news.htm", "the new page");
        // The person presses Cancel once the bar shows that the file is on its way.
        StatusModel& model = e.status.Window();
        bool pressed = false;
        std::int64_t pressedAt = 0;
        model.onChange = [&](StatusModel::Change change) {
          if (pressed || change != StatusModel::Change::FileProgress) return;
          const StatusModel::State now = model.Counters();
          if (now.fileMax == static_cast<std::int64_t>(kBig) && now.fileProgress > 0) {
            pressed = true;
            pressedAt = now.fileProgress;
            e.status.Cancel();
          }
        };
        EXPECT_THROW(e.status.RunTransfers(), upload::RemoteCancelled);
        model.onChange = nullptr;
        ASSERT_TRUE(pressed);
        EXPECT_LT(pressedAt, static_cast<std::int64_t>(kBig));
        // Nothing of the file is left on the server, not even under its temporary name.
        const std::map<std::string, std::string> left = {{"www/news.htm", "the page as it was"}};
        EXPECT_EQ(FilesBelow(peer.home("")), left);
        EXPECT_EQ(test::ReadFileBytes(peer.home("www/news.htm")), "the page as it was");
        EXPECT_EQ(e.LastLogLine(), "Cancelled by the user.");
        EXPECT_EQ(e.LogCount("Transfer complete"), 0);
      });
}

// The last line of the log says how the update ended; a failure also reaches the person
// through the user interface, a Cancel does not.
TEST(RunOutcome, TheLogEndsWithHowTheUpdateEnded) {
  // Presses Cancel at the first pending events of the transfers.
  struct CancellingUi : test::ScriptedUi {
    TStatus* status = nullptr;
    void ProcessEvents() override {
      ScriptedUi::ProcessEvents();
      if (status && status->Busy()) status->Cancel();
    }
  };
  struct Case {
    const char* name;
    std::vector<std::string> switches;
    const char* password;
    bool cancel;
    bool completed;
    Bytes lastLine;
    const char* error;  // reported through the user interface; empty: nothing reported
  };
  const Case cases[] = {
      {"a run that goes through", {}, test::kFtpPassword, false, true, "Update complete.", ""},
      {"a wrong password",
       {},
       "wrong",
       false,
       false,
       "Update failed: 530 Authentication failed.",
       "530 Authentication failed."},
      {"a server that stops answering, cancelled",
       {"--stall", "STOR"},
       test::kFtpPassword,
       true,
       false,
       "Cancelled by the user.",
       ""},
      {"files the server refuses",
       {"--refuse", "STOR"},
       test::kFtpPassword,
       false,
       true,
       "Update incomplete: 2 files were not sent (see the lines marked [Error])",
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::FtpServer server(c.switches);
    fs::create_directories(server.Home("www"));
    CancellingUi ui;
    SiteDocument doc(ui);
    TStatus status(doc.ImagesToDelete);
    SiteUpdate update(doc, status);
    if (c.cancel) ui.status = &status;
    test::SetUpPublishing(doc, {"127.0.0.1", server.Port(), test::kFtpUser, c.password});
    doc.SetFlag(Field::FrontCheckBox, false);
    doc.SetFlag(Field::MkBackup, false);
    EXPECT_EQ(update.UpdateSiteExecute(), c.completed);
    EXPECT_EQ(status.Window().Log().back(), c.lastLine);
    if (*c.error) {
      ASSERT_EQ(ui.errors.size(), 1u);
      EXPECT_EQ(ui.errors[0].first, c.error);
    } else {
      EXPECT_TRUE(ui.errors.empty()) << ui.errors[0].first;
    }
  }
}

// The person cancels while the news page is on its way: the page on the server stays the
// one of the last update, the log says the update was cancelled, and no error is reported.
TEST(RunOutcome, ACancelInTheMiddleOfTheNewsPageIsNoError) {
  test::FtpServer server({"--max-rate", "20000000"});
  fs::create_directories(server.Home("www"));
  WriteFileBytes(server.Home("www/news.htm"), "the page of the last update");
  test::ScriptedUi ui;
  SiteDocument doc(ui);
  TStatus status(doc.ImagesToDelete);
  SiteUpdate update(doc, status);
  test::SetUpPublishing(doc, {"127.0.0.1", server.Port()});
  doc.SetFlag(Field::FrontCheckBox, false);
  doc.SetFlag(Field::MkBackup, false);
  NewsArticle& article = doc.AddArticle();
  article.SetHeading("A long article");
  article.SetBody("{\\rtf1\\ansi\\deff0\\pard " + Bytes(24 << 20, 'x') + "\\par }");
  StatusModel& model = status.Window();
  bool pressed = false;
  std::int64_t pressedAt = 0;
  model.onChange = [&](StatusModel::Change change) {
    const StatusModel::State now = model.Counters();
    if (!pressed && change == StatusModel::Change::FileProgress && now.fileProgress > 0 &&
        now.fileMax > (20 << 20)) {
      pressed = true;
      pressedAt = now.fileProgress;
      status.Cancel();
    }
  };
  EXPECT_FALSE(update.UpdateSiteExecute());
  model.onChange = nullptr;
  ASSERT_TRUE(pressed);
  EXPECT_LT(pressedAt, 20 << 20);
  EXPECT_TRUE(ui.errors.empty()) << ui.errors[0].first;
  EXPECT_EQ(model.Log().back(), "Cancelled by the user.");
  EXPECT_EQ(test::ReadFileBytes(server.Home("www/news.htm")), "the page of the last update");
}

TEST(RunOutcome, AWrongPasswordOverSftpEndsTheLogWithTheReason) {
  test::ParamikoSftpServer server;
  test::TempDir client;
  test::TrustingUi ui;
  SiteDocument doc(ui);
  TStatus status(doc.ImagesToDelete);
  SiteUpdate update(doc, status);
  test::SetUpPublishing(doc, {"sftp://127.0.0.1", server.Port(), test::kFtpUser, "wrong"});
  fs::create_directories(client / "ssh");
  status.settings.sftp.knownHostsFile = client / "known_hosts";
  status.settings.sftp.userKnownHostsFile = client / "ssh/known_hosts";
  status.settings.sftp.sshDir = client / "ssh";
  WriteFileBytes(client / "ssh/known_hosts",
                 test::KnownHostsLine(server.Port(), server.HostPublicKey()));
  EXPECT_FALSE(update.UpdateSiteExecute());
  ASSERT_EQ(ui.errors.size(), 1u);
  EXPECT_EQ(status.Window().Log().back(), "Update failed: " + ui.errors[0].first);
}

// The bar of the current file: at 0 when a file's line shows, and full only once the server
// has confirmed the file ("Transfer complete"), not when the bytes went into the system's
// buffers.
TEST(RunOutcome, TheFileBarCountsAFileWholeOnlyOnceTheServerHasIt) {
  ForEachPeer({}, true, [&](const Peer& peer) {
    SCOPED_TRACE(peer.name);
    fs::create_directories(peer.home("www"));
    Engine e(peer);
    e.Queue("\\a.htm", Bytes(300000, 'a'));
    e.Queue("\\b.htm", Bytes(1000, 'b'));
    e.Queue("\\c.htm", Bytes(200000, 'c'));
    StatusModel& model = e.status.Window();
    int full = 0;
    int fullTooEarly = 0;
    int linesWithOldBar = 0;
    model.onChange = [&](StatusModel::Change change) {
      const StatusModel::State now = model.Snapshot();
      const Bytes last = now.log.empty() ? Bytes() : now.log.back();
      if (change == StatusModel::Change::FileProgress && now.fileMax > 0 &&
          now.fileProgress == now.fileMax) {
        ++full;
        if (last != "Transfer complete") ++fullTooEarly;
      }
      if (change == StatusModel::Change::Log && last.rfind("Uploading: ", 0) == 0 &&
          now.fileProgress != 0)
        ++linesWithOldBar;
    };
    e.status.RunTransfers();
    model.onChange = nullptr;
    EXPECT_EQ(full, 3);
    EXPECT_EQ(fullTooEarly, 0);
    EXPECT_EQ(linesWithOldBar, 0);
    EXPECT_EQ(e.LastLogLine(), "Update complete.");
  });
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// Lines of the log that begin with `start`.
long LinesStarting(const TStatus& status, const Bytes& start) {
  const auto log = status.Window().Log();
  return std::count_if(log.begin(), log.end(),
                       [&](const Bytes& line) { return line.rfind(start, 0) == 0; });
}

// The connection dies in the middle of a picture: vsftpd's session process is killed, or a
// relay in front of sshd cuts the line after some bytes. The engine connects again, sends the
// picture from its start and the rest, and says so in the log; every file ends in place and
// no temporary file is left.
TEST(RunOutcome, AConnectionCutInTheMiddleOfAPictureIsMadeAgainAndTheRunGoesOn) {
  constexpr std::size_t kPicture = 8 << 20;
  const Bytes picture(kPicture, 'p');
  struct Cut {
    std::string name;
    std::function<void()> cut;  // empty: the relay cuts by itself
  };
  const auto run = [&](const Peer& peer, const std::function<void()>& cut) {
    fs::create_directories(peer.home("www/images"));
    WriteFileBytes(peer.home("www/news.htm"), "the old page");
    Engine e(peer);
    e.status.retryPauses = {std::chrono::milliseconds(100), std::chrono::milliseconds(200),
                            std::chrono::milliseconds(400)};
    e.Queue("/images\\Corv1.jpg", picture);
    e.Queue("\\news.htm", "the new page");
    e.status.UploadQueue.back().RenameLast = 1;
    StatusModel& model = e.status.Window();
    bool cutDone = false;
    model.onChange = [&](StatusModel::Change change) {
      if (!cut || cutDone || change != StatusModel::Change::FileProgress) return;
      const StatusModel::State now = model.Counters();
      if (now.fileMax == static_cast<std::int64_t>(kPicture) && now.fileProgress > 0) {
        cutDone = true;
        cut();
      }
    };
    ASSERT_NO_THROW(e.status.RunTransfers()) << e.LastLogLine();
    model.onChange = nullptr;
    if (cut) {
      EXPECT_TRUE(cutDone);
    }
    const std::map<std::string, std::string> expected = {{"www/images/Corv1.jpg", picture},
                                                         {"www/news.htm", "the new page"}};
    EXPECT_EQ(FilesBelow(peer.home("")), expected);
    EXPECT_EQ(LinesStarting(e.status, "The connection was lost ("), 1);
    EXPECT_EQ(e.LogCount("Connected again: the run goes on with the file that failed"), 1);
    EXPECT_EQ(e.status.FilesRetried(), 1);
    EXPECT_EQ(e.status.Landed(), (std::vector<Bytes>{"/images\\Corv1.jpg", "\\news.htm"}));
    EXPECT_EQ(e.status.Window().Log().end()[-4],
              "2 files sent, 1 sent again after a dropped connection, 0 refused.");
    EXPECT_EQ(e.LastLogLine(), "Update complete.");
  };
  {
    SCOPED_TRACE("vsftpd, its session killed");
    if (const std::string why = test::VsftpdServer::Unavailable(); !why.empty()) {
      ADD_FAILURE() << why;
    } else {
      test::VsftpdServer server;
      run(Peer{"vsftpd", "127.0.0.1", server.Port(), test::VsftpdServer::kUser, "",
               [&](const std::string& r) { return server.Home(r); }, "", ""},
          [&] { server.KillSessions(); });
    }
  }
  {
    SCOPED_TRACE("sshd behind a relay that cuts the line");
    if (const std::string why = test::SshdServer::Unavailable(); !why.empty()) {
      ADD_FAILURE() << why;
    } else {
      unsetenv("SSH_AUTH_SOCK");
      test::TempDir keys;
      test::MakeSshKey(keys / "id_ed25519");
      test::SshdServer server(keys / "id_ed25519.pub");
      test::ScriptProcess relay("capture_relay.py",
                                {"--target", std::to_string(server.Port()), "--capture",
                                 keys / "capture", "--drop-after", std::to_string(2 << 20)});
      run(Peer{"sshd", "sftp://127.0.0.1", relay.Port(), test::SshdServer::User(), "",
               [&](const std::string& r) { return server.Home(r); }, server.HostPublicKey(),
               keys.Path().string()},
          nullptr);
    }
  }
}

// A refusal by the server is its answer: the file is not sent again, and the run goes on.
TEST(RunOutcome, ARefusalIsNotTriedAgain) {
  test::FtpServer server({"--refuse", "STOR"});
  fs::create_directories(server.Home("www"));
  Engine e(Peer{"pyftpdlib", "127.0.0.1", server.Port(), test::kFtpUser, test::kFtpPassword,
                [&](const std::string& r) { return server.Home(r); }, "", ""});
  e.Queue("\\news.htm", "page");
  EXPECT_NO_THROW(e.status.RunTransfers());
  EXPECT_EQ(LinesStarting(e.status, "The connection was lost ("), 0);
  EXPECT_EQ(e.status.FilesRetried(), 0);
  EXPECT_EQ(e.status.RefusedUploads(), std::vector<Bytes>{"\\news.htm"});
  const auto commands = server.Commands();
  const auto stors = std::count_if(commands.begin(), commands.end(),
                                   [](const std::string& l) { return l.rfind("STOR ", 0) == 0; });
  // Once under the temporary name, once under its own name after that was refused.
  EXPECT_EQ(stors, 2);
}

// Cancel stops the pause before a new try at once.
TEST(RunOutcome, ACancelDuringThePauseBeforeANewTryEndsTheRunAtOnce) {
  test::FtpServer server({"--close-during-stor"});
  fs::create_directories(server.Home("www"));
  Engine e(Peer{"pyftpdlib", "127.0.0.1", server.Port(), test::kFtpUser, test::kFtpPassword,
                [&](const std::string& r) { return server.Home(r); }, "", ""});
  e.status.retryPauses = {std::chrono::seconds(30)};
  e.Queue("\\big.jpg", Bytes(4 << 20, 'j'));
  StatusModel& model = e.status.Window();
  model.onChange = [&](StatusModel::Change change) {
    if (change != StatusModel::Change::Log) return;
    const auto log = model.Log();
    if (!log.empty() && log.back().rfind("The connection was lost (", 0) == 0) {
      std::thread([&e] {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        e.status.Cancel();
      }).detach();
    }
  };
  const auto start = std::chrono::steady_clock::now();
  EXPECT_THROW(e.status.RunTransfers(), upload::RemoteCancelled);
  model.onChange = nullptr;
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  EXPECT_EQ(e.LastLogLine(), "Cancelled by the user.");
  EXPECT_TRUE(FilesBelow(server.Home("")).empty());
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// A server that renames only onto a free name: the old file is deleted right before the
// rename, and the log says how long its name was missing.
TEST(RunOutcome, AServerThatDoesNotRenameOverAFileStillEndsWithTheNewOne) {
  test::FtpServer server({"--no-rename-over"});
  fs::create_directories(server.Home("www/images"));
  WriteFileBytes(server.Home("www/news.htm"), "the old page");
  WriteFileBytes(server.Home("www/images/Corv1.jpg"), "the old picture");
  Engine e(Peer{"pyftpdlib", "127.0.0.1", server.Port(), test::kFtpUser, test::kFtpPassword,
                [&](const std::string& r) { return server.Home(r); }, "", ""});
  e.Queue("/images\\Corv1.jpg", "the new picture");
  e.Queue("\\news.htm", "the new page");
  e.status.UploadQueue.back().RenameLast = 1;
  ASSERT_NO_THROW(e.status.RunTransfers()) << e.LastLogLine();
  const std::map<std::string, std::string> expected = {{"www/images/Corv1.jpg", "the new picture"},
                                                       {"www/news.htm", "the new page"}};
  EXPECT_EQ(FilesBelow(server.Home("")), expected);
  for (const Bytes name : {"Corv1.jpg", "news.htm"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(
        e.LogCount("The server does not rename over " + name + ": deleting the old file first"), 1);
    EXPECT_EQ(LinesStarting(e.status, name + " was missing on the server for "), 1);
    const auto commands = server.Commands();
    // The old file goes right before the second rename, not earlier.
    const auto dele = std::find(commands.begin(), commands.end(), "DELE " + name);
    ASSERT_NE(dele, commands.end());
    ASSERT_GE(commands.end() - dele, 3);
    EXPECT_EQ(dele[1], "RNFR ." + name + ".corvane-part");
    EXPECT_EQ(dele[2], "RNTO " + name);
  }
  EXPECT_EQ(e.LastLogLine(), "Update complete.");
}

// With temporary names off, each file goes under its own name in the queue's order: the
// pictures before the pages.
TEST(RunOutcome, WithoutTemporaryNamesFilesGoUnderTheirOwnNamesPicturesFirst) {
  test::FtpServer server;
  fs::create_directories(server.Home("www"));
  Engine e(Peer{"pyftpdlib", "127.0.0.1", server.Port(), test::kFtpUser, test::kFtpPassword,
                [&](const std::string& r) { return server.Home(r); }, "", ""});
  e.status.UseTemporaryNames = false;
  e.Queue("/images\\Corv1.jpg", "picture");
  e.Queue("\\news.htm", "page");
  e.status.UploadQueue.back().RenameLast = 2;
  e.Queue("\\nd.css", "style");
  e.status.UploadQueue.back().RenameLast = 1;
  ASSERT_NO_THROW(e.status.RunTransfers()) << e.LastLogLine();
  std::vector<std::string> stores;
  for (const auto& line : server.Commands()) {
    EXPECT_NE(line.rfind("RN", 0), 0u) << line;
    if (line.rfind("STOR ", 0) == 0) stores.push_back(line.substr(5));
  }
  EXPECT_EQ(stores, (std::vector<std::string>{"Corv1.jpg", "news.htm", "nd.css"}));
  EXPECT_EQ(FilesBelow(server.Home("")).size(), 3u);
}

}  // namespace
}  // namespace corvane
