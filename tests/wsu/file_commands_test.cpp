// The document commands: open, save with its .bak copy, save as, new, the close query, the
// editor password and the automatic synchronisation; and the safe save under failures.
#include "wsu/file_commands.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "core/messages.h"
#include "core/program.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"
#include "wsu/wsu_file.h"

namespace corvane {
namespace {

using test::ReadFileBytes;
using test::ScriptedUi;
using test::TempDir;
using test::WriteFileBytes;
namespace fs = std::filesystem;

// Writes a document file; `fill` shapes the document first.
void WriteDocument(const std::string& path, const std::function<void(SiteDocument&)>& fill) {
  SilentUserInterface ui;
  SiteDocument doc(ui);
  // Emptied before fill runs, so the file holds the defaults of a new document except for what
  // fill sets.
  doc.ClearAll(Sender::NewCommand);
  fill(doc);
  // Written directly and not through FileCommands, so no .bak copy appears and no open window
  // learns of it. Tests also use this to play another program that saves over an open document.
  WriteFileBytes(path, MakeFile(doc));
}

// Reads the file into a document of its own, so the answer comes from the disk and not from the
// state of the document under test.
Bytes FtpHostIn(const std::string& path) {
  SilentUserInterface ui;
  SiteDocument doc(ui);
  ParseFile(doc, ReadFileBytes(path));
  return doc.Text(Field::FtpHost);
}

// Returns every name in the folder, sorted by the set, so that comparing it with an exact list
// also exposes a stray temporary file.
std::set<std::string> FilesIn(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.insert(entry.path().filename().string());
  return names;
}

class Commands : public testing::Test {
 protected:
  // The program folder is pointed at the temporary one because an open from the panel gives only a
  // bare name, which is looked up there. The site update and the retrieval are replaced by
  // recorders, so no test reaches a server.
  Commands() {
    SetProgramDir(dir.Path().string());
    commands.runSiteUpdate = [this] { ++siteUpdates; };
    commands.runAutoRetrieval = [this] {
      retrievals.push_back(doc.RememberedOpenPassword);
      // A copy made at the moment of the call: it shows what had already happened when the
      // retrieval started, which the final list could not.
      eventsAtRetrieval = events;
    };
  }
  std::string PathOf(const std::string& name) { return dir / name; }
  // A document file in ProgramDir.
  std::string Site(const std::string& name, const std::function<void(SiteDocument&)>& fill) {
    const std::string path = PathOf(name + ".wsu");
    WriteDocument(path, fill);
    return path;
  }

  // The order of these members matters: doc is built from ui and commands from doc, so each must
  // be declared after what it uses. They are destroyed in the reverse order.
  TempDir dir;
  ScriptedUi ui;
  SiteDocument doc{ui};
  FileCommands commands{doc};
  int siteUpdates = 0;
  std::vector<Bytes> retrievals;
  std::vector<std::string> events;
  std::vector<std::string> eventsAtRetrieval;
};

TEST_F(Commands, OpenFromThePanelSetsPathCaptionAndUnchangedState) {
  Site("x", [](SiteDocument& d) {
    d.SetText(Field::FtpHost, "ftp.site");
    d.AddArticle();
  });
  ASSERT_TRUE(commands.OpenFileExecute(Sender::SelOk, "x"));
  EXPECT_EQ(doc.DocumentPath, PathOf("x.wsu"));
  EXPECT_EQ(commands.Caption(), " Corvane 1.10.6 - x");
  EXPECT_EQ(doc.Text(Field::FtpHost), "ftp.site");
  EXPECT_EQ(doc.ArticleCount(), 1);
  EXPECT_FALSE(doc.DocumentModified);
  EXPECT_TRUE(doc.NewsPageStale);
  EXPECT_TRUE(doc.BrowserNeedsStart);
  // Save is offered only when there is something to save, and a document just read has no changes.
  EXPECT_FALSE(commands.SaveFileUpdate());
  // Closing right after an open asks nothing.
  EXPECT_TRUE(commands.FormCloseQuery(Sender::CloseWindow));
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_TRUE(ui.errors.empty());
}

// The open document is the file as a document of its own reads it, taken over from the
// reading that showed the file whole: its views hear of every change, and the articles
// answer to the open document.
TEST_F(Commands, AnOpenedDocumentIsTheFileAsReadAndItsViewsHearOfIt) {
  const std::string path = Site("r", [](SiteDocument& d) {
    d.SetText(Field::FtpHost, "ftp.site");
    d.SetText(Field::ServerPort, "10123");
    d.SetInt(Field::SpinEdit1, 1);
    for (const char* heading : {"one", "two", "three"}) d.AddArticle().SetHeading(heading);
  });
  // The callbacks are set before the open, so they record what the open itself reports. That
  // matters because the file is first read apart from the open document, and the views must still
  // hear of the values when they are taken over.
  std::vector<Field> shown;
  std::vector<std::pair<Field, int>> ports;
  int listShown = 0;
  doc.onFieldChanged = [&](Field f) { shown.push_back(f); };
  doc.onPortChanged = [&](Field f, int port) { ports.emplace_back(f, port); };
  doc.onArticlesChanged = [&] { ++listShown; };
  ASSERT_TRUE(commands.OpenPath(Sender::OpenCommand, path));

  SilentUserInterface quiet;
  SiteDocument alone(quiet);
  ASSERT_TRUE(ParseFile(alone, ReadFileBytes(path)));
  // Compares the complete file image of the opened document with that of a separate reading, so a
  // field lost in the takeover is found without naming it here.
  EXPECT_EQ(MakeFile(doc), MakeFile(alone));
  EXPECT_EQ(doc.ActivePort(Field::ServerPort), 10123);
  EXPECT_NE(std::find(shown.begin(), shown.end(), Field::FtpHost), shown.end());
  EXPECT_NE(std::find(shown.begin(), shown.end(), Field::SpinEdit1), shown.end());
  EXPECT_NE(std::find(ports.begin(), ports.end(), std::pair{Field::ServerPort, 10123}),
            ports.end());
  // Only a minimum is required: how often the list is refreshed during an open is left free.
  EXPECT_GE(listShown, 1);
  ASSERT_EQ(doc.ArticleCount(), 3);
  EXPECT_EQ(doc.Article(2).Heading(), "three");
  EXPECT_FALSE(doc.DocumentModified);

  // Typing in an article changes the open document; its Delete asks through the open
  // document's prompts and takes it out of the open document's list.
  doc.Article(0).SetHeading("first");
  EXPECT_TRUE(doc.DocumentModified);
  ui.answers.push_back(Answer::Yes);
  // The middle one of three articles goes, so the article headed three moves from index 2 to index
  // 1. An article still tied to the document it was first read into would ask elsewhere and leave
  // this list at three.
  doc.Article(1).RequestDelete({});
  EXPECT_EQ(ui.asked.size(), 1u);
  ASSERT_EQ(doc.ArticleCount(), 2);
  EXPECT_EQ(doc.Article(1).Heading(), "three");
}

TEST_F(Commands, OpenFromTheDialog) {
  const std::string path = Site("news", [](SiteDocument& d) { d.SetText(Field::FtpHost, "h"); });
  ui.files = {path};
  ASSERT_TRUE(commands.OpenFileExecute(Sender::OpenCommand));
  EXPECT_EQ(doc.DocumentPath, path);
  EXPECT_EQ(commands.Caption(), " Corvane 1.10.6 - news");

  // A cancelled dialog changes nothing.
  doc.SetText(Field::FtpHost, "edited");
  // The one scripted file name was used up by the first open, so this dialog ends without a
  // choice.
  EXPECT_FALSE(commands.OpenFileExecute(Sender::OpenCommand));
  EXPECT_EQ(doc.Text(Field::FtpHost), "edited");
  EXPECT_EQ(doc.DocumentPath, path);
  EXPECT_TRUE(ui.asked.empty());
}

TEST_F(Commands, SavingKeepsOnePreviousVersionAsBak) {
  ASSERT_TRUE(commands.MakeNewExecute());
  EXPECT_FALSE(doc.SettingsLocked);
  const std::string path = PathOf("new.wsu");
  // A new document asks for a name and creates no .bak file.
  doc.SetText(Field::FtpHost, "first");
  EXPECT_TRUE(commands.SaveFileUpdate());
  ui.files = {path};
  ASSERT_TRUE(commands.SaveFileExecute());
  EXPECT_EQ(doc.DocumentPath, path);
  EXPECT_FALSE(doc.DocumentModified);
  EXPECT_FALSE(commands.SaveFileUpdate());
  // The exact listing shows that the first save made no .bak file, as there was no earlier version
  // to keep, and left no temporary file.
  EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"new.wsu"}));
  const Bytes first = ReadFileBytes(path);

  doc.SetText(Field::FtpHost, "second");
  ASSERT_TRUE(commands.SaveFileExecute());  // no dialog this time
  EXPECT_EQ(ReadFileBytes(path + ".bak"), first);
  EXPECT_EQ(FtpHostIn(path), "second");

  doc.SetText(Field::FtpHost, "third");
  ASSERT_TRUE(commands.SaveFileExecute());
  // The copy moves on by one version with each save: after saving first, second and third, the
  // file holds third, the .bak holds second, and first is gone.
  EXPECT_EQ(FtpHostIn(path + ".bak"), "second");
  EXPECT_EQ(FtpHostIn(path), "third");
  EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"new.wsu", "new.wsu.bak"}));
  EXPECT_TRUE(ui.asked.empty());
}

TEST_F(Commands, SaveAsksBeforeReplacingAFileChangedOnDiskSinceItWasRead) {
  const std::string path = Site("x", [](SiteDocument& d) { d.SetText(Field::FtpHost, "read"); });
  ASSERT_TRUE(commands.OpenFileExecute(Sender::SelOk, "x"));
  doc.SetText(Field::FtpHost, "ours");
  // Our own save leaves the file ours: the next save asks nothing.
  ASSERT_TRUE(commands.SaveFileExecute());
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_FALSE(commands.ChangedOnDisk());

  // Another window saves over it.
  WriteDocument(path, [](SiteDocument& d) { d.SetText(Field::FtpHost, "theirs"); });
  // WriteDocument went past the commands, so the file no longer matches what this window last read
  // or wrote. The save above did not count as such a change, because the window remembers the
  // result of its own saves.
  EXPECT_TRUE(commands.ChangedOnDisk());
  doc.SetText(Field::FtpHost, "ours again");
  ui.answers = {Answer::No};
  // No stops the save before anything is written: the other window's text stays on disk and the
  // document still counts as modified, so the work here can be saved elsewhere.
  EXPECT_FALSE(commands.SaveFileExecute());
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].text, Msg(MsgChangedOnDisk));
  EXPECT_EQ(FtpHostIn(path), "theirs");
  EXPECT_TRUE(doc.DocumentModified);
  // The close question's Yes saves nothing either then, and the window stays.
  ui.answers = {Answer::Yes, Answer::No};
  // Two questions are answered here, Yes to saving the changes and then No to replacing the
  // changed file. The refused save has to stop the closing as well, or the edits would be lost.
  EXPECT_FALSE(commands.FormCloseQuery(Sender::CloseWindow));
  EXPECT_EQ(FtpHostIn(path), "theirs");

  ui.answers = {Answer::Yes};
  EXPECT_TRUE(commands.SaveFileExecute());
  EXPECT_EQ(FtpHostIn(path), "ours again");
  // The version written by the other window is not lost by the Yes: it becomes the .bak copy.
  EXPECT_EQ(FtpHostIn(path + ".bak"), "theirs");
  EXPECT_FALSE(commands.ChangedOnDisk());
  EXPECT_EQ(ui.unscripted, 0);
}

TEST_F(Commands, SaveAsOntoAnExistingFileReplacesItWithoutAQuestion) {
  const std::string path = PathOf("other.wsu");
  WriteFileBytes(path, "the old file");
  doc.SetText(Field::FtpHost, "mine");
  ui.files = {path};
  ASSERT_TRUE(commands.SaveAsExecute());
  EXPECT_EQ(FtpHostIn(path), "mine");
  // The old content is no document at all, yet it is kept byte for byte: the backup does not
  // depend on being able to parse the file.
  EXPECT_EQ(ReadFileBytes(path + ".bak"), "the old file");
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_EQ(commands.Caption(), " Corvane 1.10.6");  // Save As leaves the caption
}

TEST_F(Commands, DontSaveNowDisablesSaveAndYesRunsTheSiteUpdate) {
  const std::string path = Site("s", [](SiteDocument&) {});
  ASSERT_TRUE(commands.OpenFileExecute(Sender::SelOk, "s"));
  const Bytes onDisk = ReadFileBytes(path);
  doc.SetFlag(Field::DontSaveNow, true);
  EXPECT_TRUE(doc.DocumentModified);
  // The document is modified, but this flag alone keeps Save unavailable. The same flag turns the
  // Yes of the close question from a local save into the site update.
  EXPECT_FALSE(commands.SaveFileUpdate());

  ui.answers = {Answer::Yes};
  EXPECT_TRUE(commands.FormCloseQuery(Sender::CloseWindow));
  EXPECT_EQ(siteUpdates, 1);
  EXPECT_EQ(ReadFileBytes(path), onDisk);  // nothing saved locally
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_EQ(ui.asked[0].text, "Save or upload changes before proceeding?");
  EXPECT_EQ(ui.asked[0].buttons, Buttons::YesNoCancel);

  // Save As still works.
  ui.files = {PathOf("copy.wsu")};
  EXPECT_TRUE(commands.SaveAsExecute());
  EXPECT_TRUE(fs::exists(PathOf("copy.wsu")));
}

TEST_F(Commands, YesDuringARetrievalRunsTheSiteUpdate) {
  Site("s", [](SiteDocument&) {});
  ASSERT_TRUE(commands.OpenFileExecute(Sender::SelOk, "s"));
  doc.SetText(Field::FtpHost, "changed");
  doc.RetrievalRunning = true;
  ui.answers = {Answer::Yes};
  // The call goes to the document, yet the question and the site update come from the commands:
  // creating a FileCommands ties it to its document, so emptying the document passes through the
  // close query. During a retrieval, Yes means the site update here too.
  EXPECT_TRUE(doc.ClearAll(Sender::AutoRetrieval));
  EXPECT_EQ(siteUpdates, 1);
}

TEST_F(Commands, TheCloseQueryAnswers) {
  const struct {
    const char* name;
    Answer answer;
    bool proceeds;
    bool saved;
  } cases[] = {
      {"yes saves", Answer::Yes, true, true},
      {"no drops", Answer::No, true, false},
      {"cancel keeps", Answer::Cancel, false, false},
  };
  for (const auto& c : cases) {
    ScriptedUi localUi;
    SiteDocument d(localUi);
    FileCommands cmd(d);
    const std::string path = Site(c.name, [](SiteDocument&) {});
    ASSERT_TRUE(cmd.OpenFileExecute(Sender::SelOk, c.name));
    d.SetText(Field::FtpHost, "edited");
    localUi.answers = {c.answer};
    EXPECT_EQ(cmd.FormCloseQuery(Sender::CloseWindow), c.proceeds) << c.name;
    // The file held no such host before, so finding it there tells a save from a dropped or
    // cancelled one.
    EXPECT_EQ(FtpHostIn(path) == "edited", c.saved) << c.name;
    // Going ahead empties the document and with it the path; only Cancel leaves the path in place.
    EXPECT_EQ(d.DocumentPath.empty(), c.proceeds) << c.name;
    // The browser is stopped whatever the answer is, even when Cancel keeps the window open.
    EXPECT_EQ(localUi.browserStops > 0, true) << c.name;
  }
}

TEST_F(Commands, CancelDuringOpenKeepsTheOldDocument) {
  const std::string a = Site("a", [](SiteDocument& d) { d.SetText(Field::FtpHost, "a"); });
  const std::string b = Site("b", [](SiteDocument& d) { d.SetText(Field::FtpHost, "b"); });
  ASSERT_TRUE(commands.OpenFileExecute(Sender::SelOk, "a"));
  doc.AddArticle().SetHeading("unsaved");
  // The dialog supplies the new file first and the question about the unsaved article comes after
  // it, so Cancel has to undo the choice already made in the dialog.
  ui.files = {b};
  ui.answers = {Answer::Cancel};
  EXPECT_FALSE(commands.OpenFileExecute(Sender::OpenCommand));
  EXPECT_EQ(doc.DocumentPath, a);
  EXPECT_EQ(doc.Text(Field::FtpHost), "a");
  EXPECT_EQ(doc.ArticleCount(), 1);
  EXPECT_TRUE(doc.DocumentModified);
  // Cancel in New keeps it too, and the lock with it.
  ui.answers = {Answer::Cancel};
  EXPECT_FALSE(commands.MakeNewExecute());
  EXPECT_EQ(doc.ArticleCount(), 1);
  // A new document unlocks the settings, as the save test shows, so a lock still in place proves
  // that the cancelled command stopped before changing anything.
  EXPECT_TRUE(doc.SettingsLocked);
}

TEST_F(Commands, ANewDocumentWithChangesIsAskedAbout) {
  const struct {
    const char* name;
    Answer answer;
    bool nameChosen;  // in the Save As dialog that Yes opens
    bool proceeds;
  } cases[] = {
      {"yes, saved as", Answer::Yes, true, true},
      {"yes, Save As cancelled", Answer::Yes, false, false},
      {"no drops the work", Answer::No, false, true},
      {"cancel keeps it", Answer::Cancel, false, false},
  };
  // The close query of closing the window, and of New and Open, which it stops with it.
  const std::string other =
      Site("other", [](SiteDocument& d) { d.SetText(Field::FtpHost, "other"); });
  // Each of the three ways into the close query runs with each of the four answers, twelve rounds
  // in all, because they have to treat the unsaved work alike.
  const struct {
    const char* name;
    std::function<bool(FileCommands&, ScriptedUi&)> run;
  } callers[] = {
      {"close", [](FileCommands& c, ScriptedUi&) { return c.FormCloseQuery(Sender::CloseWindow); }},
      {"new", [](FileCommands& c, ScriptedUi&) { return c.MakeNewExecute(); }},
      {"open",
       [&](FileCommands& c, ScriptedUi& u) {
         // Put in front because Open shows its own dialog first. With Yes the queue then holds the
         // file to open followed by the Save As name, and the other way round the work would be
         // saved over the wrong file.
         u.files.push_front(other);
         return c.OpenFileExecute(Sender::OpenCommand);
       }},
  };
  for (const auto& caller : callers) {
    for (const auto& c : cases) {
      const std::string where = std::string(caller.name) + ": " + c.name;
      ScriptedUi localUi;
      SiteDocument d(localUi);
      FileCommands cmd(d);
      ASSERT_TRUE(cmd.MakeNewExecute());
      d.AddArticle().SetHeading("work of an hour");
      // Caller and case are both part of the name, since all rounds share one folder and a file
      // left by an earlier round would otherwise look like a save by this one.
      const std::string saveAs = PathOf(std::string("saved ") + caller.name + c.name + ".wsu");
      localUi.answers = {c.answer};
      if (c.answer == Answer::Yes)
        localUi.files = {c.nameChosen ? std::optional(saveAs) : std::nullopt};
      EXPECT_EQ(caller.run(cmd, localUi), c.proceeds) << where;
      ASSERT_EQ(localUi.asked.size(), 1u) << where;
      EXPECT_EQ(localUi.asked[0].text, "Save or upload changes before proceeding?") << where;
      EXPECT_EQ(localUi.asked[0].buttons, Buttons::YesNoCancel) << where;
      EXPECT_EQ(fs::exists(saveAs), c.nameChosen) << where;
      if (c.nameChosen) {
        SilentUserInterface silent;
        SiteDocument saved(silent);
        // Read back from the disk, because the document itself has been emptied or replaced by now
        // if the command went ahead.
        ParseFile(saved, ReadFileBytes(saveAs));
        ASSERT_EQ(saved.ArticleCount(), 1) << where;
        EXPECT_EQ(saved.Article(0).Heading(), "work of an hour") << where;
      }
      if (!c.proceeds) {
        ASSERT_EQ(d.ArticleCount(), 1) << where;
        EXPECT_EQ(d.Article(0).Heading(), "work of an hour") << where;
        EXPECT_TRUE(d.DocumentModified) << where;
        // The path is still empty, so a later Save asks for a name again.
        EXPECT_EQ(d.DocumentPath, "") << where;
      }
      EXPECT_TRUE(localUi.errors.empty()) << where;
      EXPECT_EQ(localUi.unscripted, 0) << where;
    }
  }
}

TEST_F(Commands, AnUntouchedNewDocumentClosesWithoutAQuestion) {
  Site("x", [](SiteDocument& d) { d.SetText(Field::FtpHost, "x"); });
  ASSERT_TRUE(commands.OpenFileExecute(Sender::SelOk, "x"));
  ASSERT_TRUE(commands.MakeNewExecute());  // emptying the fields is no work of the person's
  // A document was opened first, so New really had fields to empty. Doing that changes their
  // values and must still leave the document unmodified.
  EXPECT_FALSE(doc.DocumentModified);
  EXPECT_TRUE(commands.FormCloseQuery(Sender::CloseWindow));
  EXPECT_TRUE(ui.asked.empty());
}

TEST_F(Commands, TheRetrievalCommandReplacesWithoutAsking) {
  Site("x", [](SiteDocument&) {});
  ASSERT_TRUE(commands.OpenFileExecute(Sender::SelOk, "x"));
  doc.AddArticle();
  // The article just added is an unsaved change that would bring up the question for another
  // sender; this one empties the document straight away.
  EXPECT_TRUE(doc.ClearAll(Sender::RetBack));
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_EQ(doc.ArticleCount(), 0);
}

TEST_F(Commands, AutomaticSynchronisationConditions) {
  const struct {
    const char* name;
    bool autoSync, autoRom, readOnly, retrievalRunning;
    KeyState keys;
    bool synchronises;
  } cases[] = {
      {"plain", true, false, false, false, {}, true},
      {"off", false, false, false, false, {}, false},
      {"shift held", true, false, false, false, {true, false}, false},
      {"ctrl held", true, false, false, false, {false, true}, false},
      {"AutoROM on a disk", true, true, false, false, {}, false},
      {"AutoROM on a CD", true, true, true, false, {}, true},
      {"retrieval running", true, false, false, true, {}, false},
  };
  // Taken together, the rows say that the retrieval runs when AutoSync is on, neither key is held
  // and no retrieval is running; with AutoROM also on, it needs a read-only device as well.
  for (const auto& c : cases) {
    ScriptedUi localUi;
    SiteDocument d(localUi);
    FileCommands cmd(d);
    int runs = 0;
    cmd.runAutoRetrieval = [&] { ++runs; };
    cmd.ReadOnlyDevice = c.readOnly;
    localUi.keys = c.keys;
    Site("sync", [&](SiteDocument& s) {
      s.SetFlag(Field::AutoSync, c.autoSync);
      s.SetFlag(Field::AutoROM, c.autoRom);
    });
    // Set before the open, because the decision to synchronise is taken while the document is
    // being opened.
    d.RetrievalRunning = c.retrievalRunning;
    ASSERT_TRUE(cmd.OpenFileExecute(Sender::SelOk, "sync")) << c.name;
    EXPECT_EQ(runs, c.synchronises ? 1 : 0) << c.name;
  }
}

TEST_F(Commands, EditorPasswordComesBeforeTheRetrieval) {
  Site("pw", [](SiteDocument& d) {
    d.SetText(Field::EditorPassword, "secret");
    d.SetFlag(Field::AutoSync, true);
  });
  // No prompt available: the document stays locked and nothing is retrieved.
  ASSERT_TRUE(commands.OpenFileExecute(Sender::SelOk, "pw"));
  // Without a prompt callback the open still succeeds, but the lock remains, and the retrieval is
  // held back although AutoSync is on.
  EXPECT_TRUE(doc.EditorLocked);
  EXPECT_TRUE(retrievals.empty());

  // The password given: unlocked, then the retrieval with the remembered password.
  commands.askEditorPassword = [this] {
    events.push_back("prompt");
    // Checked from inside the prompt: while the person is being asked, the document must already
    // be locked and the retrieval not yet started.
    EXPECT_TRUE(doc.EditorLocked);
    EXPECT_TRUE(retrievals.empty());
    return true;
  };
  ASSERT_TRUE(commands.OpenFileExecute(Sender::SelOk, "pw"));
  EXPECT_FALSE(doc.EditorLocked);
  // The callback returns only true or false, so the remembered password has to come from the
  // document just opened. The recorder took it at the moment of the call, which shows that it was
  // set before the retrieval began.
  EXPECT_EQ(retrievals, std::vector<Bytes>{"secret"});
  EXPECT_EQ(eventsAtRetrieval, std::vector<std::string>{"prompt"});

  // Cancelled: the document is emptied and nothing is retrieved.
  retrievals.clear();
  commands.askEditorPassword = [] { return false; };
  // The file itself was read without an error, but a refused password makes the open fail and
  // empties the document, so that none of its contents stay on view.
  EXPECT_FALSE(commands.OpenFileExecute(Sender::SelOk, "pw"));
  EXPECT_FALSE(doc.EditorLocked);
  EXPECT_EQ(doc.Text(Field::EditorPassword), "");
  EXPECT_FALSE(doc.Flag(Field::AutoSync));
  EXPECT_TRUE(retrievals.empty());
}

TEST_F(Commands, RememberedOpenPasswordIsEmptiedByEveryOpen) {
  Site("plain", [](SiteDocument&) {});
  doc.RememberedOpenPassword = "old";
  ASSERT_TRUE(commands.OpenFileExecute(Sender::SelOk, "plain"));
  // Otherwise the password of an earlier document would go along with a later one that has none.
  EXPECT_EQ(doc.RememberedOpenPassword, "");
}

// ---- Files that cannot be read whole -------------------------------------------------------

TEST_F(Commands, AMissingFileIsReported) {
  EXPECT_FALSE(commands.OpenFileExecute(Sender::SelOk, "missing"));
  ASSERT_EQ(ui.errors.size(), 1u);
  EXPECT_EQ(ui.errors[0].first, "Cannot open file " + PathOf("missing.wsu"));
  // Only checked for not being empty, since the wording of the reason belongs to the operating
  // system.
  EXPECT_FALSE(ui.errors[0].second.empty());
  EXPECT_EQ(doc.DocumentPath, "");
  EXPECT_EQ(commands.Caption(), " Corvane 1.10.6");
}

// A file that does not read whole is refused before anything happens to the open document:
// no question about its changes, and it stays exactly as it was.
TEST_F(Commands, AFileThatDoesNotReadWholeLeavesTheOpenDocumentAsItWas) {
  // Builds a file with a chosen version in front and scrambles the whole with the program's own
  // key, so it decodes properly and is refused for what it says, not as noise.
  const auto scrambled = [](std::int32_t version, BytesView rest) {
    Bytes file;
    WriteInt(version, file);
    file += rest;
    ScrambleStream(FileKey, file);
    return file;
  };
  const std::string whole = Site("whole", [](SiteDocument& d) {
    d.SetText(Field::FtpHost, "host");
    d.SetText(Field::EditorPassword, "pw");
    d.SetText(Field::CTextEdit, "about text that the cut falls into");
    d.AddArticle().SetHeading("one");
  });
  const Bytes wholeFile = ReadFileBytes(whole);
  // The offsets count bytes of the decoded file. In the negative count, 4 bytes of version and 81
  // zero bytes come first, so the count starts at offset 85, and its four FF bytes read as -1. The
  // two cut files lose 10 and 40 bytes at their end, so the reader runs out at different places.
  const struct {
    const char* name;
    Bytes content;
    const char* reason;  // the second line of the message
    const char* detail;  // how the detail begins
  } cases[] = {
      {"notes.txt", "Shopping list: bread, milk, a new printer cartridge.\n",
       "It is not a Web Site Update document, or it is damaged.", ""},
      {"empty.wsu", "", "It is not a Web Site Update document, or it is damaged.",
       "Stream read error: offset 0"},
      {"cut.wsu", wholeFile.substr(0, wholeFile.size() - 10),
       "It is not a Web Site Update document, or it is damaged.", "Stream read error: offset "},
      {"cut in the about block.wsu", wholeFile.substr(0, wholeFile.size() - 40),
       "It is not a Web Site Update document, or it is damaged.", "Stream read error: offset "},
      {"negative count.wsu", scrambled(1, Bytes(81, '\0') + Bytes("\xFF\xFF\xFF\xFF", 4)),
       "It is not a Web Site Update document, or it is damaged.",
       "Stream read error: offset 85: negative article count -1"},
      {"future.wsu", scrambled(13, "future content"), "This file version is not supported.",
       "file version 13"},
  };
  const std::string mine = Site("mine", [](SiteDocument& d) { d.SetText(Field::FtpHost, "mine"); });
  for (const auto& c : cases) {
    for (const Sender sender : {Sender::OpenCommand, Sender::SelOk}) {
      const std::string where =
          std::string(c.name) + (sender == Sender::SelOk ? " from the panel" : "");
      ScriptedUi localUi;
      SiteDocument d(localUi);
      FileCommands cmd(d);
      bool prompted = false;
      cmd.askEditorPassword = [&] { return prompted = true; };
      ASSERT_TRUE(cmd.OpenFileExecute(Sender::SelOk, "mine")) << where;
      d.AddArticle().SetHeading("unsaved work");
      d.SetText(Field::Htm1, "<html>");
      // Taken after the edits, so the comparison below covers the unsaved work as well as what
      // came from the file.
      const Bytes before = MakeFile(d);
      const std::string caption = cmd.Caption();
      const std::string path = PathOf(c.name);
      WriteFileBytes(path, c.content);
      // The panel lists names without ".wsu"; the text file is chosen in the dialog only.
      const std::string stem = fs::path(c.name).stem().string();
      if (sender == Sender::SelOk && fs::path(c.name).extension() != ".wsu") continue;
      if (sender == Sender::OpenCommand) localUi.files = {path};
      EXPECT_FALSE(cmd.OpenFileExecute(sender, stem)) << where;

      EXPECT_TRUE(localUi.asked.empty()) << where;  // not even the save question
      ASSERT_EQ(localUi.errors.size(), 1u) << where;
      EXPECT_EQ(localUi.errors[0].first, "Cannot open file " + path + "\r\n" + c.reason) << where;
      // A test for the beginning only: rfind from position 0 finds the text there or not at all.
      // An empty detail accepts whatever the message says.
      EXPECT_EQ(localUi.errors[0].second.rfind(c.detail, 0), 0u)
          << where << ": " << localUi.errors[0].second;
      EXPECT_FALSE(prompted) << where;
      EXPECT_EQ(MakeFile(d), before) << where;
      EXPECT_EQ(d.ArticleCount(), 1) << where;
      EXPECT_EQ(d.Text(Field::FtpHost), "mine") << where;
      EXPECT_EQ(d.DocumentPath, mine) << where;
      EXPECT_TRUE(d.DocumentModified) << where;
      // The cut files come from a document with an editor password, so a lock here would mean that
      // part of a refused file had reached the open document.
      EXPECT_FALSE(d.EditorLocked) << where;
      EXPECT_EQ(cmd.Caption(), caption) << where;
      EXPECT_EQ(ReadFileBytes(path), c.content) << where;  // the refused file is not touched
      fs::remove(path);
    }
  }
}

TEST_F(Commands, AFileThatCannotBeReadLeavesTheOpenDocumentAsItWas) {
  const std::string mine = Site("mine", [](SiteDocument& d) { d.SetText(Field::FtpHost, "mine"); });
  ASSERT_TRUE(commands.OpenFileExecute(Sender::SelOk, "mine"));
  doc.AddArticle();
  EXPECT_FALSE(commands.OpenFileExecute(Sender::SelOk, "missing"));
  ASSERT_EQ(ui.errors.size(), 1u);
  EXPECT_EQ(ui.errors[0].first, "Cannot open file " + PathOf("missing.wsu"));
  EXPECT_FALSE(ui.errors[0].second.empty());
  // The file is tried before the unsaved article is asked about; in the other order the person
  // could drop the work and then get no document in exchange.
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_EQ(doc.DocumentPath, mine);
  EXPECT_EQ(doc.ArticleCount(), 1);
  EXPECT_TRUE(doc.DocumentModified);
}

// ---- The safe save -------------------------------------------------------------------------

// The real file system, with one chosen step failing (1 = the first step of the save).
class FailingOps : public FileOps {
 public:
  // Compared with a counter that is raised first, so steps count from 1 and the initial 0 lets
  // them all succeed.
  int failAt = 0;
  int steps = 0;
  bool noLinks = false;  // a file system without hard links
  std::vector<std::string> log;

  // Each operation passes through here once, is logged and counted, and fails only at the chosen
  // number. Later steps work again, so the save can still tidy up after the failure. log[failAt -
  // 1] is the name of the step that failed.
  std::error_code Fail(const char* name) {
    log.push_back(name);
    return ++steps == failAt ? std::make_error_code(std::errc::io_error) : std::error_code{};
  }
  std::error_code ReadAll(const std::string& p, Bytes& d) override {
    if (auto ec = Fail("read")) return ec;
    return FileOps::ReadAll(p, d);
  }
  std::error_code CreateTemp(const std::string& t, std::string& p, int& fd) override {
    if (auto ec = Fail("create")) return ec;
    return FileOps::CreateTemp(t, p, fd);
  }
  std::error_code Write(int fd, BytesView data) override {
    if (auto ec = Fail("write")) {
      // Half of the data really reaches the file, as on a disk that fills up, so a save that went
      // on regardless would leave a truncated document.
      FileOps::Write(fd, data.substr(0, data.size() / 2));  // half written, then the failure
      return ec;
    }
    return FileOps::Write(fd, data);
  }
  std::error_code Sync(int fd) override {
    if (auto ec = Fail("sync")) return ec;
    return FileOps::Sync(fd);
  }
  std::error_code Close(int fd) override {
    // The descriptor is really closed before the failure is reported, so the injected error leaks
    // none over the many rounds.
    const auto closed = FileOps::Close(fd);
    if (auto ec = Fail("close")) return ec;
    return closed;
  }
  std::error_code Remove(const std::string& p) override {
    if (auto ec = Fail("remove")) return ec;
    return FileOps::Remove(p);
  }
  std::error_code Link(const std::string& f, const std::string& t) override {
    // Counted even if links are unavailable: the refused attempt is itself a step, and the save
    // then has to make the .bak copy by another route.
    if (auto ec = Fail("link")) return ec;
    if (noLinks) return std::make_error_code(std::errc::operation_not_permitted);
    return FileOps::Link(f, t);
  }
  std::error_code Rename(const std::string& f, const std::string& t) override {
    if (auto ec = Fail("rename")) return ec;
    return FileOps::Rename(f, t);
  }
  std::error_code SyncDir(const std::string& d) override {
    if (auto ec = Fail("syncdir")) return ec;
    return FileOps::SyncDir(d);
  }
};

TEST(SafeSave, EveryFailingStepLeavesTheOldOrTheNewVersionWhole) {
  for (bool noLinks : {false, true}) {
    // How many steps a save over an existing file takes.
    int total = 0;
    {
      TempDir dir;
      WriteFileBytes(dir / "news.wsu", "old");
      FailingOps ops;
      ops.noLinks = noLinks;
      SaveFileSafely(ops, dir / "news.wsu", "new");
      total = ops.steps;
      EXPECT_EQ(ReadFileBytes(dir / "news.wsu.bak"), "old");
    }
    // Guards the loop: with a count of zero it would not run at all and the test would pass
    // without checking anything. Without hard links the copy for .bak takes additional steps,
    // hence the higher minimum.
    ASSERT_GE(total, noLinks ? 10 : 5);
    for (int failAt = 1; failAt <= total; ++failAt) {
      TempDir dir;
      const std::string path = dir / "news.wsu";
      WriteFileBytes(path, "old version");
      WriteFileBytes(path + ".bak", "older version");
      // Shared, because the commands use the object while the test goes on reading its log after
      // the save.
      auto ops = std::make_shared<FailingOps>();
      ops->failAt = failAt;
      ops->noLinks = noLinks;
      ScriptedUi ui;
      SiteDocument doc(ui);
      FileCommands commands(doc, ops);
      // The path is assigned instead of opening the file, since the short text on disk is not a
      // document and could not be read as one.
      doc.DocumentPath = path;
      doc.SetText(Field::FtpHost, "new version");
      const Bytes expected = MakeFile(doc);
      const bool saved = commands.SaveFileExecute();
      const std::string where = (noLinks ? "without links, " : "") + ops->log[failAt - 1] +
                                " (step " + std::to_string(failAt) + ")";

      // No temporary file is left behind, and the document is never only a .bak copy.
      const auto files = FilesIn(dir.Path());
      // A failure may cost the .bak copy but not the document, and no other name may remain,
      // whichever step failed.
      EXPECT_TRUE(files == std::set<std::string>({"news.wsu", "news.wsu.bak"}) ||
                  files == std::set<std::string>({"news.wsu"}))
          << where;
      const Bytes now = ReadFileBytes(path);
      // Either result is allowed, but it must agree with the disk: reported as saved, the new
      // version is complete and no error was shown; reported as failed, the old one is untouched
      // and the document stays modified.
      if (saved) {
        EXPECT_EQ(now, expected) << where;
        EXPECT_FALSE(doc.DocumentModified) << where;
        EXPECT_TRUE(ui.errors.empty()) << where;
      } else {
        EXPECT_EQ(now, "old version") << where;
        EXPECT_TRUE(doc.DocumentModified) << where;
        ASSERT_EQ(ui.errors.size(), 1u) << where;
        EXPECT_EQ(ui.errors[0].first, "Cannot create file " + path) << where;
        // The person must see the cause that stopped the save, not some later error from tidying
        // up.
        EXPECT_NE(ui.errors[0].second.find(std::make_error_code(std::errc::io_error).message()),
                  std::string::npos)
            << where;
      }
      if (files.count("news.wsu.bak")) {
        const Bytes bak = ReadFileBytes(path + ".bak");
        EXPECT_TRUE(bak == "old version" || bak == "older version") << where << ": " << bak;
      }
    }
  }
}

// The real file system, checking before every step that the document and its .bak copy both
// exist whole (each one the old or the new version), and able to end the process at a chosen
// step as "kill -9" would.
class WatchingOps : public FileOps {
 public:
  // This and wholeVersions have to be set before the save starts, because the first step already
  // checks both files against them.
  std::string path;
  std::set<Bytes> wholeVersions;
  int dieAt = 0;  // 1 = before the first step
  int steps = 0;
  std::vector<std::string> broken;

  // The process ends before the check and before the operation, so dieAt 3 means that two steps
  // were completed. _exit runs no destructors or exit handlers, which leaves the folder as a
  // killed process would; 137 is 128 + 9, the status a shell shows for signal 9.
  void Step(const char* name) {
    ++steps;
    if (steps == dieAt) ::_exit(137);
    for (const std::string& p : {path, path + ".bak"}) {
      Bytes data;
      // Calls the base class by name, so the check is neither counted as a step nor watched in its
      // turn. A read error and unknown content both count as broken.
      if (FileOps::ReadAll(p, data) || !wholeVersions.count(data))
        broken.push_back(std::string("before ") + name + ": " + p + " is missing or not whole");
    }
  }
  std::error_code ReadAll(const std::string& p, Bytes& d) override {
    Step("read");
    return FileOps::ReadAll(p, d);
  }
  std::error_code CreateTemp(const std::string& t, std::string& p, int& fd) override {
    Step("create");
    return FileOps::CreateTemp(t, p, fd);
  }
  std::error_code Write(int fd, BytesView data) override {
    Step("write");
    return FileOps::Write(fd, data);
  }
  std::error_code Sync(int fd) override {
    Step("sync");
    return FileOps::Sync(fd);
  }
  std::error_code Close(int fd) override {
    Step("close");
    return FileOps::Close(fd);
  }
  std::error_code Remove(const std::string& p) override {
    Step("remove");
    return FileOps::Remove(p);
  }
  std::error_code Link(const std::string& f, const std::string& t) override {
    Step("link");
    return noLinks ? std::make_error_code(std::errc::operation_not_permitted) : FileOps::Link(f, t);
  }
  std::error_code Rename(const std::string& f, const std::string& t) override {
    Step("rename");
    return FileOps::Rename(f, t);
  }
  std::error_code SyncDir(const std::string& d) override {
    Step("syncdir");
    return FileOps::SyncDir(d);
  }
  bool noLinks = false;
};

TEST(SafeSave, TheDocumentAndItsBakExistWholeAtEveryStep) {
  for (bool noLinks : {false, true}) {
    TempDir dir;
    WatchingOps ops;
    ops.noLinks = noLinks;
    ops.path = dir / "news.wsu";
    WriteFileBytes(ops.path, "old version");
    WriteFileBytes(ops.path + ".bak", "older version");
    // Any of the three texts is accepted in either file during the save; which one belongs where
    // is settled by the checks after it.
    ops.wholeVersions = {"older version", "old version", "new version"};
    SaveFileSafely(ops, ops.path, "new version");
    // Compared with an empty list instead of calling empty(), so that a failure prints the steps
    // and files concerned.
    EXPECT_EQ(ops.broken, std::vector<std::string>{}) << (noLinks ? "without links" : "");
    EXPECT_EQ(ReadFileBytes(ops.path), "new version");
    EXPECT_EQ(ReadFileBytes(ops.path + ".bak"), "old version");
    EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{"news.wsu", "news.wsu.bak"}));
  }
}

// A save killed at any step leaves both files whole; the next save of that document removes
// what the killed one left, and nothing else.
TEST(SafeSave, TheNextSaveRemovesWhatAKilledSaveLeft) {
  for (bool noLinks : {false, true}) {
    int total = 0;
    {
      TempDir dir;
      WatchingOps ops;
      ops.noLinks = noLinks;
      ops.path = dir / "news.wsu";
      WriteFileBytes(ops.path, "old version");
      WriteFileBytes(ops.path + ".bak", "older version");
      ops.wholeVersions = {"older version", "old version", "new version"};
      SaveFileSafely(ops, ops.path, "new version");
      // Counted from the same two starting files as the killed runs below, so each number up to
      // this total should be reached there.
      total = ops.steps;
    }
    for (int dieAt = 1; dieAt <= total; ++dieAt) {
      TempDir dir;
      const std::string path = dir / "news.wsu";
      WriteFileBytes(path, "old version");
      WriteFileBytes(path + ".bak", "older version");
      // Names that are not a killed save's: another process's that still runs (process 1),
      // and files of the person's own.
      const std::string alive = path + ".tmp-1-0";
      // These three files look like leftovers in different ways, by a process that exists, by a
      // similar name and by belonging to another document, and each must survive the next save's
      // removal of leftovers.
      WriteFileBytes(alive, "a save still running");
      WriteFileBytes(path + ".tmp-notes", "mine");
      WriteFileBytes(dir / "other.wsu.tmp-999999-0", "another document's");
      const std::string where = (noLinks ? "without links, " : "") +
                                std::string("killed at step ") + std::to_string(dieAt);

      // The save runs in a child so that ending the process in the middle of it does not end the
      // test.
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        WatchingOps ops;
        ops.noLinks = noLinks;
        ops.path = path;
        ops.dieAt = dieAt;
        ops.wholeVersions = {"older version", "old version", "new version"};
        SaveFileSafely(ops, path, "new version");
        ::_exit(0);
      }
      int status = 0;
      // Waiting also removes the child from the process table, so its id no longer belongs to a
      // process when the next save looks for leftovers.
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFEXITED(status)) << where;
      // A status of 0 would mean that the save finished before reaching the chosen step, and this
      // round would have tested nothing.
      ASSERT_EQ(WEXITSTATUS(status), 137) << where;
      const Bytes doc = ReadFileBytes(path), bak = ReadFileBytes(path + ".bak");
      EXPECT_TRUE(doc == "old version" || doc == "new version") << where << ": " << doc;
      EXPECT_TRUE(bak == "older version" || bak == "old version") << where << ": " << bak;

      FileOps ops;
      SaveFileSafely(ops, path, "newest version");
      EXPECT_EQ(ReadFileBytes(path), "newest version") << where;
      // The copy holds whatever the killed save left as the document: the old version if it died
      // before the replacement, the new version if it died after it.
      EXPECT_EQ(ReadFileBytes(path + ".bak"), doc) << where;
      EXPECT_EQ(FilesIn(dir.Path()),
                (std::set<std::string>{"news.wsu", "news.wsu.bak", "news.wsu.tmp-1-0",
                                       "news.wsu.tmp-notes", "other.wsu.tmp-999999-0"}))
          << where;
    }
  }
}

TEST(SafeSave, AFailedSaveInTheCloseQueryKeepsTheDocument) {
  TempDir dir;
  const std::string path = dir / "news.wsu";
  WriteFileBytes(path, "old version");
  auto ops = std::make_shared<FailingOps>();
  // Even the first step failing has to be enough: Yes was answered, but nothing was saved, so the
  // emptying must not go on.
  ops->failAt = 1;
  ScriptedUi ui;
  SiteDocument doc(ui);
  FileCommands commands(doc, ops);
  doc.DocumentPath = path;
  doc.AddArticle();
  ui.answers = {Answer::Yes};
  EXPECT_FALSE(doc.ClearAll(Sender::NewCommand));
  EXPECT_EQ(doc.ArticleCount(), 1);
  EXPECT_EQ(doc.DocumentPath, path);
  EXPECT_EQ(ui.errors.size(), 1u);
}

}  // namespace
}  // namespace corvane

namespace corvane {
namespace {

// The document's Undo list survives Save and is emptied by Open and New.
TEST_F(Commands, SaveKeepsTheUndoListOpenAndNewEmptyIt) {
  const std::string other = Site("other", [](SiteDocument& d) { d.AddArticle(); });
  ASSERT_TRUE(commands.MakeNewExecute());
  doc.AddArticle();
  doc.AddArticle();
  ASSERT_TRUE(doc.MoveUp(0));
  ui.files = {PathOf("news.wsu")};
  ASSERT_TRUE(commands.SaveFileExecute());
  ASSERT_FALSE(doc.DocumentModified);
  EXPECT_EQ(doc.UndoSteps().UndoName(), Msg(MsgStepMoveUp));
  // Taken back and done again, the saved state counts as unmodified again.
  ASSERT_TRUE(doc.Undo());
  // Modified means different from the saved state, not touched since: undoing the move leaves that
  // state and redoing it returns to it.
  EXPECT_TRUE(doc.DocumentModified);
  ASSERT_TRUE(doc.Redo());
  EXPECT_FALSE(doc.DocumentModified);

  // No answer is scripted, as the redo brought the document back to what was saved and so there is
  // nothing to ask about.
  ASSERT_TRUE(commands.OpenFileExecute(Sender::SelOk, "other"));
  EXPECT_FALSE(doc.UndoSteps().CanUndo());
  // Gives the list a step again, so that New has something to empty; right after the open it was
  // empty already.
  doc.AddArticle();
  ui.answers = {Answer::No};  // the changes are dropped
  ASSERT_TRUE(commands.MakeNewExecute());
  EXPECT_FALSE(doc.UndoSteps().CanUndo());
  EXPECT_FALSE(doc.UndoSteps().CanRedo());
}

}  // namespace
}  // namespace corvane
