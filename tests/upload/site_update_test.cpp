// The site update and the backup retrieval of a document: the questions about missing
// names, the FTP settings handed to the engine, the port fields, the automatic
// synchronisation after an open, and jobs on a worker thread.
#include "upload/site_update.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "html/news_feed.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "upload/test_servers.h"
#include "wsu/file_commands.h"
#include "wsu/wsu_file.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using corvane::test::FtpServer;
using corvane::test::ReadFileBytes;
using corvane::test::ScriptedUi;

// A document, its upload status and its site update are run against local FTP servers here, and
// the outcome is read in three places: the document's own fields, the questions and errors the
// scripted UI recorded, and the commands the server received. The four members share state, since
// the status works on the document's ImagesToDelete and the update on both document and status, so
// they must be declared in this order. A typical test adjusts fields, calls one entry point such
// as UpdateSiteExecute or RetBackExecute, and then compares. OpenedSite further down adds the file
// commands, so that opening a file can start a retrieval.
struct Site {
  ScriptedUi ui;
  SiteDocument doc{ui};
  TStatus status{doc.ImagesToDelete};
  SiteUpdate update{doc, status};

  // The default port serves tests that never connect; the others pass the port of a running
  // server. Filling in the fields counts as editing, so DocumentModified is cleared last and a
  // test starts from an unmodified document.
  explicit Site(int port = 21) {
    doc.SetText(Field::FtpHost, "127.0.0.1");
    doc.SetText(Field::FtpPort, std::to_string(port));
    doc.SetText(Field::UserName, corvane::test::kFtpUser);
    doc.SetText(Field::PassWord, corvane::test::kFtpPassword);
    doc.SetFlag(Field::FtpPassive, true);
    doc.SetText(Field::BaseDir, "www");
    doc.SetText(Field::HTMFileName, "news.htm");
    doc.DocumentModified = false;
  }
  // The files stored under their names, in order: renamed from their temporary names, or
  // sent under their own.
  std::vector<Bytes> Stored(const FtpServer& server) const {
    // The order is that in which files took their final names, which can differ from the order in
    // which their data was sent. A file sent as "news.htm.corvane-part" and renamed gives one
    // entry, "news.htm", from its RNTO line; its STOR line is passed over, or the file would be
    // counted twice.
    std::vector<Bytes> names;
    for (const auto& line : server.Commands()) {
      // rfind with start position 0 matches at the beginning of the line and nowhere else. Both
      // verbs with their space are five characters long, hence substr(5) in both branches.
      if (line.rfind("RNTO ", 0) == 0) names.push_back(line.substr(5));
      if (line.rfind("STOR ", 0) == 0 && !line.ends_with(".corvane-part"))
        names.push_back(line.substr(5));
    }
    return names;
  }
};

// Each round builds a new document but keeps the same server, so the empty command list checked at
// the end of a round also covers the rounds before it.
TEST(SiteUpdate, TheFourQuestionsComeInOrderAndCancelStopsBeforeSending) {
  const std::vector<Bytes> texts = {kNoNewsFileName, kNoCssFileName, kNoFrontFileName,
                                    kNoBackupName};
  // The wording is spelled out once in full, because the loop below compares the questions with
  // the same constants the program uses and would not notice a changed text.
  EXPECT_EQ(Bytes(kNoNewsFileName),
            "ERROR! No filename specified for the News page\r\n\r\nPlease enter a filename at "
            "\"HTML File\" on the Settings Tab\r\nIf you continue the filename will default to "
            "\"news.htm\"");
  // Cancel at each question in turn: the defaults before it stay, nothing is sent.
  FtpServer server;
  for (std::size_t cancelAt = 0; cancelAt < texts.size(); ++cancelAt) {
    SCOPED_TRACE(cancelAt);
    Site site(server.Port());
    site.doc.SetText(Field::HTMFileName, "");
    site.doc.SetText(Field::CssName, "");
    site.doc.SetFlag(Field::FrontCheckBox, true);
    site.doc.SetFlag(Field::MkBackup, true);
    // With cancelAt 2 the answers are Ok, Ok, Cancel: three questions are asked, the page and
    // style sheet names have received their defaults, and the front page name is still empty.
    for (std::size_t i = 0; i < cancelAt; ++i) site.ui.answers.push_back(Answer::Ok);
    site.ui.answers.push_back(Answer::Cancel);
    EXPECT_FALSE(site.update.UpdateSiteExecute());
    ASSERT_EQ(site.ui.asked.size(), cancelAt + 1);
    for (std::size_t i = 0; i <= cancelAt; ++i) {
      EXPECT_EQ(site.ui.asked[i].text, texts[i]);
      EXPECT_EQ(site.ui.asked[i].buttons, Buttons::OkCancel);
      EXPECT_EQ(site.ui.asked[i].kind, MessageKind::Error);
    }
    EXPECT_EQ(site.doc.Text(Field::HTMFileName), cancelAt > 0 ? "news.htm" : "");
    EXPECT_EQ(site.doc.Text(Field::CssName), cancelAt > 1 ? "news.css" : "");
    EXPECT_EQ(site.doc.Text(Field::FrontName), cancelAt > 2 ? "front.htm" : "");
    // Cancelling at the backup question leaves the backup ticked; it takes an Ok there to untick
    // it, as the next test shows.
    EXPECT_TRUE(site.doc.Flag(Field::MkBackup));
    EXPECT_TRUE(server.Commands().empty());
  }
}

// No answers are queued, and the scripted UI then lets the run go on as if Ok had been pressed.
TEST(SiteUpdate, OkAppliesEachDefaultAndTheDefaultsAreSent) {
  FtpServer server;
  fs::create_directories(server.Home("www"));
  Site site(server.Port());
  site.doc.SetText(Field::HTMFileName, "");
  site.doc.SetText(Field::CssName, "");
  site.doc.SetFlag(Field::FrontCheckBox, true);
  site.doc.SetFlag(Field::MkBackup, true);
  // The setters above have already marked the document, so the mark is cleared here; otherwise the
  // check after the run would hold even if the defaults were not counted as edits.
  site.doc.DocumentModified = false;
  EXPECT_TRUE(site.update.UpdateSiteExecute());
  EXPECT_EQ(site.ui.asked.size(), 4u);
  EXPECT_FALSE(site.doc.Flag(Field::MkBackup));  // no backup without a name
  EXPECT_TRUE(site.doc.DocumentModified);        // the defaults are edits
  // The pages take their names last, the style sheet first.
  EXPECT_EQ(site.Stored(server), (std::vector<Bytes>{"news.css", "news.htm", "front.htm"}));
  EXPECT_TRUE(site.ui.errors.empty());
}

TEST(SiteUpdate, NoQuestionForAFrontPageThatIsNotPublished) {
  FtpServer server;
  fs::create_directories(server.Home("www"));
  Site site(server.Port());
  EXPECT_TRUE(site.update.UpdateSiteExecute());
  EXPECT_TRUE(site.ui.asked.empty());
  // "nd.css" is the name a new document already carries for its style sheet, which is why no
  // question about it comes up. Neither a front page nor a backup appears in the list.
  EXPECT_EQ(site.Stored(server), (std::vector<Bytes>{"nd.css", "news.htm"}));
}

// "Upload to temporary names and rename" unticked: no file goes under another name, and the
// pages still go after the pictures.
TEST(SiteUpdate, WithoutTemporaryNamesNothingIsRenamed) {
  FtpServer server;
  fs::create_directories(server.Home("www"));
  Site site(server.Port());
  site.doc.SetFlag(Field::TemporaryNames, false);
  EXPECT_TRUE(site.update.UpdateSiteExecute());
  for (const auto& line : server.Commands()) {
    // RNFR opens an FTP rename and RNTO completes it, so the absence of RNFR rules out renames
    // altogether. The next check also catches a file sent under a temporary name and left there.
    EXPECT_NE(line.rfind("RNFR ", 0), 0u) << line;
    EXPECT_EQ(line.find(".corvane-part"), std::string::npos) << line;
  }
  // The page comes before the style sheet here, the reverse of the order with temporary names,
  // where the style sheet takes its final name first. A change to the sending order has to be
  // judged in both modes.
  EXPECT_EQ(site.Stored(server), (std::vector<Bytes>{"news.htm", "nd.css"}));
}

TEST(SiteUpdate, TheFeedIsSentAfterTheNewsPage) {
  FtpServer server;
  fs::create_directories(server.Home("www"));
  Site site(server.Port());
  site.doc.SetFlag(Field::FeedCheckBox, true);
  site.doc.AddArticle().SetHeading("Headline");
  EXPECT_TRUE(site.update.UpdateSiteExecute());
  EXPECT_TRUE(site.ui.asked.empty());
  EXPECT_EQ(site.Stored(server), (std::vector<Bytes>{"nd.css", "news.htm", "news.xml"}));
  const Bytes sent = ReadFileBytes(server.Home("www/news.xml"));
  // The feed is built a second time after the run and must match the sent bytes, so this also
  // fails if two calls for the same document give different output.
  EXPECT_EQ(sent, GetFeed(site.doc));
  EXPECT_NE(sent.find("<title>Headline</title>"), Bytes::npos);
  bool logged = false;
  for (const auto& line : site.status.Window().Log())
    if (line.find("news.xml") != Bytes::npos) logged = true;
  EXPECT_TRUE(logged);
}

TEST(SiteUpdate, AMissingFeedNameIsAskedForLikeTheOtherNames) {
  FtpServer server;
  fs::create_directories(server.Home("www"));
  // Cancel goes first: the name must stay empty and the run must return false. The Ok round then
  // starts from a new document on the same server and puts "news.xml" in place.
  for (const Answer answer : {Answer::Cancel, Answer::Ok}) {
    Site site(server.Port());
    site.doc.SetFlag(Field::FeedCheckBox, true);
    site.doc.SetText(Field::FeedName, "");
    site.ui.answers.push_back(answer);
    EXPECT_EQ(site.update.UpdateSiteExecute(), answer == Answer::Ok);
    ASSERT_EQ(site.ui.asked.size(), 1u);
    EXPECT_EQ(site.ui.asked[0].text, kNoFeedFileName);
    EXPECT_EQ(site.doc.Text(Field::FeedName), answer == Answer::Ok ? "news.xml" : "");
  }
  EXPECT_EQ(ReadFileBytes(server.Home("www/news.xml")).empty(), false);
}

TEST(SiteUpdate, AnUnusableArchiveNameIsAskedForOnlyWithTheArchiveOn) {
  FtpServer server;
  fs::create_directories(server.Home("www"));
  for (const Answer answer : {Answer::Cancel, Answer::Ok}) {
    Site site(server.Port());
    // Three articles with one shown on the news page leave two for the archive, enough for the
    // second archive page that is looked for at the end.
    for (int k = 0; k < 3; ++k) site.doc.AddArticle().SetHeading("A" + std::to_string(k));
    site.doc.SetInt(Field::SpinEdit1, 1);
    site.doc.SetText(Field::ArchiveName, "old/archive.htm");  // no N, and a folder
    // Off, the name is not looked at.
    EXPECT_TRUE(site.update.PlanSiteUpdate());
    EXPECT_TRUE(site.ui.asked.empty());
    site.doc.SetFlag(Field::ArchiveCheckBox, true);
    site.ui.answers.push_back(answer);
    EXPECT_EQ(site.update.UpdateSiteExecute(), answer == Answer::Ok);
    // The count is still one although a plan was made earlier with the same unusable name, because
    // that plan ran with the archive unticked.
    ASSERT_EQ(site.ui.asked.size(), 1u);
    EXPECT_EQ(site.ui.asked[0].text, kNoArchiveName);
    EXPECT_EQ(site.doc.Text(Field::ArchiveName),
              answer == Answer::Ok ? "news-archive-N.htm" : "old/archive.htm");
  }
  EXPECT_FALSE(ReadFileBytes(server.Home("www/news-archive-2.htm")).empty());
}

// What the archive left on the server is kept in the document; a plan alone shows the pages
// it would delete and leaves the deletion list as it was.
TEST(SiteUpdate, TheArchiveSentIsRecordedAndAPlanDeletesNothing) {
  FtpServer server;
  fs::create_directories(server.Home("www"));
  Site site(server.Port());
  for (int k = 0; k < 3; ++k) site.doc.AddArticle().SetHeading("A" + std::to_string(k));
  site.doc.SetInt(Field::SpinEdit1, 1);
  site.doc.SetFlag(Field::ArchiveCheckBox, true);
  ASSERT_TRUE(site.update.UpdateSiteExecute());
  const Bytes& sent = site.doc.Text(Field::ArchiveSent);
  // The record opens with a line holding the host and folder, separated by tabs, followed by a
  // line for each archive page that starts with its name and a tab. The opening line is what lets
  // a later plan tell whether the record concerns the folder now in use.
  EXPECT_EQ(sent.rfind("/server\t127.0.0.1\twww\nnews-archive-1.htm\t", 0), 0u) << sent;
  EXPECT_NE(sent.find("\nnews-archive-2.htm\t"), Bytes::npos) << sent;
  EXPECT_EQ(site.update.Results().archiveSent, sent);
  EXPECT_TRUE(site.doc.DocumentModified);

  // Showing two of the three articles leaves one for the archive. The record still names pages 1
  // and 2, so page 2 is surplus and becomes the single planned deletion.
  site.doc.SetInt(Field::SpinEdit1, 2);  // one archive page left
  ASSERT_TRUE(site.update.PlanSiteUpdate());
  ASSERT_EQ(site.status.Plan().deletions.size(), 1u);
  EXPECT_EQ(site.status.Plan().deletions[0].fileName, "news-archive-2.htm");
  // The status was built on this very list, so a plan has to keep its deletions in Plan() and not
  // add them here.
  EXPECT_TRUE(site.doc.ImagesToDelete.empty());
  EXPECT_TRUE(fs::exists(server.Home("www/news-archive-2.htm")));
  // What was sent to another folder says nothing about this one: nothing there is deleted.
  site.doc.SetText(Field::BaseDir, "elsewhere");
  ASSERT_TRUE(site.update.PlanSiteUpdate());
  EXPECT_TRUE(site.status.Plan().deletions.empty());
  // The folder has to be put back before the real run, or the record would again not apply and
  // page 2 would stay on the server.
  site.doc.SetText(Field::BaseDir, "www");

  ASSERT_TRUE(site.update.UpdateSiteExecute());
  EXPECT_FALSE(fs::exists(server.Home("www/news-archive-2.htm")));
  EXPECT_TRUE(site.doc.ImagesToDelete.empty());
  // The record is rewritten after the deletion; if the page were still named, the next run would
  // plan to delete it again.
  EXPECT_EQ(site.doc.Text(Field::ArchiveSent).find("news-archive-2.htm"), Bytes::npos);
}

TEST(SiteUpdate, PrepareFtpHandsOverTheAccountAndTheProxy) {
  Site site;
  site.doc.SetText(Field::FtpPort, "2121");
  site.doc.SetText(Field::ProxyHost, "proxy.example");
  site.doc.SetText(Field::ProxyPort, "3128");
  site.doc.SetText(Field::ProxyName, "fw");
  site.doc.SetText(Field::ProxyPass, "fwpass");
  // The constructor ticked passive mode, so unticking it shows that the document's value is what
  // reaches the session.
  site.doc.SetFlag(Field::FtpPassive, false);
  // The timeout belongs to the update and is no field of the document, yet it is handed over by
  // the same PrepareFTP call.
  site.update.idleTimeout = std::chrono::milliseconds(1234);
  const upload::ProxyKind kinds[] = {
      upload::ProxyKind::fpcmNone,        upload::ProxyKind::fpcmHttpProxyWithFtp,
      upload::ProxyKind::fpcmOpen,        upload::ProxyKind::fpcmSite,
      upload::ProxyKind::fpcmTransparent, upload::ProxyKind::fpcmUserPass,
      upload::ProxyKind::fpcmUserSite};
  // ProxyType holds a position in this list, so the order of the kinds is part of the meaning of a
  // stored document: reordering them would give existing documents a different proxy. The checks
  // after the loop read what the last call, with index 6, left behind.
  for (int index = 0; index < 7; ++index) {
    site.doc.SetInt(Field::ProxyType, index);
    site.update.PrepareFTP();
    EXPECT_EQ(site.status.settings.ftp.proxyKind, kinds[index]) << index;
  }
  const upload::SessionSettings& s = site.status.settings;
  EXPECT_EQ(site.status.ftpHost, "127.0.0.1");
  EXPECT_EQ(site.status.UserName, corvane::test::kFtpUser);
  EXPECT_EQ(site.status.Password, corvane::test::kFtpPassword);
  EXPECT_EQ(site.status.BaseDir, "www");
  // The port fields hold text in the document and become numbers on the way, "2121" to 2121 and
  // the proxy's "3128" to 3128.
  EXPECT_EQ(s.port, 2121);
  EXPECT_FALSE(s.ftp.passive);
  EXPECT_EQ(s.ftp.proxyHost, "proxy.example");
  EXPECT_EQ(s.ftp.proxyPort, 3128);
  EXPECT_EQ(s.ftp.proxyUser, "fw");
  EXPECT_EQ(s.ftp.proxyPassword, "fwpass");
  EXPECT_EQ(s.idleTimeout, std::chrono::milliseconds(1234));
}

TEST(SiteUpdate, PortFieldsTakeValidPortsAndPutBackEverythingElse) {
  struct Case {
    const char* typed;
    const char* fieldAfter;  // what the field holds afterwards
    int portAfter;           // the port in use afterwards
    bool modified;
  };
  // The ports in use start at 21 and 1080; "2000" is typed first in every case.
  const Case cases[] = {
      {"", "", 2000, false},  // an empty text does nothing at all
      {"2121", "2121", 2121, true},
      {"+2121", "+2121", 2121, true},  // a sign is part of a whole number
      {"65535", "65535", 65535, true},
      {"abc", "2000", 2000, true},    // not a number: put back
      {"-21", "2000", 2000, true},    // negative: put back
      {"0", "0", 2000, true},         // kept as typed, but no port to connect to
      {"65536", "2000", 2000, true},  // a port has 16 bits
      {" 21", "2000", 2000, true},
      {"0x15", "2000", 2000, true},
  };
  // The two port fields follow the same rules, so the whole table runs for each of them while the
  // other is watched for side effects.
  for (Field field : {Field::FtpPort, Field::ProxyPort}) {
    const Field other = field == Field::FtpPort ? Field::ProxyPort : Field::FtpPort;
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(InfoOf(field).name) + " typed \"" + c.typed + "\"");
      ScriptedUi ui;
      SiteDocument doc(ui);
      // Taken before anything is typed, so that even the first SetText below would be caught if it
      // changed the other port.
      const int otherPort = doc.ActivePort(other);
      // This gives the field a known valid value to fall back on. Typing "65536" afterwards leaves
      // the text at "2000" and the port in use at 2000.
      doc.SetText(field, "2000");
      doc.DocumentModified = false;
      doc.SetText(field, c.typed);
      EXPECT_EQ(doc.Text(field), c.fieldAfter);
      EXPECT_EQ(doc.ActivePort(field), c.portAfter);
      // A rejected text still marks the document as modified, although the field ends up as it
      // was; the empty text is the one case that does not.
      EXPECT_EQ(doc.DocumentModified, c.modified);
      // A port typed into one field never changes the other.
      EXPECT_EQ(doc.ActivePort(other), otherPort);
    }
  }
}

TEST(SiteUpdate, RetrieveIsOfferedWhileABackupIsMade) {
  Site site;
  // RetShow goes through both of its values to show that it has no influence: the answer follows
  // MkBackup alone.
  for (bool retShow : {false, true}) {
    site.doc.SetFlag(Field::RetShow, retShow);
    site.doc.SetFlag(Field::MkBackup, false);
    EXPECT_FALSE(site.update.RetBackUpdate());
    site.doc.SetFlag(Field::MkBackup, true);
    EXPECT_TRUE(site.update.RetBackUpdate());
  }
}

TEST(SiteUpdate, AutoSyncClickMarksTheDocumentAndEnablesAutoRom) {
  Site site;
  site.doc.DocumentModified = false;
  // The returned value follows the tick and is meant for enabling AutoROM, while the document is
  // marked as modified for ticking and unticking alike.
  EXPECT_TRUE(site.update.AutoSyncClick(true));
  EXPECT_TRUE(site.doc.DocumentModified);
  site.doc.DocumentModified = false;
  EXPECT_FALSE(site.update.AutoSyncClick(false));
  EXPECT_TRUE(site.doc.DocumentModified);
}

// The automatic synchronisation runs from the end of an open, through the document
// commands' hook, against a real server.
struct OpenedSite {
  // Members are initialised in the order of their declaration: the file commands need the site's
  // document and the path needs the directory, so both must come after what they use.
  corvane::test::TempDir dir;
  Site site;
  FileCommands files{site.doc};
  std::string path = dir / "site.wsu";

  explicit OpenedSite(int port) : site(port) {
    // Without this connection an open would end without reaching the site update, and no retrieval
    // would start.
    ConnectFileCommands(files, site.update);
    // This is the name asked for on the server. The local file under path has the same name but
    // lies in the temporary directory.
    site.doc.SetText(Field::BackupName, "site.wsu");
  }
  // Saves the document with its flags, then opens it again.
  bool SaveAndOpen() {
    // MakeFile called this way keeps the account passwords in the file, so the document read back
    // from it can log in to the server without further set-up.
    FileOps ops;
    SaveFileSafely(ops, path, MakeFile(site.doc));
    site.doc.DocumentModified = false;  // saved: opening asks nothing about it
    return files.OpenPath(Sender::OpenCommand, path);
  }
};

TEST(SiteUpdate, AutomaticSynchronisationChecksItsConditionsInOrder) {
  struct Case {
    const char* name;
    bool retrievalRunning, autoSync, autoRom, readOnly, shift, ctrl;
    bool runs;
  };
  const Case cases[] = {
      {"all conditions hold", false, true, false, false, false, false, true},
      {"a retrieval is running", true, true, false, false, false, false, false},
      {"AutoSync unticked", false, false, false, false, false, false, false},
      {"AutoROM from a hard disk", false, true, true, false, false, false, false},
      {"AutoROM from a read-only device", false, true, true, true, false, false, true},
      {"Shift held", false, true, false, false, true, false, false},
      {"Ctrl held", false, true, false, false, false, true, false},
  };
  FtpServer server;
  fs::create_directories(server.Home("www"));
  // The server's command list grows over all the cases, so each case compares the number of
  // downloads with the total reached before it.
  long retrievals = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedSite opened(server.Port());
    Site& site = opened.site;
    site.doc.SetFlag(Field::AutoSync, c.autoSync);
    site.doc.SetFlag(Field::AutoROM, c.autoRom);
    opened.files.ReadOnlyDevice = c.readOnly;
    // Set before the open to imitate a retrieval already under way; it must then prevent a second
    // one.
    site.doc.RetrievalRunning = c.retrievalRunning;
    site.ui.keys = {c.shift, c.ctrl};
    // The result is not looked at. No backup lies on the server, so the download cannot deliver
    // one, and the test counts the request alone.
    opened.SaveAndOpen();
    const auto commands = server.Commands();
    const long now = std::count(commands.begin(), commands.end(), "RETR site.wsu");
    EXPECT_EQ(now - retrievals, c.runs ? 1 : 0);
    retrievals = now;
    // A retrieval that ran must have cleared its own flag, and a blocked one must leave the flag
    // of the retrieval already running untouched.
    EXPECT_EQ(site.doc.RetrievalRunning, c.retrievalRunning);
  }
}

TEST(SiteUpdate, AutomaticSynchronisationWaitsForThePasswordPrompt) {
  for (bool cancelled : {false, true}) {
    SCOPED_TRACE(cancelled ? "prompt cancelled" : "password given");
    FtpServer server;
    fs::create_directories(server.Home("www"));
    OpenedSite opened(server.Port());
    Site& site = opened.site;
    site.doc.SetFlag(Field::AutoSync, true);
    site.doc.SetText(Field::EditorPassword, "open sesame");
    bool retrievedDuringPrompt = false;
    // The prompt looks at the server's commands while the open is still waiting for it. Counting
    // afterwards could not tell a download made before the answer from one made after it.
    opened.files.askEditorPassword = [&] {
      const auto commands = server.Commands();
      retrievedDuringPrompt = std::count(commands.begin(), commands.end(), "RETR site.wsu") > 0;
      return !cancelled;
    };
    opened.SaveAndOpen();
    EXPECT_FALSE(retrievedDuringPrompt);
    const auto commands = server.Commands();
    EXPECT_EQ(std::count(commands.begin(), commands.end(), "RETR site.wsu"), cancelled ? 0 : 1);
    // The accepted password is kept so that a retrieved backup with the same one need not ask
    // again; after a cancelled prompt nothing may be remembered.
    EXPECT_EQ(site.doc.RememberedOpenPassword, cancelled ? "" : "open sesame");
  }
}

TEST(SiteUpdate, AFailedDownloadLeavesTheDocumentAsItWas) {
  // A server is started just to obtain a port and is gone at the end of the block, so the
  // connection below meets a port where nothing listens any more.
  int closedPort;
  {
    FtpServer server;
    closedPort = server.Port();
  }
  Site site(closedPort);
  site.doc.SetText(Field::BackupName, "site.wsu");
  site.doc.SetText(Field::Htm1, "<html>");
  site.doc.DocumentPath = "local.wsu";
  // Set on purpose: the flag must still be true afterwards, which would reveal a failed retrieval
  // that had cleared it.
  site.doc.DocumentModified = true;
  EXPECT_FALSE(site.update.RetBackExecute(Sender::RetBack));
  ASSERT_EQ(site.ui.errors.size(), 1u);
  EXPECT_EQ(site.doc.Text(Field::Htm1), "<html>");
  EXPECT_EQ(site.doc.DocumentPath, "local.wsu");
  EXPECT_TRUE(site.doc.DocumentModified);
  EXPECT_FALSE(site.doc.RetrievalRunning);
}

// A window that lets the person press Cancel while the job runs on a worker.
class CancellingUi : public ScriptedUi {
 public:
  // Null at first because the status is built on a document that itself needs this window; the
  // test fills it in once both exist.
  TStatus* status = nullptr;
  // Initialised when the object is made, so it holds the thread that constructs the window, here
  // the one running the test.
  std::thread::id windowThread = std::this_thread::get_id();
  bool otherThread = false;
  void ProcessEvents() override {
    ScriptedUi::ProcessEvents();
    if (std::this_thread::get_id() != windowThread) otherThread = true;
    // The equality makes Cancel come once, at the twentieth round of events, when the window has
    // shown that it keeps being served during the job.
    if (eventPumps == 20 && status) status->Cancel();
  }
};

TEST(SiteUpdate, AJobOnAWorkerKeepsTheWindowResponsiveAndCanBeCancelled) {
  // The server stops answering at the first STOR, so the upload is still pending when the Cancel
  // arrives.
  FtpServer server({"--stall", "STOR"});
  fs::create_directories(server.Home("www"));
  CancellingUi ui;
  SiteDocument doc(ui);
  TStatus status(doc.ImagesToDelete);
  SiteUpdate update(doc, status);
  ui.status = &status;
  doc.SetText(Field::FtpHost, "127.0.0.1");
  doc.SetText(Field::FtpPort, std::to_string(server.Port()));
  doc.SetText(Field::UserName, corvane::test::kFtpUser);
  doc.SetText(Field::PassWord, corvane::test::kFtpPassword);
  doc.SetText(Field::HTMFileName, "news.htm");
  doc.SetText(Field::BaseDir, "www");
  doc.ImagesToDelete.push_back("images/old.jpg");
  update.useWorkerThread = true;
  EXPECT_FALSE(update.UpdateSiteExecute());
  // Cancel is pressed at the twentieth round, so fewer rounds would mean that the run ended for
  // another reason.
  EXPECT_GE(ui.eventPumps, 20);
  EXPECT_FALSE(ui.otherThread);  // events only on the window's thread
  // A Cancel is the person's own choice: no error box, and the log says what happened.
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_EQ(status.Window().Log().back(), "Cancelled by the user.");
  // The picture was still waiting to be deleted when the run was cancelled, so it has to stay
  // listed for the next one.
  EXPECT_EQ(doc.ImagesToDelete, TFilesArray{"images/old.jpg"});
  EXPECT_FALSE(status.Busy());
}

}  // namespace
}  // namespace corvane
