// Localization: the walk that applies control entries, the action and message sections, the
// failures, and the source ↔ file conversion the command-line tool offers.
#include "app/localization.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "app/actions.h"
#include "core/errors.h"
#include "core/messages.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

using test::ScriptedUi;

// A file's content before scrambling, written item by item.
struct FileBuilder {
  Bytes data;
  FileBuilder& Int(std::int32_t v) {
    WriteInt(v, data);
    return *this;
  }
  FileBuilder& Str(const Bytes& s) {
    WriteStr(s, data);
    return *this;
  }
  // The reader takes four strings for each control, so an omitted hint or text is still written,
  // as an empty string.
  FileBuilder& Entry(const Bytes& name, const Bytes& caption, const Bytes& hint = "",
                     const Bytes& text = "") {
    return Str(name).Str(caption).Str(hint).Str(text);
  }
  // The section opens with the index of its last entry, not a count: 25 actions are announced as
  // 24, none as -1. The number really written is separate, so a test can announce more than it
  // writes or cut the section short.
  FileBuilder& Actions(int last, int written) {
    Int(last);
    // Entry 0 gets a wrong name on purpose: a reader that looked actions up by name would lose it.
    // The modulo keeps the index inside the table when more entries than actions are asked for.
    for (int i = 0; i < written; ++i)
      Str(i == 0 ? "NotTheName" : ActionTable()[i % kActionCount].name)
          .Str("cap" + std::to_string(i))
          .Str("hint" + std::to_string(i));
    return *this;
  }
  FileBuilder& Messages(int last, int written) {
    Int(last);
    for (int i = 0; i < written; ++i) Str("msg" + std::to_string(i));
    return *this;
  }
  Bytes Scrambled() const {
    Bytes out = data;
    ScrambleStream(LocalizationKey, out);
    return out;
  }
};

// A window of named controls; each records the entries it was given.
struct FakeWindows {
  // Keyed by name alone, not by window, so both Label1 controls share one list and only the
  // captions tell them apart.
  std::map<std::string, std::vector<LocalizationEntry>> got;

  // A control without a name is a mere holder, while an empty name belongs to a real control that
  // can take an entry. The apply callback captures this object, so it must outlive the controls it
  // made and stay where it is.
  LocControl Control(std::optional<Bytes> name, bool windowed,
                     std::vector<LocControl> children = {}) {
    LocControl c;
    c.name = name;
    c.windowed = windowed;
    const std::string key = name ? (name->empty() ? "<unnamed>" : *name) : "<container>";
    c.apply = [this, key](const LocalizationEntry& e) { got[key].push_back(e); };
    c.current = [key] { return LocalizationEntry{{}, "caption of " + key, {}, {}}; };
    c.children = std::move(children);
    return c;
  }

  // Main window: drawn Label1 and Label2 come before the windowed Panel1 (made first) and its
  // Label3; a holder without a name is walked through; two unnamed menu buttons.
  std::vector<LocWindow> Make() {
    std::vector<LocWindow> windows;
    windows.push_back(
        {"Corvane",
         Control("Corvane", true,
                 {Control("Panel1", true, {Control("Label3", false)}), Control("Label1", false),
                  Control("Label2", false),
                  Control(std::nullopt, true,
                          {Control("", false), Control("", false), Control("Edit1", true)})})});
    windows.push_back({"About", Control("About", true, {Control("Label1", false)})});
    return windows;
  }
};

struct LocalizationTest : ::testing::Test {
  ScriptedUi ui;
  FakeWindows fake;
  std::vector<std::pair<int, Bytes>> actionsApplied;
  int finished = 0;
  LocalizeTargets targets;

  void SetUp() override {
    // The message texts are shared by the whole program, so each test starts from the built-in
    // ones and TearDown puts them back for the tests that follow.
    SetDefaultTexts();
    targets.windows = fake.Make();
    targets.actionCount = kActionCount;
    targets.applyAction = [this](int i, const Bytes& caption, const Bytes&) {
      actionsApplied.emplace_back(i, caption);
    };
    targets.finish = [this] { ++finished; };
  }
  void TearDown() override { SetDefaultTexts(); }

  LocalizeResult Run(const FileBuilder& file) {
    return LocalizeFromBytes(file.Scrambled(), targets, ui);
  }
  std::vector<std::string> Order() const {
    std::vector<std::string> names;
    for (const auto& c : WalkControls(targets.windows)) names.push_back(c.entry.name);
    return names;
  }
};

TEST_F(LocalizationTest, WithoutAFileTheBuiltInTextsStay) {
  test::TempDir dir;
  // Changed first, so that meeting the built-in text afterwards shows that Localize resets the
  // table even when it finds no file.
  MessageTexts()[MsgStartPreviewAs] = "changed";
  const LocalizeResult r = Localize((dir.Path() / "Local.lkz").string(), targets, ui);
  EXPECT_FALSE(r.fileFound);
  EXPECT_EQ(Msg(MsgStartPreviewAs), "Start Preview as");
  EXPECT_TRUE(fake.got.empty());
  EXPECT_EQ(finished, 0);
  EXPECT_TRUE(ui.asked.empty());
}

TEST_F(LocalizationTest, AnEmptyFileEmptiesEveryMessageAndChangesNoControl) {
  const LocalizeResult r = Run(FileBuilder{}.Int(0).Int(0).Int(-1).Int(-1));
  EXPECT_TRUE(r.complete);
  EXPECT_TRUE(fake.got.empty());
  EXPECT_TRUE(actionsApplied.empty());
  for (std::size_t i = 0; i < kOriginalMessageCount; ++i) EXPECT_EQ(MessageTexts()[i], "") << i;
  // Texts added later than the files of old keep their own.
  for (std::size_t i = kOriginalMessageCount; i < kMessageCount; ++i)
    EXPECT_EQ(MessageTexts()[i], BuiltInMessageTexts()[i]) << i;
  EXPECT_EQ(finished, 1);  // the submenus then take the empty entries 31 and 32
}

TEST_F(LocalizationTest, TextsAddedLaterComeFromAFileThatHasThem) {
  FileBuilder file;
  file.Int(0).Int(0).Int(-1).Messages(static_cast<std::int32_t>(kMessageCount) - 1,
                                      static_cast<int>(kMessageCount));
  const LocalizeResult r = Run(file);
  EXPECT_TRUE(r.complete) << r.error;
  EXPECT_EQ(Msg(MsgUseCharset), "msg32");
  EXPECT_EQ(Msg(MsgDocumentInUse), "msg33");
  // The texts at the end: the Undo and Redo entries and the names of the document's steps.
  static_assert(kMessageCount == 86 && MsgArchivePageSizeAuto == 85);
  EXPECT_EQ(Msg(MsgUndoNamed), "msg69");
  EXPECT_EQ(Msg(MsgStepChangeDate), "msg77");
  EXPECT_EQ(Msg(MsgDraft), "msg78");
  EXPECT_EQ(Msg(MsgShowFromDate), "msg82");
  EXPECT_EQ(Msg(MsgArchiveOlder), "msg84");
  // A file that counts them but ends before them reads whole, and they keep their own.
  FileBuilder shorter;
  shorter.Int(0).Int(0).Int(-1).Messages(static_cast<std::int32_t>(kMessageCount) - 1, 33);
  EXPECT_TRUE(Run(shorter).complete);
  EXPECT_EQ(Msg(MsgUseCharset), "msg32");
  EXPECT_EQ(Msg(MsgDocumentInUse), BuiltInMessageTexts()[MsgDocumentInUse]);
  EXPECT_TRUE(ui.asked.empty());
}

TEST_F(LocalizationTest, TheWalkTakesDrawnChildrenBeforeWindowedOnes) {
  // Panel1 is the first child in the list but comes after Label1 and Label2. Label3 follows its
  // parent directly, since the walk goes down before it goes on, and the holder gives no name of
  // its own though its three children appear.
  EXPECT_EQ(Order(), (std::vector<std::string>{"Corvane", "Label1", "Label2", "Panel1", "Label3",
                                               "", "", "Edit1", "About", "Label1"}));
}

TEST_F(LocalizationTest, EntriesInWalkOrderReachTheirControls) {
  FileBuilder file;
  // Eight entries meet ten controls: the walk passes over the main window's Label1 and Panel1,
  // which have no entry, without using one up.
  file.Int(8)
      .Entry("Corvane", "Hauptfenster")
      .Entry("Label2", "Zwei")  // Label1 is passed over
      .Entry("Label3", "Drei", "Tipp", "Text")
      .Entry("", "Datei")
      .Entry("", "Bearbeiten")
      .Entry("Edit1", "", "", "42")
      .Entry("About", "Info")
      .Entry("Label1", "Eins in About");
  file.Int(0).Actions(24, 25).Messages(32, 33);
  const LocalizeResult r = Run(file);
  ASSERT_TRUE(r.complete) << r.error;
  EXPECT_EQ(r.entriesApplied, 8);
  EXPECT_EQ(fake.got["Corvane"].at(0).caption, "Hauptfenster");
  EXPECT_EQ(fake.got["Label2"].at(0).caption, "Zwei");
  EXPECT_EQ(fake.got["Label3"].at(0).text, "Text");
  ASSERT_EQ(fake.got["<unnamed>"].size(), 2u);
  EXPECT_EQ(fake.got["<unnamed>"][1].caption, "Bearbeiten");
  EXPECT_EQ(fake.got["Edit1"].at(0).text, "42");
  // The only Label1 after About is the About box's.
  ASSERT_EQ(fake.got["Label1"].size(), 1u);
  EXPECT_EQ(fake.got["Label1"][0].caption, "Eins in About");
  EXPECT_EQ(fake.got.count("<container>"), 0u);
}

// Label2 is met after Label1: the entry for Label1 that follows matches nothing later and holds
// back the rest. The sections after the controls are still read from their own place.
TEST_F(LocalizationTest, AnEntryOutOfOrderStopsApplyingButNotReading) {
  FileBuilder stuck;
  // After Label2 the entry for Label1 is next in line. Panel1, Label3 and the rest of the main
  // window do not match it, so it waits until the About box's Label1 takes it. That is the last
  // control, and the entry for Label3 finds none left.
  stuck.Int(3).Entry("Label2", "Zwei").Entry("Label1", "stuck").Entry("Label3", "never");
  stuck.Int(0).Actions(24, 25).Messages(32, 33);
  const LocalizeResult r2 = Run(stuck);
  EXPECT_EQ(fake.got["Label2"].at(0).caption, "Zwei");
  ASSERT_TRUE(r2.complete) << r2.error;
  EXPECT_EQ(r2.entriesApplied, 2);  // Label2, then About's Label1
  EXPECT_EQ(fake.got.count("Label3"), 0u);
  EXPECT_EQ(actionsApplied.size(), 25u);
  EXPECT_EQ(Msg(MsgUseCharset), "msg32");
}

// A file made before the later actions were added (25 of them) still reads whole: the actions
// it lists come from it, the newer ones keep their built-in texts.
TEST_F(LocalizationTest, ActionsAreAppliedByPosition) {
  ASSERT_GT(kActionCount, 25);
  FileBuilder file;
  file.Int(0).Int(0).Actions(24, 25).Messages(32, 33);
  ASSERT_TRUE(Run(file).complete);
  ASSERT_EQ(actionsApplied.size(), 25u);
  EXPECT_EQ(actionsApplied[0], (std::pair<int, Bytes>{0, "cap0"}));  // its name is ignored
  EXPECT_EQ(actionsApplied[24].second, "cap24");
  EXPECT_EQ(Msg(MsgCannotCreateDirectory), "msg0");
}

// Positions beyond the action list take no strings, so the message section begins right after
// the entries of every action; a negative index reads no actions.
TEST_F(LocalizationTest, ActionIndexBeyondTheListReadsNothingMore) {
  FileBuilder file;
  file.Int(0).Int(0).Actions(kActionCount + 5, kActionCount).Messages(32, 33);
  ASSERT_TRUE(Run(file).complete);
  EXPECT_EQ(actionsApplied.size(), static_cast<std::size_t>(kActionCount));
  EXPECT_EQ(Msg(MsgUseCharset), "msg32");
}

TEST_F(LocalizationTest, OnlyTheProgramsMessagesAreRead) {
  FileBuilder file;
  const int count = static_cast<int>(kMessageCount);
  file.Int(0).Int(0).Int(-1).Messages(count + 7, count);
  const LocalizeResult r = Run(file);
  EXPECT_TRUE(r.complete) << r.error;
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_EQ(Msg(MsgUseCharset), "msg32");
}

// A file made before the later texts were added supplies the first 33: those come from it,
// the later ones stay in English rather than empty.
TEST_F(LocalizationTest, AnOlderFileLeavesTheLaterTextsInEnglish) {
  FileBuilder file;
  file.Int(0).Int(0).Int(-1).Messages(32, 33);
  ASSERT_TRUE(Run(file).complete);
  EXPECT_EQ(Msg(MsgUseCharset), "msg32");
  EXPECT_EQ(Msg(MsgRecentDocuments), "Recent Documents");
  EXPECT_EQ(Msg(MsgWrongPassword), "This is not the password.");
  FileBuilder all;
  all.Int(0).Int(0).Int(-1).Messages(static_cast<int>(kMessageCount) - 1,
                                     static_cast<int>(kMessageCount));
  ASSERT_TRUE(Run(all).complete);
  EXPECT_EQ(Msg(MsgRecentDocuments), "msg" + std::to_string(MsgRecentDocuments));
}

// A file names its language in one more string after all the texts; a file without it, or with
// other strings there (more texts than the program reads), has none and reads as before.
TEST_F(LocalizationTest, AFileNamesItsLanguageAfterTheTexts) {
  struct Case {
    const char* what;
    FileBuilder file;
    std::string language;
  };
  // The language follows every text the program knows: N of them.
  static constexpr int N = static_cast<int>(kMessageCount);
  const auto texts = [](int last, int count = static_cast<int>(kMessageCount)) {
    FileBuilder f;
    f.Int(0).Int(0).Int(-1).Messages(last, count);
    return f;
  };
  std::vector<Case> cases = {
      {"a language", texts(N).Str("language=de"), "de"},
      {"a language with a region", texts(N).Str("language=pt_BR"), "pt_BR"},
      {"a file of a version with fewer texts", texts(36, 36).Str("language=de"), "de"},
      {"a file of a version with more texts",
       texts(N + 2).Str("later").Str("later").Str("language=fr"), "fr"},
      {"an old file", texts(32, 33), ""},
      {"an old file with bytes after it", texts(32, 33).Str("language=de"), ""},
      {"more texts than are read", texts(N + 7).Str("more").Str("more"), ""},
      {"a count beyond the strings", texts(N + 7), ""},
      {"not a language code", texts(N).Str("language=de; rm -rf"), ""},
      {"a length beyond the file", texts(N).Int(1000), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const LocalizeResult r = Run(c.file);
    EXPECT_TRUE(r.complete) << r.error;
    EXPECT_TRUE(ui.asked.empty());
    EXPECT_EQ(r.language, c.language);
    EXPECT_EQ(Msg(MsgUseCharset), "msg32");
  }
  // The language string of a file with fewer texts is not taken for a text: the texts after
  // the file's own keep their English.
  ASSERT_EQ(Run(texts(36, 36).Str("language=de")).language, "de");
  EXPECT_EQ(Msg(static_cast<MsgId>(35)), "msg35");
  EXPECT_EQ(Msg(static_cast<MsgId>(36)), BuiltInMessageTexts()[36]);
}

TEST_F(LocalizationTest, AFileThatEndsEarlyKeepsWhatWasApplied) {
  struct Case {
    const char* what;
    FileBuilder file;
    std::size_t messagesRead;
    bool labelApplied;
  };
  std::vector<Case> cases;
  {
    FileBuilder f;
    f.Int(1).Entry("Label1", "Eins").Int(0).Actions(24, 25).Messages(32, 10);
    cases.push_back({"in the messages", f, 10, true});
  }
  {
    FileBuilder f;
    f.Int(1).Entry("Label1", "Eins").Int(0).Actions(24, 3);
    cases.push_back({"in the actions", f, 0, true});
  }
  {
    FileBuilder f;
    f.Int(2).Entry("Label1", "Eins").Str("Label2");
    cases.push_back({"in a control entry", f, 0, true});
  }
  {
    FileBuilder f;
    f.Int(1).Int(1000).Str("x");  // a string longer than the file
    cases.push_back({"in a string's length", f, 0, false});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    fake.got.clear();
    ui.asked.clear();
    finished = 0;
    const LocalizeResult r = Run(c.file);
    EXPECT_FALSE(r.complete);
    ASSERT_EQ(ui.asked.size(), 1u);
    EXPECT_EQ(ui.asked[0].text, "Stream read error");
    EXPECT_EQ(fake.got.count("Label1") == 1, c.labelApplied);
    for (std::size_t i = 0; i < kOriginalMessageCount; ++i)
      EXPECT_EQ(MessageTexts()[i].empty(), i >= c.messagesRead) << i;
    EXPECT_EQ(finished, 0);
  }
}

TEST_F(LocalizationTest, HostileCountsEndInAReadError) {
  for (std::int32_t n : {INT32_MIN, -1, INT32_MAX}) {
    SCOPED_TRACE(n);
    ui.asked.clear();
    FileBuilder f;
    f.Int(n).Int(0).Int(INT32_MIN).Int(INT32_MIN);
    const LocalizeResult r = Run(f);
    if (n == INT32_MAX)
      EXPECT_FALSE(r.complete);
    else
      EXPECT_TRUE(r.complete) << r.error;
  }
}

// What the command-line tool does: the walk exported as a source, packed, and read back by
// the program's own reading, reaches every control.
TEST_F(LocalizationTest, APackedSourceLocalizesEveryControlItLists) {
  std::vector<LocalizationSource::Control> controls;
  for (const SourceControl& c : WalkControls(targets.windows))
    controls.push_back({c.window, c.entry.name, "de " + c.entry.caption, "", ""});
  LocalizationSource source = BuiltInSource(controls);
  source.messages[MsgUseCharset] = "Zeichensatz: äöü";
  const LocalizationSource back = SourceFromJson(SourceToJson(source));
  const Bytes file = PackLocalization(back);

  const LocalizeResult r = LocalizeFromBytes(file, targets, ui);
  ASSERT_TRUE(r.complete) << r.error;
  EXPECT_EQ(r.entriesApplied, static_cast<int>(controls.size()));
  EXPECT_EQ(fake.got["Label3"].at(0).caption, "de caption of Label3");
  EXPECT_EQ(Msg(MsgUseCharset), "Zeichensatz: \xE4\xF6\xFC");  // Windows-1252 in the file
  EXPECT_EQ(actionsApplied.size(), static_cast<std::size_t>(kActionCount));
  EXPECT_EQ(actionsApplied[0].second, ActionTable()[0].caption);

  std::size_t unread = 1;
  const LocalizationSource unpacked = UnpackLocalization(file, 0, &unread);
  EXPECT_EQ(unread, 0u);
  EXPECT_EQ(unpacked.messages, source.messages);
  ASSERT_EQ(unpacked.controls.size(), controls.size());
  EXPECT_EQ(unpacked.controls[3].caption, controls[3].caption);
  EXPECT_EQ(unpacked.actions.size(), static_cast<std::size_t>(kActionCount));
  EXPECT_EQ(unpacked.language, "");

  // A source's language goes into the file and comes back out of it.
  LocalizationSource german = back;
  german.language = "de";
  const LocalizationSource again = SourceFromJson(SourceToJson(german));
  EXPECT_EQ(again.language, "de");
  const Bytes withLanguage = PackLocalization(again);
  EXPECT_EQ(LocalizeFromBytes(withLanguage, targets, ui).language, "de");
  EXPECT_EQ(Msg(MsgUseCharset), "Zeichensatz: \xE4\xF6\xFC");
  EXPECT_EQ(UnpackLocalization(withLanguage, 0, &unread).language, "de");
  EXPECT_EQ(unread, 0u);
}

TEST(LocalizationSourceTest, BadSourcesAreRefusedNamingTheFault) {
  const std::string good = SourceToJson(BuiltInSource({{"Corvane", "Label1", "a", "", ""}}));
  struct Case {
    std::string from, to, message;
  };
  const std::vector<Case> cases = {
      {"\"charset\": 0", "\"charset\": 5", "\"charset\" is not a number"},
      {"\"window\": \"Corvane\"", "\"window\": \"Corvane\", \"colour\": 1",
       "control 1: unknown key \"colour\""},
      {"\"name\": \"OpenFile\"", "\"name\": \"Open\"", "action 1: \"Open\" stands where"},
      {"\"caption\": \"a\"", "\"caption\": 7", "control 1: \"caption\" is not a text"},
      {"\"messages\": [", "\"messages\": [\"extra\",",
       "must hold the " + std::to_string(kMessageCount) + " message texts, not " +
           std::to_string(kMessageCount + 1)},
      {"\"charset\": 0", "\"charset\": 0, \"language\": \"de fr\"",
       "\"language\" is not a language"},
      {"\"charset\": 0", "\"charset\": 0, \"language\": 49", "\"language\" is not a language"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    std::string json = good;
    const auto at = json.find(c.from);
    ASSERT_NE(at, std::string::npos);
    json.replace(at, c.from.size(), c.to);
    try {
      SourceFromJson(json);
      ADD_FAILURE() << "accepted";
    } catch (const CorvaneError& e) {
      EXPECT_NE(e.Message().find(c.message), std::string::npos) << e.Message();
    }
  }
  for (const char* json : {"[]", "{\"charset\": 0", ""})
    EXPECT_THROW(SourceFromJson(json), CorvaneError);
  // A text the code page cannot hold is named, not turned into "?".
  LocalizationSource source = SourceFromJson(good);
  source.controls[0].caption = "Привет";
  EXPECT_THROW(PackLocalization(source), CorvaneError);
  source.charset = 204;  // Cyrillic
  const LocalizationSource back = UnpackLocalization(PackLocalization(source), 204);
  EXPECT_EQ(back.controls[0].caption, "Привет");
}

}  // namespace
}  // namespace corvane
