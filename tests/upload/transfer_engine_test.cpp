// The transfer engine against a real FTP server, with byte strings queued directly: where
// each file lands, the log word for word, the deletions, the refusals it survives and the
// failures that end a run.
#include "upload/transfer_engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "core/errors.h"
#include "support/temp_dir.h"
#include "upload/test_servers.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::test::FtpServer;
using corvane::test::ReadFileBytes;
using corvane::test::WriteFileBytes;
using Clock = std::chrono::steady_clock;

// The content is copied into the producer, which can thus be called after the argument is gone.
// Each call appends the same bytes to whatever the stream already holds.
ContentProducer Bytes_(Bytes content) {
  return [content](Bytes& stream) { stream += content; };
}

// The deletions must stay declared before the status, which is built on them. Tests read the list
// again after a run to see which entries are still waiting.
struct Engine {
  TFilesArray deletions;
  TStatus status{deletions};
  explicit Engine(const FtpServer& server, Bytes baseDir = "www") {
    status.ftpHost = "127.0.0.1";
    status.UserName = corvane::test::kFtpUser;
    status.Password = corvane::test::kFtpPassword;
    status.BaseDir = std::move(baseDir);
    status.settings.port = server.Port();
    status.settings.ftp.passive = true;
  }
  std::vector<Bytes> Log() const { return status.Window().Log(); }
  int Count(const Bytes& line) const {
    const auto log = Log();
    return static_cast<int>(std::count(log.begin(), log.end(), line));
  }
};

// The backslash divides the folder from the file name. A name without one, such as
// "private/backup.wsu", keeps its slashes as part of the file name, and its target folder is the
// bare base folder.
TEST(TargetDir, JoinsTheBaseFolderAndTheDirectoryPart) {
  struct Case {
    const char* name;
    const char* base;
    const char* file;
    const char* dir;
  };
  // The base folder loses its outer slashes and gets forward ones: "\\www\\site\\" with "/images"
  // becomes "www/site/images". With an empty base the folder part keeps its leading slash, and in
  // "c:news.htm" the colon ends the folder part as a backslash would.
  const Case cases[] = {
      {"/images\\Corv0001.jpg", "www", "Corv0001.jpg", "www/images"},
      {"/images\\Corv0001.jpg", "/www/", "Corv0001.jpg", "www/images"},
      {"/images\\Corv0001.jpg", "\\www\\site\\", "Corv0001.jpg", "www/site/images"},
      {"/a/b\\news.htm", "www", "news.htm", "www/a/b"},
      {"\\news.htm", "www", "news.htm", "www"},
      {"private/backup.wsu", "www", "private/backup.wsu", "www"},
      {"\\news.htm", "", "news.htm", ""},
      {"/images\\a.jpg", "", "a.jpg", "/images"},
      {"c:news.htm", "www", "news.htm", "www/c:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " below " + c.base);
    const RemoteTarget t = TargetDir(c.name, c.base);
    EXPECT_EQ(t.fileName, c.file);
    EXPECT_EQ(t.targetDir, c.dir);
  }
}

// The dot goes in front of the last path component, not of the whole name, so the temporary file
// lies in the folder where the finished one will be.
TEST(TemporaryName, IsHiddenBesideTheFileInItsOwnFolder) {
  EXPECT_EQ(TemporaryName("news.htm"), ".news.htm.corvane-part");
  EXPECT_EQ(TemporaryName("private/site.wsu"), "private/.site.wsu.corvane-part");
  EXPECT_EQ(TemporaryName("a/b/c.jpg"), "a/b/.c.jpg.corvane-part");
}

TEST(TransferEngine, ARunLandsEveryFileAndLogsEachStep) {
  // Both spellings of the base folder must give the same files and the same log text.
  for (const char* base : {"www", "/www/"}) {
    SCOPED_TRACE(base);
    FtpServer server;
    // "private/site.wsu" has no backslash, so "private" belongs to its file name and the engine
    // does not create that folder. It must exist beforehand, unlike pictures and css, which the
    // run creates itself.
    fs::create_directories(server.Home("www/private"));
    fs::create_directories(server.Home("www/images"));
    WriteFileBytes(server.Home("www/images/old.jpg"), "old");
    Engine e(server, base);
    const Bytes picture(70000, '\xff');
    e.status.AddUpload("/pictures\\Corv1.jpg", Bytes_(picture));
    e.status.AddUpload("/pictures\\Corv2.jpg", Bytes_("second"));
    e.status.AddUpload("\\news.htm", Bytes_("<html>news</html>"));
    e.status.AddUpload("/css\\nd.css", Bytes_(".nd1 {}"));
    e.status.AddUpload("private/site.wsu", Bytes_("backup"));
    e.status.AddDeletion("images/old.jpg");
    // This picture is not on the server: the failed deletion must be logged without ending the
    // run.
    e.status.AddDeletion("images/gone.jpg");
    e.status.RunTransfers();

    EXPECT_EQ(ReadFileBytes(server.Home("www/pictures/Corv1.jpg")), picture);
    EXPECT_EQ(ReadFileBytes(server.Home("www/pictures/Corv2.jpg")), "second");
    EXPECT_EQ(ReadFileBytes(server.Home("www/news.htm")), "<html>news</html>");
    EXPECT_EQ(ReadFileBytes(server.Home("www/css/nd.css")), ".nd1 {}");
    EXPECT_EQ(ReadFileBytes(server.Home("www/private/site.wsu")), "backup");
    EXPECT_FALSE(fs::exists(server.Home("www/images/old.jpg")));
    // The entry whose deletion failed leaves the list as well, so a later run does not try it
    // again.
    EXPECT_TRUE(e.deletions.empty());

    const auto log = e.Log();
    // The folder is created for the first picture. The second one goes to the same folder, and its
    // line about the folder is followed directly by the upload.
    const std::vector<Bytes> expectedStart = {
        "Resolving hostname 127.0.0.1.",
        "Connecting to 127.0.0.1.",
        "Connected.",
        "Connection established",
        "Changing directory to 127.0.0.1/www/pictures",
        "Directory doesn't exist, creating 127.0.0.1/www/pictures",
        "Uploading: 127.0.0.1/www/pictures/Corv1.jpg",
        "Starting FTP transfer",
        "Transfer complete",
        "Changing directory to 127.0.0.1/www/pictures",
        "Uploading: 127.0.0.1/www/pictures/Corv2.jpg",
    };
    // Asserted, not just expected: with a shorter log the range below would run past its end.
    ASSERT_GE(log.size(), expectedStart.size());
    EXPECT_EQ(std::vector<Bytes>(log.begin(), log.begin() + expectedStart.size()), expectedStart);
    // The backup is logged in two parts that fit its missing backslash: the folder is www, and
    // "private/" shows up with the file name.
    const std::vector<Bytes> expectedEnd = {
        "Changing directory to 127.0.0.1/www",
        "Uploading: 127.0.0.1/www/private/site.wsu",
        "Starting FTP transfer",
        "Transfer complete",
        "Deleting: 2 old image(s) used in deleted articles",
        "Changing directory to 127.0.0.1/www/images",
        "Deleting: 127.0.0.1/www/images/old.jpg",
        "Changing directory to 127.0.0.1/www/images",
        "Deleting: 127.0.0.1/www/images/gone.jpg",
        "Could not delete the file",
        "5 files sent, 0 sent again after a dropped connection, 0 refused.",
        "Disconnecting.",
        "Disconnected.",
        "Update complete.",
    };
    ASSERT_GE(log.size(), expectedEnd.size());
    EXPECT_EQ(std::vector<Bytes>(log.end() - expectedEnd.size(), log.end()), expectedEnd);
    EXPECT_EQ(e.Count("Directory doesn't exist, creating 127.0.0.1/www/css"), 1);
    // The password of the test server is "secret", and no line of the log may show it.
    for (const Bytes& line : log) EXPECT_EQ(line.find("secret"), Bytes::npos) << line;

    const auto state = e.status.Window().Snapshot();
    // Five uploads give a maximum of 4 here, and the two deletions carry the progress to 6, beyond
    // that maximum. The last file sent is "backup" with 6 bytes, which is why both values for the
    // single file are 6.
    EXPECT_EQ(state.noOfFiles, 5);
    EXPECT_EQ(state.filesMax, 4);
    EXPECT_EQ(state.filesProgress, 4 + 2);  // the deletions count on
    EXPECT_EQ(state.fileMax, 6);            // the last transfer's bytes
    EXPECT_EQ(state.fileProgress, 6);
    EXPECT_TRUE(state.visible);  // HideStatus unticked
    EXPECT_FALSE(e.status.HomeUnsupported());
    EXPECT_FALSE(e.status.ContentMissing());
  }
}

TEST(TransferEngine, NothingQueuedMeansNoConnection) {
  FtpServer server;
  Engine e(server);
  e.status.RunTransfers();
  EXPECT_TRUE(e.Log().empty());
  EXPECT_FALSE(e.status.Window().Visible());
  // The server writes down the commands it receives, so an empty list confirms that none was sent.
  EXPECT_TRUE(server.Commands().empty());
}

TEST(TransferEngine, WithoutAnyWayHomeAFileIsSentOnlyIntoItsOwnFolder) {
  // The server refuses "CWD ~" and PWD: the client knows only the folder of its login.
  struct Case {
    const char* name;
    const char* base;
    bool imagesPresent;
    std::map<std::string, std::string> files;  // everything on the server afterwards
    std::vector<Bytes> notSent;
  };
  // The first two cases differ in the folder alone: when it is missing, a relative path gives no
  // sure place to create it, and the picture is held back. An absolute base folder can be followed
  // from the root, so there the missing folder is created.
  const Case cases[] = {
      {"relative BaseDir, folders present",
       "www",
       true,
       {{"www/images/a.jpg", "a"}, {"www/news.htm", "news"}, {"www/private/site.wsu", "wsu"}},
       {}},
      {"relative BaseDir, picture folder absent",
       "www",
       false,
       {{"www/news.htm", "news"}, {"www/private/site.wsu", "wsu"}},
       {"/images\\a.jpg"}},
      {"absolute BaseDir, picture folder absent: created from the root",
       "/www",
       false,
       {{"www/images/a.jpg", "a"}, {"www/news.htm", "news"}, {"www/private/site.wsu", "wsu"}},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Both ways of finding the home folder are closed here; with PWD still working the engine
    // would use the login folder, as the next test shows.
    FtpServer server({"--no-home", "--refuse", "PWD"});
    fs::create_directories(server.Home("www/private"));
    if (c.imagesPresent) fs::create_directories(server.Home("www/images"));
    fs::create_directories(server.Home("www/pics"));
    WriteFileBytes(server.Home("www/pics/old.jpg"), "old");
    // A decoy in the login folder with the name of the picture to delete. It would vanish if the
    // deletion were carried out without reaching www/pics first.
    WriteFileBytes(server.Home("old.jpg"), "not the picture");
    Engine e(server, c.base);
    // Asks for the window to be hidden after the run, so a window still visible below is due to
    // the file that was not sent.
    e.status.HideStatus = [] { return true; };
    e.status.AddUpload("/images\\a.jpg", Bytes_("a"));
    e.status.AddUpload("\\news.htm", Bytes_("news"));
    e.status.AddUpload("private/site.wsu", Bytes_("wsu"));
    e.status.AddDeletion("pics/old.jpg");
    e.status.RunTransfers();

    EXPECT_TRUE(e.status.HomeUnsupported());
    EXPECT_EQ(e.Count("Server does not support \"cd ~\" to get to \"home\" directory, "
                      "continuing anyway..."),
              1);
    auto files = corvane::test::FilesBelow(server.Home());
    // The result of 1 proves that the decoy survived, and taking it out leaves the map to compare
    // with the expected files. The deleted www/pics/old.jpg must be missing there, since no case
    // lists it.
    EXPECT_EQ(files.erase("old.jpg"), 1u);  // a file of the same name elsewhere stays
    EXPECT_EQ(files, c.files);
    EXPECT_EQ(e.status.RefusedUploads(), c.notSent);
    if (!c.notSent.empty()) {
      EXPECT_EQ(e.Count("Could not change directory, not creating new dir because \"cd ~\" "
                        "didn't work previously"),
                1);
      EXPECT_EQ(
          e.Count("[Error]: Not sent, its folder cannot be reached: 127.0.0.1/www/images/a.jpg"),
          1);
      // The file is held back before any transfer: sending it from the current folder would put it
      // in the wrong place.
      EXPECT_EQ(e.Count("Uploading: 127.0.0.1/www/images/a.jpg"), 0);
      EXPECT_TRUE(e.status.Window().Visible());  // the window shows what went wrong
    }
    // The deletions are carried out and cleared even when one of the uploads was not sent.
    EXPECT_TRUE(e.deletions.empty());
  }
}

TEST(TransferEngine, AServerRefusingTildeIsReachedThroughItsLoginFolder) {
  FtpServer server({"--no-home"});
  fs::create_directories(server.Home("www/images"));
  Engine e(server);
  e.status.AddUpload("/images\\a.jpg", Bytes_("a"));
  e.status.AddUpload("\\news.htm", Bytes_("news"));
  e.status.RunTransfers();
  EXPECT_FALSE(e.status.HomeUnsupported());
  // PWD still works on this server, and its answer after the login is what the engine uses as
  // home.
  EXPECT_EQ(e.status.LoginDir(), "/");
  EXPECT_EQ(
      corvane::test::FilesBelow(server.Home()),
      (std::map<std::string, std::string>{{"www/images/a.jpg", "a"}, {"www/news.htm", "news"}}));
  const auto commands = server.Commands();
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "CWD ~"), 0);
  EXPECT_EQ(std::count(commands.begin(), commands.end(), "CWD /"), 2);
}

// Files for the folder the client is already in go there without changing folders again;
// a file for another folder (or a picture to delete elsewhere) goes the whole way. The log
// still names the folder of every file.
TEST(TransferEngine, ConsecutiveFilesOfOneFolderChangeFoldersOnce) {
  FtpServer server;
  fs::create_directories(server.Home("www/images"));
  WriteFileBytes(server.Home("www/images/old.jpg"), "old");
  Engine e(server);
  e.status.HideStatus = [] { return true; };
  e.status.AddUpload("/images\\c.jpg", Bytes_("c"));
  e.status.AddUpload("/images\\b.jpg", Bytes_("b"));
  e.status.AddUpload("/images\\a.jpg", Bytes_("a"));
  e.status.AddUpload("\\news.htm", Bytes_("news"));
  e.status.AddUpload("\\nd.css", Bytes_("css"));
  e.status.AddDeletion("images/old.jpg");
  e.status.RunTransfers();
  EXPECT_EQ(corvane::test::FilesBelow(server.Home()),
            (std::map<std::string, std::string>{{"www/images/a.jpg", "a"},
                                                {"www/images/b.jpg", "b"},
                                                {"www/images/c.jpg", "c"},
                                                {"www/news.htm", "news"},
                                                {"www/nd.css", "css"}}));
  std::vector<std::string> changes;
  for (const auto& command : server.Commands())
    if (command.rfind("CWD", 0) == 0) changes.push_back(command);
  // Three pairs: one for the three pictures, one for the two files in www and one for the
  // deletion, which has to go back to www/images. Each pair starts from the login folder, since
  // the second path is relative to it.
  EXPECT_EQ(changes, (std::vector<std::string>{"CWD /", "CWD www/images", "CWD /", "CWD www",
                                               "CWD /", "CWD www/images"}));
  // Three uploads and one deletion name this folder, although the client changed into it twice.
  EXPECT_EQ(e.Count("Changing directory to 127.0.0.1/www/images"), 4);
  EXPECT_EQ(e.Count("Changing directory to 127.0.0.1/www"), 2);
}

TEST(TransferEngine, AnEmptyHostIsAnErrorBeforeConnecting) {
  FtpServer server;
  // The target folder exists, so the missing file at the end can only come from the run that did
  // not start.
  fs::create_directories(server.Home("www"));
  Engine e(server);
  e.status.ftpHost = "";
  e.status.AddUpload("\\news.htm", Bytes_("news"));
  EXPECT_THROW(e.status.RunTransfers(), upload::RemoteConnectionError);
  Bytes stream;
  EXPECT_THROW(e.status.DownloadFile("\\news.htm", stream), upload::RemoteConnectionError);
  // Neither the run nor the download got as far as sending a command.
  EXPECT_TRUE(server.Commands().empty());
  EXPECT_FALSE(fs::exists(server.Home("www/news.htm")));
}

TEST(TransferEngine, AFolderBelowAMissingParentEndsTheRun) {
  FtpServer server;
  Engine e(server);  // www does not exist on the server
  // The engine tries to create www/images, but its parent www is missing and the server refuses
  // with 550. A folder that cannot be created ends the whole run, whereas a single refused file,
  // tested further down, does not.
  e.status.AddUpload("/images\\a.jpg", Bytes_("a"));
  e.status.AddUpload("\\news.htm", Bytes_("news"));
  e.status.AddDeletion("images/old.jpg");
  try {
    e.status.RunTransfers();
    FAIL() << "the run went through";
  } catch (const upload::RemoteRefusal& refusal) {
    EXPECT_EQ(refusal.Code(), 550);
  }
  // The run ended before the deletions, so the picture stays queued for a later one.
  EXPECT_EQ(e.deletions, TFilesArray{"images/old.jpg"});
  EXPECT_FALSE(fs::exists(server.Home("www")));
  const auto log = e.Log();
  // The connection was closed first; the last line says why the run ended.
  ASSERT_GE(log.size(), 2u);
  // The order is part of the check: the reason has to be the last line, after the messages about
  // disconnecting.
  EXPECT_EQ(log[log.size() - 2], "Disconnected.");
  EXPECT_EQ(log.back(), "Update failed: 550 No such file or directory.");
  EXPECT_EQ(e.Count("Uploading: 127.0.0.1/www/images/a.jpg"), 0);
}

TEST(TransferEngine, AnEmptyTargetFolderStaysWhereTheServerIs) {
  FtpServer server;
  // With no base folder and no folder part in the name, the file lands directly in the folder of
  // the login, and the log shows just the host with a slash.
  Engine e(server, "");
  e.status.AddUpload("\\news.htm", Bytes_("top"));
  e.status.RunTransfers();
  EXPECT_EQ(ReadFileBytes(server.Home("news.htm")), "top");
  EXPECT_EQ(e.Count("Changing directory to 127.0.0.1/"), 1);
}

TEST(TransferEngine, MissingProducersAndRefusedFilesAreLoggedAndKeepTheWindowOpen) {
  struct Case {
    const char* name;
    bool hideStatus;
    bool missingProducer;
    bool refusedFile;
    bool visibleAfter;
  };
  // The first two rows show that HideStatus decides when the run went well. In the last two it
  // asks for hiding, but a missing producer or a refused file keeps the window open.
  const Case cases[] = {
      {"all sent, HideStatus ticked", true, false, false, false},
      {"all sent, HideStatus unticked", false, false, false, true},
      {"producer missing", true, true, false, true},
      {"a file refused", true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpServer server;
    fs::create_directories(server.Home("www"));
    Engine e(server);
    e.status.HideStatus = [&] { return c.hideStatus; };
    if (c.missingProducer) e.status.AddUpload("\\front.htm", nullptr);
    if (c.refusedFile) e.status.AddUpload("no/such/dir/x.htm", Bytes_("x"));
    // Queued behind the faulty entries, so its arrival shows that the run went past them.
    e.status.AddUpload("\\news.htm", Bytes_("news"));
    e.status.RunTransfers();
    EXPECT_EQ(e.status.Window().Visible(), c.visibleAfter);
    EXPECT_EQ(ReadFileBytes(server.Home("www/news.htm")), "news");  // the run went on
    EXPECT_EQ(e.status.ContentMissing(), c.missingProducer);
    if (c.missingProducer) {
      EXPECT_EQ(e.Count("[Error]: No filestream assigned for:"), 1);
      EXPECT_EQ(e.Count("\\front.htm"), 1);
    }
    if (c.refusedFile) {
      EXPECT_EQ(e.status.RefusedUploads(), std::vector<Bytes>{"no/such/dir/x.htm"});
      const auto log = e.Log();
      // Compares the start of the line, because the text after the code comes from the server.
      EXPECT_EQ(std::count_if(log.begin(), log.end(),
                              [](const Bytes& l) { return l.rfind("[Error]: 550 ", 0) == 0; }),
                1);
    } else {
      EXPECT_TRUE(e.status.RefusedUploads().empty());
    }
  }
}

// The connection fails again on every new try: the run ends with the error after the tries,
// each of them logged.
TEST(TransferEngine, FailuresEndTheRunKeepTheDeletionsAndNeverHang) {
  struct Case {
    const char* name;
    std::vector<std::string> switches;
  };
  const Case cases[] = {
      {"the server closes the connection during an upload", {"--close-during-stor"}},
      {"the server stops answering", {"--stall", "STOR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FtpServer server(c.switches);
    fs::create_directories(server.Home("www"));
    Engine e(server);
    // Shortens the wait for the silent server. The first try and two more take about 3 x 700 ms
    // plus the pauses of 10 and 20 ms, roughly 2.1 seconds and well within the limit of ten
    // checked below.
    e.status.settings.idleTimeout = std::chrono::milliseconds(700);
    // The number of pauses sets the number of new tries: two entries, hence two lost-connection
    // lines and two reconnections in the log.
    e.status.retryPauses = {std::chrono::milliseconds(10), std::chrono::milliseconds(20)};
    e.status.HideStatus = [] { return false; };
    // 4 << 20 makes 4,194,304 bytes. The small file queued behind this one must not reach the
    // server once the tries are used up.
    e.status.AddUpload("\\big.jpg", Bytes_(Bytes(4 << 20, 'j')));
    e.status.AddUpload("\\news.htm", Bytes_("news"));
    e.status.AddDeletion("images/old.jpg");
    const auto start = Clock::now();
    try {
      e.status.RunTransfers();
      ADD_FAILURE() << "the run went through";
    } catch (const upload::RemoteRefusal&) {
      ADD_FAILURE() << "reported as a refusal";
    } catch (const upload::RemoteError& error) {
      EXPECT_FALSE(error.Message().empty());
    }
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    const auto log = e.Log();
    const auto tries = std::count_if(log.begin(), log.end(), [](const Bytes& line) {
      return line.rfind("The connection was lost (", 0) == 0;
    });
    EXPECT_EQ(tries, 2);
    EXPECT_EQ(e.Count("Connected again: the run goes on with the file that failed"), 2);
    // Counts files, not tries: the same file was sent again twice and still counts once.
    EXPECT_EQ(e.status.FilesRetried(), 1);
    // Pictures are deleted after the uploads, so a run that fails earlier must leave the list as
    // it was.
    EXPECT_EQ(e.deletions, TFilesArray{"images/old.jpg"});
    EXPECT_FALSE(fs::exists(server.Home("www/news.htm")));
    EXPECT_FALSE(e.status.Busy());
    EXPECT_FALSE(e.status.Session().Connected());
  }
}

TEST(TransferEngine, ASecondJobIsRefusedAndCancelEndsTheFirst) {
  // The server stops answering at STOR, which keeps the first job busy while the second is tried
  // and then cancelled.
  FtpServer server({"--stall", "STOR"});
  fs::create_directories(server.Home("www"));
  Engine e(server);
  e.status.AddUpload("\\news.htm", Bytes_("news"));
  std::exception_ptr error;
  // An exception that left the thread function would end the whole program, so it is stored and
  // examined after join(), when the thread no longer writes to it.
  std::thread job([&] {
    try {
      e.status.RunTransfers();
    } catch (...) {
      error = std::current_exception();
    }
  });
  while (!e.status.Busy()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Busy() tells that the job has begun, not how far it is; the pause gives it time to reach the
  // stalled upload.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  Bytes stream;
  // The second job is turned away with an exception at once; it does not wait for the first, which
  // is still held by the server.
  EXPECT_THROW(e.status.DownloadFile("\\news.htm", stream), CorvaneError);
  const auto start = Clock::now();
  e.status.Cancel();
  job.join();
  // The limit shows that cancelling breaks into the waiting transfer.
  EXPECT_LT(Clock::now() - start, std::chrono::seconds(2));
  // Must hold before the next line, because rethrowing an empty exception_ptr is undefined.
  ASSERT_TRUE(error);
  EXPECT_THROW(std::rethrow_exception(error), upload::RemoteCancelled);
}

TEST(TransferEngine, DownloadFetchesAFileOrNothing) {
  FtpServer server;
  fs::create_directories(server.Home("www/private"));
  WriteFileBytes(server.Home("www/private/site.wsu"), "backup bytes");
  Engine e(server);
  // The two spellings split differently, as a file name with a slash and as a folder with a name,
  // but must reach the same file.
  for (const char* name : {"private/site.wsu", "/private\\site.wsu"}) {
    Bytes stream;
    e.status.DownloadFile(name, stream);
    EXPECT_EQ(stream, "backup bytes") << name;
    EXPECT_FALSE(e.status.Window().Visible());
  }
  Bytes stream;
  e.status.DownloadFile("private/missing.wsu", stream);
  // A file missing on the server is no error for a download: the call returns normally and the
  // stream stays empty. Callers must check for that themselves.
  EXPECT_EQ(stream, "");
  const auto state = e.status.Window().Snapshot();
  // A download counts as a run of one file. Its maximum is 1, while an upload run of five files
  // has 4.
  EXPECT_EQ(state.noOfFiles, 1);
  EXPECT_EQ(state.filesMax, 1);
  EXPECT_FALSE(state.visible);
}

TEST(TransferEngine, ADownloadCutShortIsAnErrorAndLeavesTheStreamEmpty) {
  // The file exists, but the server falls silent when asked for it, so this is not the missing
  // file of the test before.
  FtpServer server({"--stall", "RETR"});
  WriteFileBytes(server.Home("site.wsu"), "backup");
  Engine e(server, "");
  e.status.settings.idleTimeout = std::chrono::milliseconds(500);
  Bytes stream;
  // A timeout has to be told apart from a missing file, which also leaves the stream empty but
  // throws nothing. The 500 ms set above keep the wait short.
  EXPECT_THROW(e.status.DownloadFile("site.wsu", stream), upload::RemoteTimeout);
  EXPECT_EQ(stream, "");
  EXPECT_FALSE(e.status.Window().Visible());
}

}  // namespace
}  // namespace corvane
