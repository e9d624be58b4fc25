// Whole documents published to and retrieved from a real FTP server: every generated file
// in its folder with its bytes, pictures sent once and marked, old pictures deleted, the
// backup fetched back, the editor password asked once, and failures that change nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <thread>
#include <tuple>

#include "articles/picture.h"
#include "core/messages.h"
#include "core/shared_bytes.h"
#include "html/page_assembly.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "upload/publish_site.h"
#include "upload/site_update.h"
#include "upload/test_servers.h"
#include "wsu/file_commands.h"
#include "wsu/stream_tools.h"
#include "wsu/wsu_file.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::test::FtpServer;
using corvane::test::ReadFileBytes;
using corvane::test::ScriptedUi;
using corvane::test::TempDir;
using corvane::test::WriteFileBytes;

// A document wired as the program wires it: the document commands, the engine, the site
// update.
struct Site {
  // Members are built in declaration order, and each constructor takes objects declared above it:
  // doc needs ui, commands and status need doc, and update needs doc and status. Moving a line up
  // would pass on an object that is not built yet.
  ScriptedUi ui;
  SiteDocument doc{ui};
  FileCommands commands{doc};
  TStatus status{doc.ImagesToDelete};
  SiteUpdate update{doc, status};

  // baseDir goes into the target exactly as the test wrote it, because the tests vary its slashes.
  // The port comes from a server that is already running, so the server has to be created before
  // the Site.
  Site(int port, const Bytes& baseDir) {
    ConnectFileCommands(commands, update);
    test::PublishTarget target;
    target.port = port;
    target.baseDir = baseDir;
    test::SetUpPublishing(doc, target);
  }

  // Tests keep the returned reference while they add further articles, so AddArticle has to leave
  // the earlier articles where they are. The articles stay in the order of adding: the first one
  // is Article(0).
  NewsArticle& Add(const Bytes& heading, bool picture, unsigned seed = 1, bool noise = false) {
    NewsArticle& a = doc.AddArticle();
    a.SetHeading(heading);
    // The heading is pasted into the RTF unescaped. A test heading with a brace or a backslash
    // would change the markup, so headings here stay plain text.
    a.SetBody(
        "{\\rtf1\\ansi\\ansicpg1252\\deff0\\deflang1033{\\fonttbl{\\f0\\fnil\\fcharset0 Times "
        "New Roman;}}\r\n{\\colortbl ;\\red255\\green0\\blue0;}\r\n\\viewkind4\\uc1\\pard\\f0"
        "\\fs24 Text of \\cf1 " +
        heading + "\\cf0\r\n\\par }\r\n");
    // Without noise the picture is a small 40 by 30 one. With noise it is 600 by 600 and hardly
    // compresses, for tests that need an upload of some length.
    if (picture)
      a.AttachLoadedPicture(test::TestPicture(noise ? 600 : 40, noise ? 600 : 30, seed, noise));
    return a;
  }

  // How often a file was stored under its name: sent under its temporary name and
  // renamed, or sent under its own.
  long Stores(const FtpServer& server, const Bytes& name) const {
    const auto commands = server.Commands();
    return std::count(commands.begin(), commands.end(), "RNTO " + name) +
           std::count(commands.begin(), commands.end(), "STOR " + name);
  }
  long LogCount(const Bytes& line) const { return test::LogCount(status, line); }
};

TEST(SitePublish, AWholeUpdateLandsEveryFileAndSendsEachPictureOnce) {
  for (const char* base : {"www", "/www/"}) {
    SCOPED_TRACE(base);
    FtpServer server;
    fs::create_directories(server.Home("www/private"));
    fs::create_directories(server.Home("www/images"));
    WriteFileBytes(server.Home("www/images/Corv90.jpg"), "old picture");
    Site site(server.Port(), base);
    NewsArticle& notShown = site.Add("Oldest", true, 3);  // Corv1.jpg
    // Corv2.jpg: marked uploaded, but the server does not have it (deleted there by hand).
    NewsArticle& uploaded = site.Add("Older", true, 5);
    uploaded.SetImageUploaded(true);
    NewsArticle& fresh = site.Add("New", true, 7);  // Corv3.jpg
    site.Add("Newest", false);
    site.doc.SetInt(Field::SpinEdit1, 3);
    site.doc.ImagesToDelete = {"images/Corv90.jpg", "images/Corv91.jpg"};
    site.doc.DocumentModified = false;

    ASSERT_TRUE(site.update.UpdateSiteExecute())
        << (site.ui.errors.empty() ? "" : site.ui.errors[0].first);
    EXPECT_TRUE(site.ui.asked.empty());
    EXPECT_TRUE(site.ui.errors.empty());

    EXPECT_EQ(ReadFileBytes(server.Home("www/images/Corv3.jpg")), fresh.UploadPicture());
    EXPECT_FALSE(fs::exists(server.Home("www/images/Corv1.jpg")));
    EXPECT_EQ(ReadFileBytes(server.Home("www/images/Corv2.jpg")), uploaded.UploadPicture());
    EXPECT_EQ(site.LogCount("Corv2.jpg: missing on the server, sending again"), 1);
    EXPECT_EQ(ReadFileBytes(server.Home("www/news.htm")), site.doc.CachedNewsPage);
    EXPECT_NE(site.doc.CachedNewsPage.find("<h2>Newest</h2>"), Bytes::npos);
    EXPECT_EQ(ReadFileBytes(server.Home("www/css/nd.css")), site.doc.CachedStyleSheet);
    EXPECT_NE(site.doc.CachedStyleSheet, "");
    EXPECT_EQ(ReadFileBytes(server.Home("www/front.htm")), GetFrontPage(site.doc));
    EXPECT_EQ(site.LogCount("Directory doesn't exist, creating 127.0.0.1/www/css"), 1);

    // The backup holds the document as it was when the run began.
    ScriptedUi backupUi;
    SiteDocument backup(backupUi);
    backup.ClearAll(Sender::OpenCommand);
    ASSERT_TRUE(ParseFile(backup, ReadFileBytes(server.Home("www/private/site.wsu"))));
    ASSERT_EQ(backup.ArticleCount(), 4);
    EXPECT_FALSE(backup.Article(2).ImageUploaded());
    EXPECT_EQ(backup.ImagesToDelete.size(), 2u);

    EXPECT_TRUE(fresh.ImageUploaded());
    EXPECT_TRUE(uploaded.ImageUploaded());
    EXPECT_FALSE(notShown.ImageUploaded());
    EXPECT_FALSE(fs::exists(server.Home("www/images/Corv90.jpg")));
    EXPECT_EQ(site.LogCount("Could not delete the file"), 1);
    EXPECT_TRUE(site.doc.ImagesToDelete.empty());
    EXPECT_FALSE(site.doc.DocumentModified);  // marking and emptying are no edits

    ASSERT_TRUE(site.update.UpdateSiteExecute());
    EXPECT_EQ(site.Stores(server, "Corv3.jpg"), 1);
    EXPECT_EQ(site.Stores(server, "Corv2.jpg"), 1);
    EXPECT_EQ(site.Stores(server, "news.htm"), 2);
    EXPECT_EQ(site.LogCount("Deleting: 127.0.0.1/www/images/Corv90.jpg"), 0);
  }
}

// The real servers differ: pyftpdlib refuses "CWD ~" and serves its folder as "/";
// vsftpd takes "~" and names the login folder by its full path. On both, with the site's
// folders there or still to be made and BaseDir written either way, every file lands in
// its folder byte for byte, and nothing lands anywhere else.
void EveryFileLandsAtItsTarget(const std::function<int()>& start,
                               const std::function<std::string(const std::string&)>& home,
                               const std::function<void()>& stop, const char* user) {
  for (const char* base : {"www", "/www/"}) {
    for (bool foldersPresent : {true, false}) {
      SCOPED_TRACE(std::string("BaseDir ") + base +
                   (foldersPresent ? ", folders present" : ", folders absent"));
      // Each of the four combinations gets a fresh server with an empty home. start() must come
      // before home(), which asks the running server for its folder.
      const int port = start();
      // The private folder is made in both cases. "Folders absent" therefore means only images and
      // css, which the run has to create.
      fs::create_directories(home("www/private"));
      if (foldersPresent) {
        fs::create_directories(home("www/images"));
        fs::create_directories(home("www/css"));
      }
      Site site(port, base);
      // The Site is set up for one account, but the two servers have different user names, so the
      // name is replaced by the one the caller passed.
      site.doc.SetText(Field::UserName, user);
      NewsArticle& first = site.Add("First", true, 3);
      NewsArticle& second = site.Add("Second", true, 5);
      site.doc.SetText(Field::ProxyPass, "proxy-secret");
      // The copy in the web space goes without the passwords; the local file keeps them.
      const Bytes backup = MakeFile(site.doc, AccountPasswords::Left);
      // The first entry is the form meant for the server and must read back with both passwords
      // empty; the second is the local form and must read back with both. The user name is kept in
      // either.
      for (const auto& [bytes, password, proxyPassword] :
           {std::tuple<Bytes, Bytes, Bytes>{backup, "", ""},
            {MakeFile(site.doc), corvane::test::kFtpPassword, "proxy-secret"}}) {
        ScriptedUi readUi;
        SiteDocument read(readUi);
        read.ClearAll(Sender::OpenCommand);
        ASSERT_TRUE(ParseFile(read, bytes));
        EXPECT_EQ(read.Text(Field::PassWord), password);
        EXPECT_EQ(read.Text(Field::ProxyPass), proxyPassword);
        EXPECT_EQ(read.Text(Field::UserName), user);
      }

      ASSERT_TRUE(site.update.UpdateSiteExecute())
          << (site.ui.errors.empty() ? "" : site.ui.errors[0].first);
      EXPECT_TRUE(site.status.RefusedUploads().empty());
      // The backup was built before the run, while both pictures were unmarked. The bytes on the
      // server must match that earlier text, not one made from the document now.
      const std::map<std::string, std::string> expected = {
          {"www/images/Corv1.jpg", first.UploadPicture()},
          {"www/images/Corv2.jpg", second.UploadPicture()},
          {"www/news.htm", site.doc.CachedNewsPage},
          {"www/css/nd.css", site.doc.CachedStyleSheet},
          {"www/front.htm", GetFrontPage(site.doc)},
          {"www/private/site.wsu", backup},
      };
      // Listing starts at the server's home, above www, so a file that landed outside the site's
      // folder shows up as well.
      const auto files = corvane::test::FilesBelow(home(""));
      std::vector<std::string> names, expectedNames;
      for (const auto& [name, bytes] : files) names.push_back(name);
      for (const auto& [name, bytes] : expected) {
        expectedNames.push_back(name);
        const auto found = files.find(name);
        EXPECT_TRUE(found != files.end() && found->second == bytes) << name;
      }
      // The loop above finds missing or differing files; comparing the name lists also finds extra
      // ones. The expected names come out of the map in sorted order, so the listing has to be
      // sorted too.
      EXPECT_EQ(names, expectedNames);
      EXPECT_TRUE(first.ImageUploaded());
      EXPECT_TRUE(second.ImageUploaded());

      // The backup comes back from the same place.
      EXPECT_TRUE(site.update.RetBackExecute(Sender::RetBack));
      ASSERT_EQ(site.doc.ArticleCount(), 2);
      EXPECT_EQ(site.doc.Article(1).Heading(), "Second");
      // An ASSERT that fails earlier returns from this function without reaching stop(). The
      // server is still shut down then, because the calling test owns it.
      stop();
    }
  }
}

TEST(SitePublish, EveryFileLandsAtItsTargetOnPyftpdlib) {
  // All three functions share this pointer by reference. The home function dereferences it, so it
  // works only between a start and the following stop.
  std::unique_ptr<FtpServer> server;
  EveryFileLandsAtItsTarget(
      [&] {
        // As pyftpdlib comes: "CWD ~" is refused.
        server = std::make_unique<FtpServer>(std::vector<std::string>{"--no-home"});
        return server->Port();
      },
      [&](const std::string& p) { return server->Home(p); }, [&] { server.reset(); },
      corvane::test::kFtpUser);
}

TEST(SitePublish, EveryFileLandsAtItsTargetOnVsftpd) {
  // An empty reason means that vsftpd can be run here. Otherwise the test is skipped with the
  // reason, so a machine without it does not report a failure.
  if (const std::string why = corvane::test::VsftpdServer::Unavailable(); !why.empty())
    GTEST_SKIP() << why;
  std::unique_ptr<corvane::test::VsftpdServer> server;
  EveryFileLandsAtItsTarget(
      [&] {
        server = std::make_unique<corvane::test::VsftpdServer>();
        return server->Port();
      },
      [&](const std::string& p) { return server->Home(p); }, [&] { server.reset(); },
      corvane::test::VsftpdServer::kUser);
}

TEST(SitePublish, TheRetrievedBackupReplacesTheDocument) {
  FtpServer server;
  fs::create_directories(server.Home("www/private"));
  Site site(server.Port(), "www");
  site.Add("First", true, 3);
  site.Add("Second", false);
  // The run empties this list after the backup is made. Finding the name in the document again
  // later shows that the list came from the backup.
  site.doc.ImagesToDelete = {"images/Corv90.jpg"};
  ASSERT_TRUE(site.update.UpdateSiteExecute());

  // Unsaved changes of a saved document: the menu's retrieval replaces them unasked.
  site.doc.DocumentPath = "local.wsu";
  site.doc.SetText(Field::Htm1, "<html>changed");
  site.doc.Article(1).SetHeading("Changed");
  // Questions asked up to now are dropped, so the check below concerns the retrieval alone.
  site.ui.asked.clear();
  EXPECT_TRUE(site.update.RetBackExecute(Sender::RetBack));
  EXPECT_TRUE(site.ui.asked.empty());
  EXPECT_TRUE(site.ui.errors.empty());
  EXPECT_EQ(site.doc.Text(Field::Htm1), "<html><body>");
  // The backup came without passwords and takes those that fetched it.
  EXPECT_EQ(site.doc.Text(Field::PassWord), corvane::test::kFtpPassword);
  ASSERT_EQ(site.doc.ArticleCount(), 2);
  EXPECT_EQ(site.doc.Article(1).Heading(), "Second");
  // The update had marked this picture, but the backup predates the mark. After a retrieval the
  // next update would therefore send it again.
  EXPECT_FALSE(site.doc.Article(0).ImageUploaded());  // as it was when the backup was made
  EXPECT_EQ(site.doc.ImagesToDelete, TFilesArray{"images/Corv90.jpg"});
  EXPECT_EQ(site.doc.DocumentPath, "");  // a later save asks for a name
  EXPECT_FALSE(site.doc.DocumentModified);
  EXPECT_TRUE(site.doc.BrowserNeedsStart);
  EXPECT_FALSE(site.doc.RetrievalRunning);
  EXPECT_FALSE(site.status.Window().Visible());
}

// Only a backup that reads whole replaces the open document: a missing, damaged or too new
// one leaves it as it was, and the person is told why.
TEST(SitePublish, ABackupThatDoesNotReadWholeLeavesTheDocument) {
  struct Case {
    const char* what;
    const char* backupName;
    // No value means that no file is put on the server, while an empty value means a file of zero
    // bytes. Both lead to the same message.
    std::optional<Bytes> onServer;
    const char* error;
  };
  // The number 99 is written first and then scrambled with FileKey. The reader can thus unscramble
  // it and get as far as refusing the version; unscrambled bytes would test the damaged case
  // instead.
  Bytes tooNew;
  WriteInt(99, tooNew);
  ScrambleStream(FileKey, tooNew);
  const Case cases[] = {
      {"missing", "private/none.wsu", std::nullopt, "No backup was received from the server"},
      {"empty", "private/site.wsu", Bytes(), "No backup was received from the server"},
      {"damaged", "private/site.wsu", Bytes("whatever"), "Stream read error"},
      {"a later version", "private/site.wsu", tooNew, "This file version is not supported."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FtpServer server;
    if (c.onServer) {
      fs::create_directories(server.Home("www/private"));
      WriteFileBytes(server.Home("www/private/site.wsu"), *c.onServer);
    }
    Site site(server.Port(), "www");
    site.Add("Kept", false);
    site.doc.SetText(Field::BackupName, c.backupName);
    site.doc.DocumentPath = "local.wsu";
    // Path and flag are set to values that a fresh document would not have, so a failed retrieval
    // that reset the document would be noticed.
    site.doc.DocumentModified = true;
    EXPECT_FALSE(site.update.RetBackExecute(Sender::RetBack));
    ASSERT_EQ(site.ui.errors.size(), 1u);
    EXPECT_EQ(site.ui.errors[0].first, c.error);
    EXPECT_EQ(site.doc.ArticleCount(), 1);
    EXPECT_EQ(site.doc.Article(0).Heading(), "Kept");
    EXPECT_EQ(site.doc.DocumentPath, "local.wsu");
    EXPECT_TRUE(site.doc.DocumentModified);
    EXPECT_NE(site.doc.Text(Field::FtpHost), "");
    EXPECT_FALSE(site.doc.RetrievalRunning);
  }
}

TEST(SitePublish, TheAutomaticRetrievalAsksAboutUnsavedChanges) {
  FtpServer server;
  fs::create_directories(server.Home("www/private"));
  Site site(server.Port(), "www");
  // The backup is written before the article is added and so holds none. Had the retrieval gone
  // ahead despite Cancel, the article count would be 0 instead of 1.
  WriteFileBytes(server.Home("www/private/site.wsu"), MakeFile(site.doc));
  site.Add("Unsaved", false);
  site.doc.DocumentPath = "local.wsu";
  site.doc.DocumentModified = true;
  site.ui.answers = {Answer::Cancel};
  EXPECT_FALSE(site.update.RetBackExecute(Sender::AutoRetrieval));
  ASSERT_EQ(site.ui.asked.size(), 1u);
  EXPECT_EQ(site.ui.asked[0].text, Msg(MsgSaveOrUpload));
  EXPECT_EQ(site.doc.ArticleCount(), 1);
  EXPECT_EQ(site.doc.DocumentPath, "local.wsu");
  EXPECT_FALSE(site.doc.RetrievalRunning);
}

TEST(SitePublish, TheEditorPasswordIsAskedOnceWhenTheBackupHasTheSameOne) {
  // The local file always has the password "pw". A backup with the same one needs no second
  // prompt, so one question is expected; with "other" the retrieved document asks again, which
  // makes two.
  for (const char* backupPassword : {"pw", "other"}) {
    SCOPED_TRACE(backupPassword);
    FtpServer server;
    fs::create_directories(server.Home("www/private"));
    TempDir dir;
    {
      // This first Site only prepares the two files: the backup on the server and a local copy
      // that differs in heading and password. AutoSync is saved in the local file, so opening it
      // later starts the retrieval.
      Site site(server.Port(), "www");
      site.doc.SetFlag(Field::AutoSync, true);
      site.Add("From the server", false);
      site.doc.SetText(Field::EditorPassword, backupPassword);
      ASSERT_TRUE(site.update.UpdateSiteExecute());
      site.doc.SetText(Field::EditorPassword, "pw");
      site.doc.Article(0).SetHeading("Local copy");
      site.doc.DocumentPath = dir / "site.wsu";
      ASSERT_TRUE(site.commands.SaveFileExecute());
    }
    Site site(server.Port(), "www");
    int asked = 0;
    // The prompt counts its calls and accepts each time, since the count is above 0 once raised.
    // The update gets a copy of the function, but both copies raise the same counter.
    site.commands.askEditorPassword = [&] { return ++asked > 0; };
    site.update.askEditorPassword = site.commands.askEditorPassword;
    site.doc.DocumentModified = false;
    site.doc.DocumentPath.clear();
    // One call covers the whole path: the local file is opened, its password asked, the backup
    // fetched, and the document replaced. The heading and the empty path below belong to the
    // backup, not to the opened file.
    ASSERT_TRUE(site.commands.OpenPath(Sender::OpenCommand, dir / "site.wsu"));
    EXPECT_EQ(asked, Bytes(backupPassword) == "pw" ? 1 : 2);
    ASSERT_EQ(site.doc.ArticleCount(), 1);
    EXPECT_EQ(site.doc.Article(0).Heading(), "From the server");
    EXPECT_FALSE(site.doc.EditorLocked);
    EXPECT_EQ(site.doc.DocumentPath, "");
  }
}

// A reader polls the news page through a web server (nginx serving the FTP server's folder)
// while an update runs: every page it gets is the old page or the new one whole, never a part,
// and once it gets the new page, every picture the page shows is there whole already.
TEST(SitePublish, AReaderNeverSeesAPartialPageOrAPageWhosePicturesAreMissing) {
  if (const std::string why = test::NginxServer::Unavailable(); !why.empty()) GTEST_SKIP() << why;
  FtpServer server({"--max-rate", "3000000"});
  fs::create_directories(server.Home("www/images"));
  const Bytes oldPage = "<html>the page of the last update</html>";
  WriteFileBytes(server.Home("www/news.htm"), oldPage);
  test::NginxServer web(server.Home("www"));
  Site site(server.Port(), "www");
  site.doc.SetFlag(Field::FrontCheckBox, false);
  site.doc.SetFlag(Field::MkBackup, false);
  site.doc.SetInt(Field::MaxWidth, 1000);
  site.doc.SetInt(Field::MaxHeight, 1000);
  std::map<std::string, Bytes> pictures;  // what each picture of the new page is
  for (unsigned seed : {21u, 22u, 23u}) {
    NewsArticle& a = site.Add("Picture " + std::to_string(seed), true, seed, true);
    pictures["/images/" + std::string(a.ImageFilename())] = a.UploadPicture();
  }
  // A long page, which takes a while on its way.
  site.Add("Long " + Bytes(400000, 'x'), false);

  std::atomic<bool> running{true};
  std::vector<std::string> pagesSeen;
  std::vector<std::string> faults;
  std::thread reader([&] {
    while (running) {
      const test::HttpAnswer page = test::HttpGet(web.Port(), "/news.htm");
      if (page.status != 200) {
        faults.push_back("the page answered " + std::to_string(page.status));
        continue;
      }
      if (pagesSeen.empty() || pagesSeen.back() != page.body) pagesSeen.push_back(page.body);
      if (page.body == oldPage) continue;
      for (const auto& [path, bytes] : pictures) {
        const test::HttpAnswer picture = test::HttpGet(web.Port(), path);
        if (picture.status != 200 || picture.body != bytes)
          faults.push_back(path + " is not there whole while the new page shows it (" +
                           std::to_string(picture.status) + ", " +
                           std::to_string(picture.body.size()) + " bytes)");
      }
    }
  });
  const bool completed = site.update.UpdateSiteExecute();
  running = false;
  reader.join();
  ASSERT_TRUE(completed) << (site.ui.errors.empty() ? "" : site.ui.errors[0].first);
  const Bytes newPage = ReadFileBytes(server.Home("www/news.htm"));
  ASSERT_GT(newPage.size(), 400000u);
  for (const auto& [path, bytes] : pictures)
    EXPECT_NE(newPage.find("images" + path.substr(7)), Bytes::npos) << path;
  EXPECT_TRUE(faults.empty()) << faults.front();
  ASSERT_FALSE(pagesSeen.empty());
  EXPECT_EQ(pagesSeen.front(), oldPage);  // the reader watched the whole run
  for (const std::string& seen : pagesSeen)
    EXPECT_TRUE(seen == oldPage || seen == newPage) << seen.size() << " bytes";
}

// The person cancels while the second picture is on its way: the first one, in place, is
// marked uploaded and named in the results; the second is not, nothing of it is left on
// the server, no page went up, and the deletions wait for the next run.
TEST(SitePublish, ACancelMarksExactlyThePicturesThatLanded) {
  FtpServer server({"--max-rate", "2000000"});
  fs::create_directories(server.Home("www/images"));
  Site site(server.Port(), "www");
  site.doc.SetInt(Field::MaxWidth, 1000);
  site.doc.SetInt(Field::MaxHeight, 1000);
  NewsArticle& older = site.Add("Older", true, 11, true);  // Corv1.jpg, sent second
  NewsArticle& newer = site.Add("Newer", true, 12, true);  // Corv2.jpg, sent first
  ASSERT_GT(older.UploadPicture().size(), 200000u);
  site.doc.ImagesToDelete = {"images/Corv90.jpg"};
  StatusModel& model = site.status.Window();
  bool second = false, pressed = false;
  model.onChange = [&](StatusModel::Change change) {
    const StatusModel::State now = model.Counters();
    if (change == StatusModel::Change::Log) {
      const auto log = model.Log();
      if (!log.empty() && log.back() == "Uploading: 127.0.0.1/www/images/Corv1.jpg") second = true;
    } else if (second && !pressed && change == StatusModel::Change::FileProgress &&
               now.fileProgress > 0 && now.fileMax > 200000) {
      pressed = true;
      site.status.Cancel();
    }
  };
  EXPECT_FALSE(site.update.UpdateSiteExecute());
  model.onChange = nullptr;
  ASSERT_TRUE(pressed);
  EXPECT_TRUE(site.update.Cancelled());
  EXPECT_TRUE(site.ui.errors.empty()) << site.ui.errors[0].first;
  EXPECT_EQ(model.Log().back(), "Cancelled by the user.");
  EXPECT_TRUE(newer.ImageUploaded());
  EXPECT_FALSE(older.ImageUploaded());
  ASSERT_EQ(site.update.Results().uploaded.size(), 1u);
  EXPECT_EQ(site.update.Results().uploaded[0].fileName, "Corv2.jpg");
  EXPECT_TRUE(site.update.Results().deleted.empty());
  const std::map<std::string, std::string> left = {
      {"www/images/Corv2.jpg", std::string(newer.UploadPicture())}};
  EXPECT_EQ(test::FilesBelow(server.Home("")), left);
  EXPECT_EQ(site.doc.ImagesToDelete, TFilesArray{"images/Corv90.jpg"});
}

// The connection fails again on every new try: the run ends with the error after the tries.
TEST(SitePublish, AFailedRunMarksNothingAndKeepsTheDeletions) {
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
    fs::create_directories(server.Home("www/private"));
    Site site(server.Port(), "www");
    site.update.idleTimeout = std::chrono::milliseconds(700);
    site.status.retryPauses = {std::chrono::milliseconds(10), std::chrono::milliseconds(20)};
    site.doc.SetInt(Field::MaxWidth, 1000);
    site.doc.SetInt(Field::MaxHeight, 1000);
    NewsArticle& big = site.Add("Big picture", true, 11, true);
    ASSERT_GT(big.UploadPicture().size(), 200000u);
    site.doc.ImagesToDelete = {"images/Corv90.jpg"};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(site.update.UpdateSiteExecute());
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    ASSERT_EQ(site.ui.errors.size(), 1u);
    EXPECT_FALSE(site.ui.errors[0].first.empty());
    EXPECT_FALSE(big.ImageUploaded());
    EXPECT_EQ(site.doc.ImagesToDelete, TFilesArray{"images/Corv90.jpg"});
  }
}

// A stored picture whose data stops half-way: its web copy cannot be made, while other copies
// are made ahead on other threads. The run ends there with the decoder's error for that
// picture; nothing is marked sent and the deletions stay for the next run.
TEST(SitePublish, APictureThatDoesNotDecodeEndsTheRunWithItsError) {
  FtpServer server;
  fs::create_directories(server.Home("www/private"));
  Site site(server.Port(), "www");
  NewsArticle& good = site.Add("Good", true, 3);
  NewsArticle& broken = site.Add("Broken", true, 5);  // the newest: its picture goes first
  // The bytes are copied out before the article's picture is replaced with the first half of them,
  // so the new picture does not depend on the old one.
  const Bytes whole(broken.Picture()->jpeg.View());
  broken.LoadStoredPicture(SharedBytes(whole.substr(0, whole.size() / 2)));
  site.doc.ImagesToDelete = {"images/Corv90.jpg"};
  EXPECT_FALSE(site.update.UpdateSiteExecute());
  ASSERT_EQ(site.ui.errors.size(), 1u);
  // The picture is named, then the decoder's words.
  EXPECT_EQ(site.ui.errors[0].first.rfind("Corv2.jpg: ", 0), 0u) << site.ui.errors[0].first;
  EXPECT_NE(site.ui.errors[0].first.find("JPEG"), std::string::npos) << site.ui.errors[0].first;
  EXPECT_FALSE(broken.ImageUploaded());
  EXPECT_FALSE(good.ImageUploaded());
  EXPECT_FALSE(fs::exists(server.Home("www/images/Corv2.jpg")));
  // Pictures go before the pages, so a run that ends at a picture leaves no news page that refers
  // to it.
  EXPECT_FALSE(fs::exists(server.Home("www/news.htm")));
  EXPECT_EQ(site.doc.ImagesToDelete, TFilesArray{"images/Corv90.jpg"});
}

TEST(SitePublish, ARefusedPictureIsNotMarkedAndTheWindowStaysOpen) {
  FtpServer server;
  fs::create_directories(server.Home("www/private"));
  // A folder where the picture should go: the server cannot store the file.
  fs::create_directories(server.Home("www/images/Corv1.jpg"));
  Site site(server.Port(), "www");
  // With this flag set the status window would not be kept open after a run without trouble. The
  // refused picture has to override it.
  site.doc.SetFlag(Field::HideStatus, true);
  NewsArticle& refused = site.Add("Refused", true, 3);
  NewsArticle& sent = site.Add("Sent", true, 5);
  // A file that the server refuses does not end the run: the call still succeeds, and the other
  // picture and the page arrive. The refusal shows only in the missing mark, the list of refused
  // uploads and the window.
  EXPECT_TRUE(site.update.UpdateSiteExecute());
  EXPECT_FALSE(refused.ImageUploaded());
  EXPECT_TRUE(sent.ImageUploaded());
  EXPECT_EQ(ReadFileBytes(server.Home("www/images/Corv2.jpg")), sent.UploadPicture());
  EXPECT_TRUE(fs::exists(server.Home("www/news.htm")));
  EXPECT_EQ(site.status.RefusedUploads(), std::vector<Bytes>{"/images\\Corv1.jpg"});
  EXPECT_TRUE(site.status.Window().Visible());
}

}  // namespace
}  // namespace corvane
