// Start-up: the document choice and the two stored preferences.
#include "app/startup.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/preferences.h"
#include "core/program.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ScriptedUi;
using test::TempDir;

const std::string kDemo = std::string(CORVANE_SOURCE_DIR) + "/examples/demo/news.wsu";

// The members build on one another in the order declared: doc takes ui, files takes doc, and the
// hooks capture this, so reordering them would hand out references to objects not yet built. The
// hooks only record their calls, which lets a case check both whether and in what order they ran.
struct StartupTest : ::testing::Test {
  TempDir site, config;
  ScriptedUi ui;
  SiteDocument doc{ui};
  FileCommands files{doc};
  std::vector<int> applied;
  int safeBrowse = 0;
  // Where the document stood when localization ran (it must run before any is opened).
  std::vector<std::string> localizedAt;
  StartupHooks hooks{[this] { ++safeBrowse; }, [this](int c) { applied.push_back(c); },
                     [this] { localizedAt.push_back(doc.DocumentPath); }};

  void SetUp() override {
    // Start-up looks for documents in the program directory, so whatever a case copies into site
    // is what it finds there.
    SetProgramDir(site.Path().string());
    // Preferences go to a fresh temporary directory, which gives each case a first start and keeps
    // the developer's own settings out of it.
    setenv("XDG_CONFIG_HOME", config.Path().c_str(), 1);
  }
  void TearDown() override { unsetenv("XDG_CONFIG_HOME"); }
};

TEST_F(StartupTest, NoDocumentLeavesTheEmptyOne) {
  const StartupResult r = CompleteStartup(files, ui, hooks);
  EXPECT_FALSE(r.opened);
  EXPECT_FALSE(r.showSelectionPanel);
  EXPECT_TRUE(doc.DocumentPath.empty());
  // The first start finds no preferences: one beep for each read, then defaults.
  EXPECT_EQ(ui.beeps, 2);
  EXPECT_EQ(safeBrowse, 0);
  // Entry 0 is applied even with nothing stored, and the read below shows that start-up also wrote
  // that default back.
  EXPECT_EQ(applied, std::vector<int>{0});
  EXPECT_EQ(LoadPreference(ui, "DefaultCharset"), "0");
}

TEST_F(StartupTest, ExactlyOneDocumentIsOpenedAtOnce) {
  fs::copy_file(kDemo, site / "harbour.wsu");
  // A directory with the document extension must not count; if it did, there would be two
  // candidates and the panel would show instead.
  fs::create_directory(site.Path() / "folder.wsu");
  const StartupResult r = CompleteStartup(files, ui, hooks);
  EXPECT_TRUE(r.opened);
  EXPECT_EQ(doc.DocumentPath, site / "harbour.wsu");
  EXPECT_EQ(files.Caption(), " Corvane 1.10.6 - harbour");
  EXPECT_EQ(doc.ArticleCount(), 3);
  EXPECT_FALSE(doc.DocumentModified);
  // One record with an empty path means the localization hook ran once, before harbour.wsu was
  // opened.
  EXPECT_EQ(localizedAt, std::vector<std::string>{""});
}

TEST_F(StartupTest, TwoDocumentsShowThePanelAndOpenNothing) {
  fs::copy_file(kDemo, site / "a.wsu");
  // The inner dot checks that only the last extension decides what is a document.
  fs::copy_file(kDemo, site / "b.b.wsu");
  const StartupResult r = CompleteStartup(files, ui, hooks);
  EXPECT_FALSE(r.opened);
  EXPECT_TRUE(r.showSelectionPanel);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_TRUE(doc.DocumentPath.empty());
  EXPECT_EQ(doc.ArticleCount(), 0);
}

TEST_F(StartupTest, StoredPreferences) {
  struct Case {
    const char* browse;
    const char* charset;
    bool alternative;
    int applied;
    const char* stored;
  };
  // "yes" in lower case does not switch the browse mode on, so the match is exact. Charsets 5 and
  // abc fall back to 0, and the stored text is rewritten to "0" as well.
  const Case cases[] = {
      {"Yes", "204", true, 204, "204"}, {"yes", "5", false, 0, "0"},
      {"No", "abc", false, 0, "0"},     {"Yes", "0", true, 0, "0"},
      {"", "255", false, 255, "255"},
  };
  for (const Case& c : cases) {
    SavePreference("AlternativeBrowse", c.browse);
    SavePreference("DefaultCharset", c.charset);
    // All rounds share one fixture, so the records are cleared to hold this start-up's calls
    // alone.
    applied.clear();
    safeBrowse = 0;
    const StartupResult r = CompleteStartup(files, ui, hooks);
    EXPECT_EQ(r.alternativeBrowse, c.alternative) << c.browse;
    EXPECT_EQ(safeBrowse, c.alternative ? 1 : 0) << c.browse;
    EXPECT_EQ(r.charset, c.applied) << c.charset;
    EXPECT_EQ(applied.back(), c.applied) << c.charset;
    // Entry 0 is applied before the stored one: 204 gives the calls 0, 204. Where the result is 0,
    // front and back may be the same call.
    EXPECT_EQ(applied.front(), 0) << c.charset;
    EXPECT_EQ(LoadPreference(ui, "DefaultCharset"), c.stored) << c.charset;
  }
}

TEST_F(StartupTest, AGivenFileIsOpenedInsteadOfChoosing) {
  // Two documents would show the selection panel; the program's argument names one of them.
  fs::copy_file(kDemo, site / "a.wsu");
  fs::copy_file(kDemo, site / "b.wsu");
  const StartupResult r = CompleteStartup(files, ui, hooks, site / "b.wsu");
  EXPECT_TRUE(r.opened);
  EXPECT_FALSE(r.showSelectionPanel);
  EXPECT_EQ(doc.DocumentPath, site / "b.wsu");
  EXPECT_EQ(files.Caption(), " Corvane 1.10.6 - b");
}

TEST_F(StartupTest, RestoreCharsetAppliesTheStoredEntryOrNone) {
  const struct {
    const char* stored;
    std::vector<int> applied;
    const char* after;
  } cases[] = {
      {"204", {0, 204}, "204"},
      {"7", {0}, "0"},    // no entry has it
      {"abc", {0}, "0"},  // not a number
      {"0", {0}, "0"},    // the first entry is not chosen twice
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    SavePreference("DefaultCharset", c.stored);
    applied.clear();
    // The return value is the charset applied last, so 204 comes back for {0, 204} and 0 where the
    // stored text was refused.
    EXPECT_EQ(RestoreCharset(ui, hooks), c.applied.back());
    EXPECT_EQ(applied, c.applied);
    EXPECT_EQ(LoadPreference(ui, "DefaultCharset"), c.after);
  }
}

}  // namespace
}  // namespace corvane
