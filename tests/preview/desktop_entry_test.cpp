// Desktop entries: reading them, finding them by ID, and the argument vector of an Exec line.
#include "preview/desktop_entry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "preview/stand_in_desktop.h"

namespace corvane {
namespace {

using Args = std::vector<std::string>;
const std::string kUrl = "http://localhost:10088/velm.htm";

// Spaces around the equals sign and the carriage return after Exec are dropped. A translated name
// does not replace the plain one, and the Exec of the later action group does not replace that of
// the main group.
TEST(DesktopEntryTest, ReadsTheMainGroupWithItsEscapes) {
  const auto entry = ParseDesktopEntry(
      "# comment\n"
      "[Desktop Entry]\n"
      "Type=Application\n"
      "Name = Web\\sBrowser\n"
      "Name[de]=Netz\n"
      "Icon=web\n"
      "Exec=\"/opt/my\\sweb/run\" --a\\\\b %u\r\n"
      "[Desktop Action new-window]\n"
      "Exec=other %u\n",
      "/apps/web.desktop");
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->name, "Web Browser");
  EXPECT_EQ(entry->icon, "web");
  EXPECT_EQ(entry->exec, "\"/opt/my web/run\" --a\\b %u");
  EXPECT_EQ(entry->path, "/apps/web.desktop");

  // An entry without a command, one marked hidden and one without the main group all give no
  // entry, as does a file that cannot be read.
  EXPECT_FALSE(ParseDesktopEntry("[Desktop Entry]\nName=No command\n", ""));
  EXPECT_FALSE(ParseDesktopEntry("[Desktop Entry]\nExec=web %u\nHidden=true\n", ""));
  EXPECT_FALSE(ParseDesktopEntry("[Other]\nExec=web %u\n", ""));
  EXPECT_FALSE(ReadDesktopEntry("no/such/file.desktop"));
}

// An empty expected value means that the line is refused; that differs from a list without the
// document.
struct ExecCase {
  const char* what;
  std::string exec;  // the Exec value after its string escapes
  std::string document;
  std::optional<Args> expected;
};

TEST(DesktopEntryTest, ExpandsTheExecLine) {
  // The address holds blanks, quotes and shell characters, and must still arrive as one unchanged
  // argument, because the result is a vector and no shell splits it.
  const std::string hostile = "http://x/a b'c\"d;e$(touch f)`touch g`|h&i";
  // The first unquoted document code takes the address and later ones vanish. If none takes it, it
  // is appended: in sh -c "exec web %u" the quoted code becomes nothing and the address follows as
  // a separate argument.
  const ExecCase cases[] = {
      {"%u", "web %u", kUrl, Args{"web", kUrl}},
      {"%U", "web %U", kUrl, Args{"web", kUrl}},
      {"%f", "web %f", kUrl, Args{"web", kUrl}},
      {"%1 of a hand-made entry", "web %1", kUrl, Args{"web", kUrl}},
      {"options around", "web --new-window %u --x", kUrl, Args{"web", "--new-window", kUrl, "--x"}},
      {"inside a word", "web --url=%u", kUrl, Args{"web", "--url=" + kUrl}},
      {"no field code: appended", "web --private", kUrl, Args{"web", "--private", kUrl}},
      {"only the first takes it", "web %u %U %f", kUrl, Args{"web", kUrl}},
      {"quoted program", "\"/opt/my web/run\" %u", kUrl, Args{"/opt/my web/run", kUrl}},
      {"quoting escapes", "web \"a \\\"q\\\" \\$x \\\\ \\`y\\` \\n\"", "",
       Args{"web", "a \"q\" $x \\ `y` \\n"}},
      {"empty quoted argument stays", "web \"\" %u", kUrl, Args{"web", "", kUrl}},
      {"%%", "web %% 100%% %u", kUrl, Args{"web", "%", "100%", kUrl}},
      {"%i %c %k", "web %i %c %k %u", kUrl,
       Args{"web", "--icon", "web-icon", "Web", "/apps/web.desktop", kUrl}},
      {"deprecated codes vanish", "web %d %D %n %N %v %m %z %u", kUrl, Args{"web", kUrl}},
      {"tabs separate", "web\t%u", kUrl, Args{"web", kUrl}},
      {"a field code in quotes is no slot", "sh -c \"exec web %u\"", kUrl,
       Args{"sh", "-c", "exec web ", kUrl}},
      {"shell characters stay one argument", "web %u", hostile, Args{"web", hostile}},
      {"no document", "web %u", "", Args{"web"}},
      {"unclosed quote", "web \"%u", kUrl, std::nullopt},
      {"document as the program", "%u --x", kUrl, std::nullopt},
      {"no program", "  %i ", kUrl, std::nullopt},
  };
  for (const ExecCase& c : cases) {
    // The members are path, exec, name and icon, which supply %k, the line itself, %c and %i.
    DesktopEntry entry{"/apps/web.desktop", c.exec, "Web", "web-icon"};
    EXPECT_EQ(ExpandExec(entry, c.document), c.expected) << c.what;
  }
  // Without an icon, %i must leave no argument at all, neither --icon nor an empty string.
  DesktopEntry noIcon{"", "web %i %u", "", ""};
  EXPECT_EQ(ExpandExec(noIcon, kUrl), (Args{"web", kUrl}));
}

TEST(DesktopEntryTest, FileEscapesComeBeforeTheQuoting) {
  // Four backslashes in the file are one in the argument; "\\$" is a dollar sign.
  const auto entry =
      ParseDesktopEntry("[Desktop Entry]\nExec=web \"a\\\\\\\\b \\\\$HOME\" %u\n", "");
  ASSERT_TRUE(entry);
  // Parsing turns four backslashes into two, and the quoting turns those into one. Likewise
  // \\$HOME becomes \$HOME and then $HOME, which is not replaced by the variable's value.
  EXPECT_EQ(ExpandExec(*entry, kUrl), (Args{"web", "a\\b $HOME", kUrl}));
}

TEST(DesktopEntryTest, FindsEntriesInTheDataFoldersInOrder) {
  namespace fs = std::filesystem;
  test::StandInDesktop desk;
  const std::string second = desk.Path("sysdata2");
  // Two system folders, separated by a colon, let the test check the order between them.
  setenv("XDG_DATA_DIRS", (desk.Path("sysdata") + ":" + second).c_str(), 1);
  auto put = [](const std::string& file) {
    fs::create_directories(fs::path(file).parent_path());
    test::WriteFileBytes(file, "[Desktop Entry]\nExec=x\n");
  };
  // The same ID exists in the user's folder and in a system one; the user's must win.
  put(desk.Path("data/applications/both.desktop"));
  put(desk.Path("sysdata/applications/both.desktop"));
  put(second + "/applications/late.desktop");
  put(desk.Path("sysdata/applications/vendor/app.desktop"));

  EXPECT_EQ(FindDesktopFile("both.desktop"), desk.Path("data/applications/both.desktop"));
  EXPECT_EQ(FindDesktopFile("late.desktop"), second + "/applications/late.desktop");
  // A dash in an ID can stand for a subfolder, here vendor/app.desktop.
  EXPECT_EQ(FindDesktopFile("vendor-app.desktop"),
            desk.Path("sysdata/applications/vendor/app.desktop"));
  EXPECT_EQ(FindDesktopFile("missing.desktop"), "");
  EXPECT_EQ(FindDesktopFile("vendor/app.desktop"), "");
  // This path leads to an existing file, so the empty result shows that an ID with a slash is
  // refused, not just not found.
  EXPECT_EQ(FindDesktopFile("../applications/both.desktop"), "");
  EXPECT_EQ(FindDesktopFile(""), "");

  // This comes last because the lookups above need the variable. Without it, .local/share under
  // the home folder takes first place.
  unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(XdgDataDirs(),
            (Args{desk.Path("home") + "/.local/share", desk.Path("sysdata"), second}));
}

}  // namespace
}  // namespace corvane
