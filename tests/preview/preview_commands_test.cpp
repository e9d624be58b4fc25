// The preview commands on a document, with the stand-in browser: which address opens, when
// the browser starts anew, edits leaving it open, the start states, the start through the
// desktop with its stored preference, and what the person is told when no browser starts.
#include "preview/preview_commands.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/errors.h"
#include "core/preferences.h"
#include "core/program.h"
#include "html/page_assembly.h"
#include "preview/stand_in_desktop.h"
#include "support/scripted_ui.h"

namespace corvane {
namespace {

using Args = std::vector<std::string>;
const Bytes kNews = "http://localhost:10123/.corvane/preview?page=velm.htm";
const Bytes kFront = "http://localhost:10123/.corvane/preview?page=index.htm";
const Bytes kSite = "http://www.example.org/";

class PreviewCommandsTest : public ::testing::Test {
 protected:
  PreviewCommandsTest() {
    desk.InstallBrowser();
    ui.onStopPreviewBrowser = [this] { commands.StopPreviewBrowser(); };
    doc.SetText(Field::HTMFileName, "news.htm");
    doc.SetText(Field::FrontName, "index.htm");
    doc.SetText(Field::URLlink, kSite);
    doc.SetText(Field::ServerPort, "10123");
    // As after opening a document whose page was generated.
    doc.BrowserNeedsStart = true;
    doc.DocumentModified = false;
    doc.NewsPageStale = false;
    doc.CachedNewsPage = "<p>cached</p>";
    ui.browserStops = 0;
    commands.onPreviewAddress = [this](const Bytes& a) { addresses.push_back(a); };
  }

  TExtAppEx& Ext() { return commands.ExtApp(); }
  // Looks the arguments up by the process id of the browser that is current now, so a result seen
  // after a restart belongs to the new process and not to the one before it.
  Args Shown() { return desk.BrowserArgs(Ext().ProcessId()); }
  // Polls as the host's timer would until the timer stops.
  bool PollUntilTimerStops() {
    // PollProcess runs between the checks, since nothing else drives the manual timer. The result
    // is false if the timer still runs after ten seconds.
    return test::WaitUntil([&] { return !timer.running; }, std::chrono::seconds(10),
                           [&] { Ext().PollProcess(); });
  }

  test::StandInDesktop desk;
  test::ScriptedUi ui;
  SiteDocument doc{ui};
  test::ManualTimer timer;
  std::vector<std::pair<int, WindowState>> statesApplied;
  std::vector<Bytes> addresses;  // what the status bar was given
  // Records the process id and state instead of touching a window, so a test can tell both how
  // often a state was applied and to which browser.
  ExtAppHost Host() {
    ExtAppHost host = timer.Host();
    host.applyWindowState = [this](int pid, WindowState s) { statesApplied.emplace_back(pid, s); };
    return host;
  }
  // Must stay the last member: it is built from doc and from Host(), which uses timer and
  // statesApplied, so all of these have to exist first and outlive it.
  PreviewCommands commands{doc, Host()};
};

TEST_F(PreviewCommandsTest, PreviewAddressesNameThePreviewPort) {
  EXPECT_EQ(commands.NewsPageUrl(), kNews);
  EXPECT_EQ(commands.FrontPageUrl(), kFront);
  doc.SetText(Field::ServerPort, "8080");
  EXPECT_EQ(commands.NewsPageUrl(), "http://localhost:8080/.corvane/preview?page=velm.htm");
  EXPECT_EQ(commands.FrontPageUrl(), "http://localhost:8080/.corvane/preview?page=index.htm");
  doc.SetText(Field::FrontName, "front page&more.htm");
  EXPECT_EQ(commands.FrontPageUrl(),
            "http://localhost:8080/.corvane/preview?page=front%20page%26more.htm");
  doc.SetText(Field::ServerPort, "0");
  EXPECT_EQ(commands.NewsPageUrl(), "http://localhost:10088/.corvane/preview?page=velm.htm");
  EXPECT_EQ(doc.Text(Field::ServerPort), "10088");
}

TEST_F(PreviewCommandsTest, PreviewNewsPageStartsTheBrowserOnce) {
  commands.PrevNewExecute();
  ASSERT_TRUE(Ext().Active());
  EXPECT_EQ(Shown(), Args{kNews});
  EXPECT_FALSE(doc.BrowserNeedsStart);
  EXPECT_EQ(doc.CachedNewsPage, "<p>cached</p>");  // not stale: not generated again
  EXPECT_EQ(statesApplied.size(), 1u);

  const int pid = Ext().ProcessId();
  // A second preview of the same address, with nothing changed in between, keeps the process: same
  // id, still one start, and no question put to the user.
  commands.PrevNewExecute();
  EXPECT_EQ(Ext().ProcessId(), pid);
  EXPECT_EQ(desk.BrowserStarts(), 1);
  EXPECT_TRUE(ui.asked.empty());
}

TEST_F(PreviewCommandsTest, AStalePageIsGeneratedBeforeTheBrowserAsks) {
  {
    // The trial call runs on a separate document, so the fixture's own document is still as set up
    // when the test goes on.
    test::ScriptedUi scratchUi;
    SiteDocument scratch(scratchUi);
    scratch.NewsPageStale = true;
    try {
      GetNewsPage(scratch);
    } catch (const CorvaneError& e) {
      if (e.Message() == "page assembly is not built yet") GTEST_SKIP() << e.Message();
    }
  }
  doc.SetText(Field::Htm1, "<html>");
  doc.SetText(Field::Htm6, "</html>");
  doc.NewsPageStale = true;
  commands.PrevNewExecute();
  EXPECT_FALSE(doc.NewsPageStale);
  // Only the first and last template parts are filled and there are no articles, so the generated
  // page is just "<html>" followed by "</html>". It replaces the "<p>cached</p>" of the fixture.
  EXPECT_EQ(doc.CachedNewsPage, "<html></html>");
  ASSERT_TRUE(Ext().Active());
  EXPECT_EQ(Shown(), Args{kNews});
}

TEST_F(PreviewCommandsTest, EachCommandMovesTheRunningBrowser) {
  commands.PrevNewExecute();
  ASSERT_EQ(Shown(), Args{kNews});
  const int news = Ext().ProcessId();

  commands.PrevFrontExecute();
  // A different address cannot be handed to the running browser, so the old process group has to
  // be gone before the new arguments count. The whole test makes four starts: news, front, site
  // and news again.
  EXPECT_FALSE(ProcessGroupAlive(news));
  EXPECT_EQ(Shown(), Args{kFront});
  const int front = Ext().ProcessId();

  commands.ViewSiteExecute();
  EXPECT_FALSE(ProcessGroupAlive(front));
  EXPECT_EQ(Shown(), Args{kSite});
  EXPECT_FALSE(doc.BrowserNeedsStart);

  commands.PrevNewExecute();
  EXPECT_EQ(Shown(), Args{kNews});
  EXPECT_EQ(desk.BrowserStarts(), 4);
}

// The browser is a real child process (the stand-in waits until it is ended); an edit must
// leave it running: the page it shows reloads by itself.
TEST_F(PreviewCommandsTest, AnEditLeavesTheBrowserOpen) {
  commands.PrevNewExecute();
  ASSERT_TRUE(Ext().Active());
  ASSERT_EQ(Shown(), Args{kNews});
  const int pid = Ext().ProcessId();
  const std::uint64_t changes = doc.Changes().Count();
  doc.SetText(Field::fHtm1, "Updated: ");
  NewsArticle& article = doc.AddArticle();
  article.SetHeading("Spring");
  article.SetBody("{\\rtf1 Fresh news\\par}");
  doc.SetText(Field::Htm2, "<h2>");
  Ext().PollProcess();  // as the window's timer does
  EXPECT_TRUE(Ext().Active());
  EXPECT_TRUE(ProcessGroupAlive(pid));
  EXPECT_EQ(ui.browserStops, 0);
  EXPECT_GT(doc.Changes().Count(), changes);  // what the open preview hears of
  EXPECT_TRUE(doc.NewsPageStale);
  EXPECT_FALSE(doc.BrowserNeedsStart);

  // The next preview finds it running on the page already: nothing starts again.
  commands.PrevNewExecute();
  EXPECT_EQ(Ext().ProcessId(), pid);
  EXPECT_EQ(desk.BrowserStarts(), 1);
  EXPECT_FALSE(doc.NewsPageStale);  // generated for the page the browser reloads
}

TEST_F(PreviewCommandsTest, ReplacingTheDocumentClosesTheBrowser) {
  commands.PrevNewExecute();
  const int pid = Ext().ProcessId();
  ASSERT_TRUE(doc.ClearAll(Sender::NewCommand));
  EXPECT_FALSE(Ext().Active());
  EXPECT_FALSE(ProcessGroupAlive(pid));
}

TEST_F(PreviewCommandsTest, ClosePreviewWindowClosesTheWatchedBrowser) {
  EXPECT_FALSE(commands.ClosePrevUpdate());
  commands.PrevNewExecute();
  EXPECT_TRUE(commands.ClosePrevUpdate());
  EXPECT_EQ(addresses, std::vector<Bytes>{kNews});
  const int pid = Ext().ProcessId();
  commands.ClosePrevExecute();
  EXPECT_FALSE(commands.ClosePrevUpdate());
  EXPECT_FALSE(ProcessGroupAlive(pid));
  EXPECT_EQ(addresses, (std::vector<Bytes>{kNews, ""}));
  // The watcher reports the end, so the next preview starts the browser again.
  ASSERT_TRUE(PollUntilTimerStops());
  EXPECT_TRUE(doc.BrowserNeedsStart);
}

TEST_F(PreviewCommandsTest, ABrowserClosedByTheUserIsStartedAgain) {
  commands.PrevNewExecute();
  ASSERT_FALSE(Shown().empty());
  desk.ReleaseBrowsers();
  ASSERT_TRUE(PollUntilTimerStops());
  EXPECT_TRUE(doc.BrowserNeedsStart);
  EXPECT_FALSE(Ext().Active());
  std::filesystem::remove(desk.Path("browser-runs/release"));
  commands.PrevNewExecute();
  EXPECT_EQ(Shown(), Args{kNews});
  EXPECT_EQ(desk.BrowserStarts(), 2);
}

TEST_F(PreviewCommandsTest, EnablingFollowsTheDocument) {
  struct Case {
    Field field;
    bool (PreviewCommands::*update)() const;
  } cases[] = {
      {Field::HTMFileName, &PreviewCommands::PrevNewUpdate},
      {Field::FrontName, &PreviewCommands::PrevFrontUpdate},
      {Field::URLlink, &PreviewCommands::ViewSiteUpdate},
  };
  // Emptying a field disables the command that depends on it; each update method is called through
  // its member pointer before and after.
  for (const Case& c : cases) {
    SCOPED_TRACE(InfoOf(c.field).name);
    EXPECT_TRUE((commands.*c.update)());
    doc.SetText(c.field, "");
    EXPECT_FALSE((commands.*c.update)());
  }
}

TEST_F(PreviewCommandsTest, StartStateTakesEffectAtTheNextPreview) {
  struct Case {
    int tag;
    BrowserStart stored;
    WindowState state;
  } cases[] = {
      {0, BrowserStart::Maximized, WindowState::wsMaximized},
      {1, BrowserStart::Minimized, WindowState::wsMinimized},
      {2, BrowserStart::Normal, WindowState::wsNormal},
  };
  commands.PrevNewExecute();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tag);
    const int running = Ext().ProcessId();
    // Cleared in each round, so that the later check proves this very call marked the document as
    // modified.
    doc.DocumentModified = false;
    commands.BroMaximizedExecute(c.tag);
    EXPECT_EQ(doc.BrowserStartState(), c.stored);
    EXPECT_EQ(Ext().StartupWindowstate, c.state);
    EXPECT_EQ(commands.BroMaximizedChecked(), c.tag == 0);
    EXPECT_EQ(commands.BroMinimizedChecked(), c.tag == 1);
    EXPECT_EQ(commands.BroNormalChecked(), c.tag == 2);
    EXPECT_TRUE(doc.DocumentModified);
    EXPECT_TRUE(doc.BrowserNeedsStart);
    EXPECT_TRUE(ProcessGroupAlive(running));  // left alone until the next preview

    commands.PrevNewExecute();
    EXPECT_FALSE(ProcessGroupAlive(running));
    ASSERT_TRUE(Ext().Active());
    // The state goes to the new process, not the old one: with tag 1, for example, the last entry
    // is the new id paired with wsMinimized.
    EXPECT_EQ(statesApplied.back(), std::make_pair(Ext().ProcessId(), c.state));
  }
}

TEST_F(PreviewCommandsTest, AlternativeStartOpensThroughTheDesktopAndIsRemembered) {
  EXPECT_TRUE(commands.ClosePrevVisible());
  commands.SafeBrowseExecute();
  EXPECT_TRUE(commands.SafeBrowseChecked());
  EXPECT_FALSE(commands.ClosePrevVisible());
  EXPECT_EQ(LoadPreference(ui, kAlternativeBrowse), "Yes");

  // Each preview opens the page again; the desktop's browser is not watched.
  const std::function<void()> steps[] = {[&] { commands.PrevNewExecute(); },
                                         [&] { commands.PrevNewExecute(); },
                                         [&] { commands.ViewSiteExecute(); }};
  std::size_t opened = 0;
  for (const auto& step : steps) {
    step();
    ++opened;
    // The desktop opens addresses in a separate process, so each one is awaited before the next
    // step. Otherwise the order compared below would not be certain.
    ASSERT_TRUE(test::WaitUntil([&] { return desk.ShellOpens().size() == opened; }));
  }
  EXPECT_EQ(desk.ShellOpens(), (std::vector<Args>{{kNews}, {kNews}, {kSite}}));
  EXPECT_TRUE(doc.BrowserNeedsStart);
  EXPECT_FALSE(Ext().Active());
  EXPECT_EQ(desk.BrowserStarts(), 0);

  commands.SafeBrowseExecute();
  EXPECT_FALSE(commands.SafeBrowseChecked());
  EXPECT_TRUE(commands.ClosePrevVisible());
  EXPECT_EQ(LoadPreference(ui, kAlternativeBrowse), "No");
  // Comparing the whole file shows that "No" replaced the earlier "Yes" rather than being added as
  // a second entry.
  EXPECT_EQ(test::ReadFileBytes(PreferencesPath()), "[Software\\Corvane]\nAlternativeBrowse=No\n");
}

TEST_F(PreviewCommandsTest, AFailedStartSwitchesToTheDesktopForGood) {
  // The program file still exists, but its interpreter does not, so the start itself fails. That
  // is a different case from having no default browser, which leaves the preference alone.
  test::WriteFileBytes(desk.BrowserProgram(), "#!/nonexistent/interpreter\n");
  commands.PrevNewExecute();
  EXPECT_TRUE(commands.SafeBrowseChecked());
  EXPECT_EQ(LoadPreference(ui, kAlternativeBrowse), "Yes");
  ASSERT_TRUE(test::WaitUntil([&] { return desk.ShellOpens().size() == 1; }));
  EXPECT_EQ(desk.ShellOpens()[0], Args{kNews});
  EXPECT_TRUE(doc.BrowserNeedsStart);
  EXPECT_FALSE(Ext().Active());

  // A second preview shows that the switch lasts: it goes straight to the desktop, without another
  // try at the browser.
  commands.PrevFrontExecute();
  ASSERT_TRUE(test::WaitUntil([&] { return desk.ShellOpens().size() == 2; }));
  EXPECT_EQ(desk.ShellOpens()[1], Args{kFront});
}

TEST_F(PreviewCommandsTest,
       WithoutADefaultBrowserTheDesktopOpensThePageAndTheNextPreviewTriesAgain) {
  std::filesystem::remove(desk.Path("config/mimeapps.list"));
  commands.PrevNewExecute();
  EXPECT_FALSE(Ext().Active());
  // xdg-open knows a browser of its own choosing: the page opens that way, nothing is asked.
  ASSERT_TRUE(test::WaitUntil([&] { return desk.ShellOpens().size() == 1; }));
  EXPECT_EQ(desk.ShellOpens()[0], Args{kNews});
  EXPECT_TRUE(doc.BrowserNeedsStart);
  EXPECT_TRUE(ui.asked.empty());
  EXPECT_FALSE(commands.SafeBrowseChecked());
  EXPECT_EQ(addresses, std::vector<Bytes>{kNews});

  desk.InstallBrowser();
  commands.PrevNewExecute();
  EXPECT_TRUE(Ext().Active());
  EXPECT_EQ(Shown(), Args{kNews});
}

// The person is told when no browser could be started, with the address to open by hand and
// how to choose a default browser: with no program on PATH at all (neither the desktop's
// tools nor xdg-open), with the real xdg-open that finds nothing, and with the alternative
// start when xdg-open fails.
TEST_F(PreviewCommandsTest, WhenNoBrowserStartsThePersonIsToldTheAddress) {
  struct Case {
    const char* name;
    std::function<void()> setUp;
  } cases[] = {
      {"nothing on PATH", [&] { setenv("PATH", desk.Path("home").c_str(), 1); }},
      {"the real xdg-open finds nothing",
       [&] {
         std::filesystem::remove(desk.Path("config/mimeapps.list"));
         std::filesystem::remove(desk.Path("bin/xdg-open"));
         setenv("BROWSER", "no-such-browser-anywhere", 1);
         if (!std::filesystem::exists("/usr/bin/xdg-open")) GTEST_SKIP() << "no xdg-open";
       }},
      {"the alternative start, xdg-open fails",
       [&] {
         test::WriteFileBytes(desk.Path("bin/xdg-open"), "#!/bin/sh\nexit 4\n");
         commands.SafeBrowseExecute();
       }},
  };
  const std::string path = std::getenv("PATH");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ui.asked.clear();
    ui.clipboard.clear();
    c.setUp();
    commands.PrevNewExecute();
    setenv("PATH", path.c_str(), 1);
    unsetenv("BROWSER");
    EXPECT_FALSE(Ext().Active());
    EXPECT_TRUE(doc.BrowserNeedsStart);  // the next preview tries again
    ASSERT_EQ(ui.asked.size(), 1u);
    const Bytes& text = ui.asked[0].text;
    EXPECT_NE(text.find("No web browser could be started"), Bytes::npos) << text;
    EXPECT_NE(text.find(kNews), Bytes::npos) << text;
    EXPECT_NE(text.find("xdg-settings set default-web-browser "), Bytes::npos) << text;
    EXPECT_EQ(ui.clipboard, std::vector<Bytes>{kNews});
  }
  EXPECT_EQ(addresses, std::vector<Bytes>{kNews});  // the status bar shows it all along

  // "View Site" names the site's own address, which is no preview address.
  ui.asked.clear();
  setenv("PATH", desk.Path("home").c_str(), 1);
  commands.ViewSiteExecute();
  setenv("PATH", path.c_str(), 1);
  ASSERT_EQ(ui.asked.size(), 1u);
  EXPECT_NE(ui.asked[0].text.find("No web browser could be started to open this address"),
            Bytes::npos);
  EXPECT_NE(ui.asked[0].text.find(kSite), Bytes::npos);
  EXPECT_EQ(addresses, std::vector<Bytes>{kNews});
}

TEST_F(PreviewCommandsTest, PreviewHomePageShowsTheSitesHomePage) {
  test::TempDir site;
  SetProgramDir(site.Path().string());
  const std::filesystem::path work = WorkDir();
  std::filesystem::create_directories(work);
  // The files in WorkDir, and the home page chosen.
  struct Case {
    std::vector<const char*> files;
    const char* home;
  } cases[] = {
      {{}, "index.htm"},
      {{"default.htm"}, "default.htm"},
      {{"default.htm", "index.shtml"}, "index.shtml"},
      {{"default.htm", "index.shtml", "index.html"}, "index.html"},
      {{"default.htm", "index.shtml", "index.html", "index.htm"}, "index.htm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    for (const char* f : c.files) test::WriteFileBytes((work / f).string(), "<p>home</p>");
    EXPECT_EQ(PreviewCommands::HomePage(), c.home);
    EXPECT_EQ(commands.HomePageUrl(),
              Bytes("http://localhost:10123/.corvane/preview?page=") + c.home);
  }
  // A folder of that name is no home page.
  std::filesystem::remove_all(work);
  std::filesystem::create_directories(work / "index.htm");
  test::WriteFileBytes((work / "default.htm").string(), "<p>home</p>");
  EXPECT_EQ(PreviewCommands::HomePage(), "default.htm");

  EXPECT_TRUE(commands.PrevHomeUpdate());
  commands.PrevHomeExecute();
  ASSERT_TRUE(Ext().Active());
  EXPECT_EQ(Shown(), Args{"http://localhost:10123/.corvane/preview?page=default.htm"});
  // The news page moves the same browser back.
  commands.PrevNewExecute();
  EXPECT_EQ(Shown(), Args{kNews});
}

}  // namespace
}  // namespace corvane
