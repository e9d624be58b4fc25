// The browser launcher with a stand-in browser found the way a desktop finds its default
// browser: start with the URL in place, hostile URLs as one argument, watching, closing,
// failures, and the start through the desktop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cctype>
#include <filesystem>
#include <thread>

#include "preview/ext_app.h"
#include "preview/stand_in_desktop.h"
#include "support/scripted_ui.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
const Bytes kNewsUrl = "http://localhost:10088/velm.htm";

class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest() {
    ext.OnAppClose = [this](TExtAppEx&) { ++appCloses; };
    ext.OnOpenFail = [this](TExtAppEx&) { ++openFails; };
  }

  // Polls as the host's timer would until the launcher reports the end of the program.
  bool PollUntilClosed() {
    return test::WaitUntil([&] { return appCloses > 0; }, std::chrono::seconds(10),
                           [&] {
                             if (timer.running) ext.PollProcess();
                           });
  }

  // A stand-in browser of its own, installed as the default.
  std::string InstallScript(const std::string& name, const std::string& bash) {
    const std::string path = desk.Path(name);
    test::WriteFileBytes(path, "#!/bin/bash\n" + bash);
    fs::permissions(path, fs::perms::owner_all);
    desk.InstallEntry(name + ".desktop", path + " %u");
    return path;
  }

  test::StandInDesktop desk;
  test::ScriptedUi ui;
  test::ManualTimer timer;
  TExtAppEx ext{ui, timer.Host()};
  int appCloses = 0;
  int openFails = 0;
};

TEST_F(LauncherTest, StartsTheDefaultBrowserWithTheUrlInPlace) {
  struct Case {
    std::string execArgs;
    Args expected;
  } cases[] = {
      {"%u", {kNewsUrl}},
      {"%U", {kNewsUrl}},
      {"--new-window %u --flag", {"--new-window", kNewsUrl, "--flag"}},
      {"--private", {"--private", kNewsUrl}},
      {"--url=%u", {"--url=" + kNewsUrl}},
      {"%1", {kNewsUrl}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.execArgs);
    desk.InstallBrowser(c.execArgs);
    ext.SetFilename(kNewsUrl);
    ext.SetActive(true);
    ASSERT_TRUE(ext.Active());
    EXPECT_TRUE(timer.running);
    EXPECT_EQ(timer.interval, 500);
    EXPECT_EQ(desk.BrowserArgs(ext.ProcessId()), c.expected);
    ext.SetActive(false);
    ext.SetFilename({});
  }
  EXPECT_EQ(openFails, 0);
  EXPECT_TRUE(ui.asked.empty());
}

TEST_F(LauncherTest, HostileUrlsArriveAsOneArgumentAndRunNothing) {
  desk.InstallBrowser();
  const std::string trap = desk.Path("ran");
  const Bytes tail = "a b'c\"d;touch " + trap + "1;$(touch " + trap + "2)`touch " + trap +
                     "3`|touch " + trap + "4&x=%20%u";
  for (const Bytes& url :
       {Bytes(kNewsUrl + "?" + tail), Bytes("mailto:me@example.org?subject=" + tail),
        Bytes("HTTP://LOCALHOST:10088/" + tail)}) {
    SCOPED_TRACE(url);
    ext.SetFilename(url);
    ext.SetActive(true);
    ASSERT_TRUE(ext.Active());
    EXPECT_EQ(desk.BrowserArgs(ext.ProcessId()), Args{url});
    ext.SetActive(false);
  }
  for (int i = 1; i <= 4; ++i) EXPECT_FALSE(fs::exists(trap + std::to_string(i)));
}

TEST_F(LauncherTest, WatchesTheBrowserUntilItEndsByItself) {
  desk.InstallBrowser();
  ext.SetFilename(kNewsUrl);
  ext.SetActive(true);
  const int pid = ext.ProcessId();
  ASSERT_NE(pid, 0);
  ASSERT_FALSE(desk.BrowserArgs(pid).empty());

  ext.PollProcess();  // still running: nothing happens
  EXPECT_TRUE(ext.Active());
  EXPECT_EQ(appCloses, 0);

  desk.ReleaseBrowsers();
  ASSERT_TRUE(PollUntilClosed());
  EXPECT_EQ(appCloses, 1);
  EXPECT_FALSE(ext.Active());
  EXPECT_FALSE(timer.running);
  EXPECT_EQ(ext.ProcessId(), 0);
  ext.PollProcess();  // a late tick after the timer stopped changes nothing
  EXPECT_EQ(appCloses, 1);
}

TEST_F(LauncherTest, ClosingEndsTheBrowserAndItsHelpers) {
  // A browser that starts a helper process, as real browsers do.
  InstallScript("with-helper", "sleep 60 &\n" + test::WaitLoop("true"));
  ext.SetFilename(kNewsUrl);
  ext.SetActive(true);
  const int pid = ext.ProcessId();
  ASSERT_NE(pid, 0);
  EXPECT_EQ(getsid(pid), pid);  // a session and process group of its own
  ASSERT_TRUE(test::WaitUntil([&] {
    int members = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string name = e.path().filename().string();
      if (!name.empty() && std::isdigit(static_cast<unsigned char>(name[0])) &&
          getpgid(std::stoi(name)) == pid)
        ++members;
    }
    return members >= 2;
  }));

  ext.SetActive(false);
  EXPECT_FALSE(ext.Active());
  EXPECT_FALSE(ProcessGroupAlive(pid));
  // The timer goes on, and its next tick reports the end.
  EXPECT_TRUE(timer.running);
  EXPECT_EQ(appCloses, 0);
  ext.PollProcess();
  EXPECT_EQ(appCloses, 1);
  EXPECT_FALSE(timer.running);
}

// A browser asked to end gets SIGTERM alone and the time for its own clean shutdown (a
// browser ends its helpers itself, saves its session and marks its profile closed); only
// what is left of its process group afterwards is signalled.
TEST_F(LauncherTest, ClosingAsksTheBrowserItselfFirstAndWaitsForItsShutdown) {
  const std::string log = desk.Path("gentle.log");
  InstallScript("gentle", "log='" + log +
                              "'\n"
                              "( trap 'echo helper-term >> \"$log\"; exit 0' TERM\n" +
                              test::WaitLoop("true") + ") &\n" + test::WaitLoop("false") +
                              "trap 'echo leader-term >> \"$log\"; read -t 0.4 -u 3 _; "
                              "echo leader-done >> \"$log\"; exit 0' TERM\n"
                              ": > \"$0.ready\"\n" +
                              test::WaitLoop("true"));
  ext.SetFilename(kNewsUrl);
  ext.SetActive(true);
  const int pid = ext.ProcessId();
  ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(desk.Path("gentle.ready")); }));
  ext.SetActive(false);
  EXPECT_FALSE(ProcessGroupAlive(pid));
  EXPECT_EQ(test::ReadFileBytes(log), "leader-term\nleader-done\nhelper-term\n");
}

// A real browser closed by the launcher shuts down on its own: its profile does not record
// a crash, so its next start asks nothing about restoring pages.
TEST_F(LauncherTest, ARealBrowserClosesCleanly) {
  const char* chromium = "/usr/bin/chromium";
  if (!fs::exists(chromium)) GTEST_SKIP() << "chromium is not installed";
  const std::string profile = desk.Path("chromium-profile");
  desk.InstallEntry("chromium-test.desktop",
                    std::string(chromium) +
                        " --headless=new --no-sandbox --disable-gpu --no-first-run "
                        "--disable-background-networking --disable-component-update "
                        "--user-data-dir=" +
                        profile + " %u");
  ext.SetFilename("http://localhost:1/velm.htm");
  ext.SetActive(true);
  const int pid = ext.ProcessId();
  ASSERT_NE(pid, 0);
  const std::string preferences = profile + "/Default/Preferences";
  ASSERT_TRUE(
      test::WaitUntil([&] { return fs::exists(profile + "/Default"); }, std::chrono::seconds(30)));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the browser settles, as in use
  const auto closing = std::chrono::steady_clock::now();
  ext.SetActive(false);
  EXPECT_FALSE(ProcessGroupAlive(pid));
  // It ended by itself, within the grace period.
  EXPECT_LT(std::chrono::steady_clock::now() - closing, ext.TerminateGrace);
  const Bytes prefs = test::ReadFileBytes(preferences);
  EXPECT_NE(prefs.find("\"exit_type\""), Bytes::npos) << prefs.substr(0, 400);
  EXPECT_EQ(prefs.find("\"exit_type\":\"Crashed\""), Bytes::npos);
}

TEST_F(LauncherTest, ABrowserThatIgnoresTerminationIsKilled) {
  InstallScript("stubborn", "trap '' TERM\n: > \"$0.ready\"\n" + test::WaitLoop("true"));
  ext.TerminateGrace = std::chrono::milliseconds(300);
  ext.SetFilename(kNewsUrl);
  ext.SetActive(true);
  const int pid = ext.ProcessId();
  ASSERT_TRUE(test::WaitUntil([&] { return fs::exists(desk.Path("stubborn.ready")); }));
  ext.SetActive(false);
  EXPECT_FALSE(ProcessGroupAlive(pid));
}

TEST_F(LauncherTest, ANewAddressRestartsTheRunningBrowser) {
  desk.InstallBrowser();
  ext.SetFilename(kNewsUrl);
  ext.SetActive(true);
  const int first = ext.ProcessId();
  ASSERT_EQ(desk.BrowserArgs(first), Args{kNewsUrl});

  ext.SetFilename(kNewsUrl);  // the same address: nothing happens
  EXPECT_EQ(ext.ProcessId(), first);

  ext.SetFilename("http://localhost:10088/index.htm");
  EXPECT_TRUE(ext.Active());
  EXPECT_FALSE(ProcessGroupAlive(first));
  EXPECT_NE(ext.ProcessId(), first);
  EXPECT_EQ(desk.BrowserArgs(ext.ProcessId()), Args{"http://localhost:10088/index.htm"});
  EXPECT_EQ(appCloses, 0);  // the restarted browser is the one watched now
}

TEST_F(LauncherTest, AProgramThatCannotStartRaisesOpenFail) {
  struct Case {
    const char* what;
    std::function<void()> setUp;
  } cases[] = {
      // xdg-mime passes over defaults whose program is missing, but not over one that is
      // there and cannot run.
      {"broken program",
       [&] {
         InstallScript("broken", "");
         test::WriteFileBytes(desk.Path("broken"), "#!/nonexistent/interpreter\n");
       }},
      // Desktops whose settings tool does not look at the program name a missing one.
      {"missing program",
       [&] {
         desk.InstallEntry("gone.desktop", desk.Path("uninstalled/browser") + " %u");
         test::WriteFileBytes(desk.Path("bin/xdg-settings"), "#!/bin/sh\necho gone.desktop\n");
         fs::permissions(desk.Path("bin/xdg-settings"), fs::perms::owner_all);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    openFails = 0;
    c.setUp();
    ext.SetFilename(kNewsUrl + c.what);
    ext.SetActive(true);
    EXPECT_EQ(openFails, 1);
    EXPECT_FALSE(ext.Active());
    EXPECT_FALSE(timer.running);
    EXPECT_TRUE(ui.asked.empty());
  }
}

TEST_F(LauncherTest, NoDefaultBrowserStartsNothingAndSaysNothing) {
  struct Case {
    const char* what;
    std::function<void()> setUp;
  } cases[] = {
      {"no default set", [] {}},
      {"default names no entry",
       [&] {
         desk.SetDefaults({{"x-scheme-handler/http", "nowhere.desktop"}});
       }},
      {"entry with an unusable Exec line",
       [&] { desk.InstallEntry("broken.desktop", "\"unclosed %u"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.setUp();
    ext.SetFilename(kNewsUrl);
    ext.SetActive(true);
    EXPECT_FALSE(ext.Active());
    EXPECT_EQ(openFails, 0);
    EXPECT_TRUE(ui.asked.empty());
    EXPECT_EQ(desk.BrowserStarts(), 0);
  }
}

TEST_F(LauncherTest, OtherUrlsGoToTheirSchemesHandler) {
  desk.InstallBrowser();
  ext.SetFilename("https://www.example.org/");
  ext.SetActive(true);
  ASSERT_TRUE(ext.Active());
  EXPECT_EQ(desk.BrowserArgs(ext.ProcessId()), Args{"https://www.example.org/"});
  ext.SetActive(false);

  // A scheme without a handler, and a file that does not exist: an error box, no start.
  for (const Bytes& document : {Bytes("gopher://example.org/"), Bytes("www.example.org")}) {
    ui.asked.clear();
    ext.SetFilename(document);
    ext.SetActive(true);
    EXPECT_FALSE(ext.Active());
    ASSERT_EQ(ui.asked.size(), 1u) << document;
    EXPECT_EQ(ui.asked[0].kind, MessageKind::Error);
    EXPECT_NE(ui.asked[0].text.find(document), Bytes::npos);
  }
  EXPECT_EQ(desk.BrowserStarts(), 1);
}

TEST_F(LauncherTest, DestroyingTheLauncherEndsTheBrowserUnlessToldOtherwise) {
  desk.InstallBrowser();
  int kept = 0, ended = 0;
  {
    TExtAppEx other(ui, timer.Host());
    other.SetFilename(kNewsUrl);
    other.SetActive(true);
    ended = other.ProcessId();
  }
  EXPECT_FALSE(ProcessGroupAlive(ended));
  {
    TExtAppEx other(ui, timer.Host());
    other.AutoTerminateOnDestroy = false;
    other.SetFilename(kNewsUrl);
    other.SetActive(true);
    kept = other.ProcessId();
  }
  EXPECT_TRUE(ProcessGroupAlive(kept));
  desk.ReleaseBrowsers();
  EXPECT_TRUE(test::WaitUntil([&] { return !ProcessGroupAlive(kept); }));
}

TEST_F(LauncherTest, RefreshRateRestartsARunningTimer) {
  desk.InstallBrowser();
  ext.SetRefreshRate(250);
  EXPECT_FALSE(timer.running);
  ext.SetFilename(kNewsUrl);
  ext.SetActive(true);
  EXPECT_EQ(timer.interval, 250);
  ext.SetRefreshRate(100);
  EXPECT_EQ(ext.GetRefreshRate(), 100);
  EXPECT_EQ(timer.interval, 100);
}

TEST_F(LauncherTest, ShellOpenHandsTheUrlToXdgOpenAsOneArgument) {
  const Bytes url = kNewsUrl + "?q=a b'c\"d;$(touch " + desk.Path("ran") + ")`id`";
  EXPECT_EQ(ShellOpen(url), "");
  ASSERT_TRUE(test::WaitUntil([&] { return desk.ShellOpens().size() == 1; }));
  EXPECT_EQ(desk.ShellOpens()[0], Args{url});
  EXPECT_FALSE(fs::exists(desk.Path("ran")));

  // A file is handed over by its absolute path, so it never reads as an option.
  const fs::path before = fs::current_path();
  fs::current_path(desk.Root());
  EXPECT_EQ(ShellOpen("--help"), "");
  fs::current_path(before);
  ASSERT_TRUE(test::WaitUntil([&] { return desk.ShellOpens().size() == 2; }));
  EXPECT_EQ(desk.ShellOpens()[1], Args{desk.Root() + "/--help"});

  setenv("PATH", desk.Path("home").c_str(), 1);
  EXPECT_NE(ShellOpen(url), "");
}

// xdg-open that knows no program ends at once with a failure, which is reported; one that
// runs the browser in front of it is taken as started once its time is up.
TEST_F(LauncherTest, ShellOpenReportsAnXdgOpenThatFails) {
  const std::string program = desk.Path("bin/xdg-open");
  test::WriteFileBytes(program, "#!/bin/sh\necho 'no method available' >&2\nexit 3\n");
  EXPECT_EQ(ShellOpen(kNewsUrl), "xdg-open ended with status 3");
  test::WriteFileBytes(program, "#!/bin/bash\n" + test::WaitLoop("[ -d '" + desk.Root() + "' ]"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(ShellOpen(kNewsUrl, std::chrono::milliseconds(200)), "");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
}

}  // namespace
}  // namespace corvane
