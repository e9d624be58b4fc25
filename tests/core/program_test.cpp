// Program folders, path helpers, preferences, the codec and the date text.
#include "core/program.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/clock.h"
#include "core/codec.h"
#include "core/errors.h"
#include "core/preferences.h"
#include "core/text_utils.h"
#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

namespace fs = std::filesystem;
using test::ScriptedUi;
using test::TempDir;

// Covers the helpers that build local and FTP paths, the preference store, number and line
// parsing, conversion between code pages and UTF-8, and the clock. Much of this runs on
// process-wide state: the program folder, XDG_CONFIG_HOME, the date format and the clock source. A
// test therefore sets what it needs before it calls anything, and the preference and clock tests
// undo their settings at the end.
TEST(Paths, GetDirNameStaysInsideWorkDir) {
  TempDir dir;
  SetProgramDir(dir.Path().string());
  const std::string work = dir.Path().string() + "/WorkDir";
  // Dot segments are dropped, not resolved: "a/./b/.." stays at a/b instead of going back to a,
  // and leading ".." cannot climb above WorkDir. Backslashes count as separators and doubled ones
  // collapse.
  const std::pair<const char*, std::string> cases[] = {
      {"/images//logo.gif", work + "/images/logo.gif"},
      {"/a//b\\c.htm", work + "/a/b/c.htm"},
      {"../x.htm", work + "/x.htm"},
      {"/../../etc/passwd", work + "/etc/passwd"},
      {"a/./b/..", work + "/a/b"},
      {"/", work},
      {"", work},
      {"news.htm", work + "/news.htm"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(GetDirName(name), expected) << name;
}

TEST(Paths, GetDirNameWithoutProgramDirFails) {
  SetProgramDir("/nonexistent/corvane-test");
  // A plain try block, because the message is compared too; FAIL catches the case where nothing is
  // thrown.
  try {
    GetDirName("x.htm");
    FAIL();
  } catch (const CorvaneError& e) {
    EXPECT_EQ(e.Message(), "Cannot create directory /nonexistent/corvane-test");
  }
}

TEST(Paths, GetFtpName) {
  // The last separator becomes a backslash between folder and file name; those before it become
  // single forward slashes, with one put in front. A name without a folder gets just the
  // backslash.
  const std::pair<const char*, const char*> cases[] = {
      {"news.htm", "\\news.htm"},
      {"images/a.jpg", "/images\\a.jpg"},
      {"\\x\\\\y/z.htm", "/x/y\\z.htm"},
      {"/www/news/n.htm", "/www/news\\n.htm"},
      {"", "\\"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(GetFtpName(name), expected) << name;
}

TEST(Paths, WsuFileList) {
  TempDir dir;
  // The ending is matched in any case and removed once, so "a.b.wsu" becomes "a.b"; "wsu" has no
  // dot and is no match.
  for (const char* f : {"a.wsu", "a.b.wsu", "c.WSU", "notes.txt", "wsu"})
    test::WriteFileBytes(dir / f, "x");
  fs::create_directory(dir.Path() / "folder.wsu");
  auto names = ListWsuFiles(dir.Path().string());
  // Directory order is unspecified, so the names are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "a.b", "c"}));
  EXPECT_TRUE(ListWsuFiles((dir.Path() / "missing").string()).empty());
}

TEST(Paths, ReadOnlyDevice) {
  TempDir dir;
  EXPECT_FALSE(IsReadOnlyDevice(dir.Path().string()));
  // Any read-only mount of this machine counts as a read-only medium.
  std::ifstream mounts("/proc/mounts");
  std::string device, point, type, options;
  while (mounts >> device >> point >> type >> options) {
    // Discards the remaining fields of the mount line; device serves as scratch and is read afresh
    // in the next round.
    std::getline(mounts, device);
    // Looks for "ro" as the first option, so that "errors=remount-ro" on a writable mount does not
    // count. A machine without such a mount skips this check.
    if ((options == "ro" || options.rfind("ro,", 0) == 0) && fs::is_directory(point)) {
      EXPECT_TRUE(IsReadOnlyDevice(point)) << point;
      break;
    }
  }
}

TEST(Preferences, MissingStoreBeepsAndSavingCreatesIt) {
  TempDir dir;
  setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1);
  ScriptedUi ui;
  EXPECT_EQ(LoadPreference(ui, "AlternativeBrowse"), "");
  EXPECT_EQ(ui.beeps, 1);
  SavePreference("AlternativeBrowse", "Yes");
  SavePreference("DefaultCharset", "204");
  SavePreference("AlternativeBrowse", "No");
  EXPECT_EQ(LoadPreference(ui, "AlternativeBrowse"), "No");
  EXPECT_EQ(LoadPreference(ui, "DefaultCharset"), "204");
  // An unknown key in an existing store gives an empty value silently: the beep count stays at 1.
  EXPECT_EQ(LoadPreference(ui, "Other"), "");
  EXPECT_EQ(ui.beeps, 1);
  EXPECT_TRUE(fs::exists(dir.Path() / "Corvane" / "Corvane.ini"));
  unsetenv("XDG_CONFIG_HOME");
}

TEST(TextUtils, WholeNumbers) {
  // A sign is allowed but no spaces or other characters, and a value one past the int range is
  // refused instead of wrapping.
  const std::pair<const char*, std::optional<int>> cases[] = {
      {"80", 80},
      {"+80", 80},
      {"-80", -80},
      {" 80", std::nullopt},
      {"80 ", std::nullopt},
      {"$50", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"2147483647", 2147483647},
      {"2147483648", std::nullopt},
      {"-2147483648", INT32_MIN},
      {"0x10", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(ParseWholeNumber(text), expected) << text;
  EXPECT_EQ(ParsePort("65535"), 65535);
  EXPECT_FALSE(ParsePort("0"));
  EXPECT_FALSE(ParsePort("65536"));
}

TEST(TextUtils, Lines) {
  // LF, CRLF and a lone CR all end a line. A break at the very end adds no empty line, a second
  // one does, and a zero byte ends the text.
  EXPECT_EQ(SplitLines("a\nb\r\nc\rd"), (std::vector<Bytes>{"a", "b", "c", "d"}));
  EXPECT_EQ(SplitLines("a\r\n"), (std::vector<Bytes>{"a"}));
  EXPECT_EQ(SplitLines("a\r\n\r\n"), (std::vector<Bytes>{"a", ""}));
  EXPECT_EQ(SplitLines(Bytes("a\0b", 3)), (std::vector<Bytes>{"a"}));
  EXPECT_EQ(NormalizeLines("x\ny\n"), "x\r\ny");
}

TEST(Codec, EveryByteSurvivesTheRoundTrip) {
  Bytes all;
  for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
  for (int charset : {0, 161, 162, 177, 178, 186, 204, 238, 222, 77, 255}) {
    const std::string utf8 = BytesToUtf8(all, charset);
    EXPECT_EQ(Utf8ToBytes(utf8, charset), all) << charset;
  }
  // 0x81 has no letter in this code page and maps to the code point of the same number, which lets
  // it survive the round trip.
  EXPECT_EQ(BytesToUtf8("\x80\x81\xe9", 0), "\u20ac\u0081\u00e9");
  EXPECT_EQ(BytesToUtf8("\xc0", 204), "\u0410");
  // The Hebrew and Vietnamese code pages, whose converters hold a letter back to see whether
  // a combining mark follows: each byte is still its own letter, both ways.
  EXPECT_EQ(BytesToUtf8("\xf9\xec\xe5\xed", 177), "\u05e9\u05dc\u05d5\u05dd");
  EXPECT_EQ(BytesToUtf8("\xc3\xe0", 163), "\u0102\u00e0");
  // The Vietnamese text holds a letter followed by a combining dot; both must come back as
  // separate code points, not composed into one.
  for (const auto& [charset, text] :
       {std::pair{177, "\u05e9\u05dc\u05d5\u05dd \u05e2\u05d5\u05dc\u05dd"},
        std::pair{163, "Vi\u00ea\u0323t Nam \u0102"}}) {
    bool lost = false;
    const Bytes bytes = Utf8ToBytes(text, charset, &lost);
    EXPECT_FALSE(lost) << charset;
    EXPECT_EQ(BytesToUtf8(bytes, charset), text) << charset;
  }
  bool lossy = false;
  // A letter outside the code page becomes "?" and sets the flag, so a caller can tell it from a
  // real question mark.
  EXPECT_EQ(Utf8ToBytes("\u0410", 0, &lossy), "?");
  EXPECT_TRUE(lossy);
}

TEST(Clock, DateTimeConversions) {
  // Day 0 is 30 December 1899 and the fraction is the time of day: .5 is noon and .75 is 18:00.
  EXPECT_EQ(ToDateTime({1899, 12, 30}), 0.0);
  EXPECT_EQ(ToDateTime({1900, 1, 1}), 2.0);
  EXPECT_DOUBLE_EQ(ToDateTime({2026, 12, 15, 12, 0, 0}), 46371.5);
  const CivilDate c = FromDateTime(46371.75);
  EXPECT_EQ(c.year, 2026);
  EXPECT_EQ(c.month, 12);
  EXPECT_EQ(c.day, 15);
  EXPECT_EQ(c.hour, 18);
  SetDateFormat("%Y-%m-%d");
  EXPECT_EQ(DateText(46371.75), "2026-12-15");
  SetDateFormat(std::nullopt);
  // Without a locale setting the short date still carries a four-digit year.
  EXPECT_NE(DateText(46371.75).find("2026"), std::string::npos);
  SetClock([] { return 1234.5; });
  EXPECT_EQ(Now(), 1234.5);
  // An empty function brings back the real clock; 46000 lies 371 days before the date used above.
  SetClock({});
  EXPECT_GT(Now(), 46000.0);
}

}  // namespace
}  // namespace corvane
