// The preview commands on a document, with the stand-in browser: which address opens, when
// the browser starts anew, content changes closing it, the start states, and the start
// through the desktop with its stored preference.
#include "preview/preview_commands.h"

#include <gtest/gtest.h>

#include "core/errors.h"
#include "core/preferences.h"
#include "html/page_assembly.h"
#include "preview/stand_in_desktop.h"
#include "support/scripted_ui.h"

namespace corvane {
namespace {

using Args = std::vector<std::string>;
// The news page is always asked for as velm.htm, whatever HTMFileName holds (the fixture sets
// news.htm), while the front page address takes its last part from FrontName. The port 10123 in
// both has to agree with the ServerPort the fixture sets.
const Bytes kNews = "http://localhost:10123/velm.htm";
const Bytes kFront = "http://localhost:10123/index.htm";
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
    // These resets come after the SetText calls, because setting a field can itself mark the
    // document modified, make the page stale and request a browser stop. Tests that expect exactly
    // one stop or a page left as cached depend on this order.
    doc.DocumentModified = false;
    doc.NewsPageStale = false;
    doc.CachedNewsPage = "<p>cached</p>";
    ui.browserStops = 0;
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
  EXPECT_EQ(commands.NewsPageUrl(), "http://localhost:8080/velm.htm");
  EXPECT_EQ(commands.FrontPageUrl(), "http://localhost:8080/index.htm");
  // Port 0 is accepted by the field but cannot be part of an address. Building the address
  // replaces it with 10088 and writes that back, so the field read afterwards no longer holds 0.
  doc.SetText(Field::ServerPort, "0");
  EXPECT_EQ(commands.NewsPageUrl(), "http://localhost:10088/velm.htm");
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

TEST_F(PreviewCommandsTest, AContentChangeClosesTheBrowserOnce) {
  commands.PrevNewExecute();
  const int pid = Ext().ProcessId();
  doc.SetText(Field::fHtm1, "Updated: ");
  EXPECT_FALSE(Ext().Active());
  EXPECT_FALSE(ProcessGroupAlive(pid));
  EXPECT_TRUE(doc.BrowserNeedsStart);
  EXPECT_TRUE(doc.NewsPageStale);
  doc.SetText(Field::fHtm1, "Last update: ");
  // The second change finds the browser already closed and BrowserNeedsStart set, so it requests
  // no further stop and the count stays at one.
  EXPECT_EQ(ui.browserStops, 1);

  // A setting that leaves the page as it is leaves the browser open.
  doc.NewsPageStale = false;
  commands.PrevNewExecute();
  ASSERT_TRUE(Ext().Active());
  doc.SetText(Field::PassWord, "secret");
  EXPECT_TRUE(Ext().Active());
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
  const int pid = Ext().ProcessId();
  commands.ClosePrevExecute();
  // The command is disabled as soon as the close was requested, before any poll. BrowserNeedsStart
  // is checked only after polling.
  EXPECT_FALSE(commands.ClosePrevUpdate());
  EXPECT_FALSE(ProcessGroupAlive(pid));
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

TEST_F(PreviewCommandsTest, WithoutADefaultBrowserNothingOpensAndTheNextPreviewTriesAgain) {
  std::filesystem::remove(desk.Path("config/mimeapps.list"));
  commands.PrevNewExecute();
  EXPECT_FALSE(Ext().Active());
  EXPECT_TRUE(doc.BrowserNeedsStart);
  EXPECT_TRUE(ui.asked.empty());
  // A missing default browser does not turn on the alternative start, so once one is installed the
  // next preview starts and watches it as usual.
  EXPECT_FALSE(commands.SafeBrowseChecked());

  desk.InstallBrowser();
  commands.PrevNewExecute();
  EXPECT_TRUE(Ext().Active());
  EXPECT_EQ(Shown(), Args{kNews});
}

}  // namespace
}  // namespace corvane
