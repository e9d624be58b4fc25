// The preferences the window remembers: the documents opened last and the window's place.
#include "core/preferences.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "support/scripted_ui.h"
#include "support/temp_dir.h"

namespace corvane {
namespace {

// Exercises the list of recent documents, the window's place and the picture folder, first as
// plain list handling and then through the preference store. ConfigDir points XDG_CONFIG_HOME at
// an empty temporary folder while it lives, so a test starts without a store and leaves the user's
// own alone. The variable belongs to the whole process and is unset afterwards, not put back to an
// earlier value.
struct ConfigDir {
  test::TempDir dir;
  ConfigDir() { setenv("XDG_CONFIG_HOME", dir.Path().c_str(), 1); }
  ~ConfigDir() { unsetenv("XDG_CONFIG_HOME"); }
};

TEST(RecentDocuments, NewestFirstWithoutRepeatsAndAtMostTen) {
  std::vector<std::string> list;
  // Twelve documents go in, two more than the list holds, so 12 down to 3 remain.
  for (int i = 1; i <= 12; ++i) list = WithRecentDocument(list, "/s/" + std::to_string(i) + ".wsu");
  ASSERT_EQ(list.size(), kRecentDocumentCount);
  EXPECT_EQ(list.front(), "/s/12.wsu");
  EXPECT_EQ(list.back(), "/s/3.wsu");  // 1 and 2 dropped out
  // Opening one already listed moves it up, once.
  list = WithRecentDocument(list, "/s/7.wsu");
  ASSERT_EQ(list.size(), kRecentDocumentCount);
  EXPECT_EQ(list[0], "/s/7.wsu");
  EXPECT_EQ(list[1], "/s/12.wsu");
  EXPECT_EQ(std::count(list.begin(), list.end(), "/s/7.wsu"), 1);
}

TEST(RecentDocuments, SurviveTheStoreAndKeepOtherPreferences) {
  ConfigDir config;
  EXPECT_TRUE(LoadRecentDocuments().empty());  // no store yet
  SavePreference("DefaultCharset", "161");
  // The path with " = " shows that a value may contain the sign that parts it from its key.
  const std::vector<std::string> paths = {"/a/news.wsu", "/b/with = sign.wsu", "/c/x.wsu"};
  SaveRecentDocuments(paths);
  EXPECT_EQ(LoadRecentDocuments(), paths);
  // A shorter list must also clear the surplus entries, or the second and third old paths would
  // come back.
  SaveRecentDocuments({"/c/x.wsu"});
  EXPECT_EQ(LoadRecentDocuments(), std::vector<std::string>{"/c/x.wsu"});
  test::ScriptedUi ui;
  EXPECT_EQ(LoadPreference(ui, "DefaultCharset"), "161");
}

TEST(WindowPlace, StoredAndReadBackOrNoneWhenDamaged) {
  ConfigDir config;
  EXPECT_FALSE(LoadWindowPlace());
  SaveWindowPlace({40, 30, 800, 600, false});
  auto place = LoadWindowPlace();
  ASSERT_TRUE(place);
  EXPECT_EQ(place->x, 40);
  EXPECT_EQ(place->y, 30);
  EXPECT_EQ(place->width, 800);
  EXPECT_EQ(place->height, 600);
  EXPECT_FALSE(place->maximized);
  // A negative position is valid, unlike the negative width among the damaged texts below.
  SaveWindowPlace({-10, 0, 1000, 700, true});
  place = LoadWindowPlace();
  ASSERT_TRUE(place);
  EXPECT_EQ(place->x, -10);
  EXPECT_TRUE(place->maximized);
  // Too few numbers, a zero or negative width, letters and a trailing character all give no place,
  // never a partly read one.
  for (const char* damaged : {"", "1,2,3", "1,2,0,5", "a,b,c,d", "1,2,3,4x", "1,2,-3,4"}) {
    SavePreference("WindowGeometry", damaged);
    EXPECT_FALSE(LoadWindowPlace()) << damaged;
  }
}

TEST(PictureFolder, RemembersTheFolderLastOpenedUntilItIsGone) {
  ConfigDir config;
  EXPECT_EQ(LoadPictureFolder(), "");
  test::TempDir photos;
  const std::string folder = (photos.Path() / "Holiday = 2026").string();
  // The folder has to exist, since a missing one is not returned.
  std::filesystem::create_directory(folder);
  SavePreference("DefaultCharset", "161");
  SavePictureFolder(folder);
  EXPECT_EQ(LoadPictureFolder(), folder);
  test::ScriptedUi ui;
  EXPECT_EQ(LoadPreference(ui, "DefaultCharset"), "161");
  // A name with a line break would break the store: the folder before it stays.
  SavePictureFolder(folder + "\nInjected=1");
  EXPECT_EQ(LoadPictureFolder(), folder);
  std::filesystem::remove(folder);
  EXPECT_EQ(LoadPictureFolder(), "");  // a folder that is gone is not offered
}

}  // namespace
}  // namespace corvane
