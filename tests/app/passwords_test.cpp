// The rules of the password dialogs.
#include "app/passwords.h"

#include <gtest/gtest.h>

namespace corvane {
namespace {

TEST(Passwords, TheQuestionOpensOnTheExactTextOnly) {
  EXPECT_TRUE(PasswordMatches("abc", "abc"));
  EXPECT_FALSE(PasswordMatches("ab", "abc"));   // a prefix
  EXPECT_FALSE(PasswordMatches("ABC", "abc"));  // case counts
  EXPECT_FALSE(PasswordMatches("abcd", "abc"));
}

TEST(Passwords, ChangeAsksTheOldOneFirst) {
  PasswordChange change("old");
  EXPECT_FALSE(change.OldPassChange("ol"));
  EXPECT_FALSE(change.OkEnabled("new", "new"));
  EXPECT_TRUE(change.OldPassChange("old"));
  // Once accepted the fields stay open, whatever the old field shows later.
  EXPECT_TRUE(change.OldPassChange("oldx"));
  EXPECT_TRUE(change.OkEnabled("new", "new"));
  EXPECT_FALSE(change.OkEnabled("new", "New"));

  const struct {
    const char *old, *new1, *new2;
    bool close;
    std::optional<Bytes> set;
  } cases[] = {
      {"old", "new", "new", true, Bytes("new")},
      {"old", "old", "old", true, std::nullopt},  // the same password: nothing changes
      {"old", "", "", true, Bytes("")},           // an empty pair removes it
      {"old", "new", "neW", false, std::nullopt},
      {"OLD", "new", "new", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.old) + "/" + c.new1 + "/" + c.new2);
    const auto outcome = change.BtnOKClick(c.old, c.new1, c.new2);
    EXPECT_EQ(outcome.close, c.close);
    EXPECT_EQ(outcome.newPassword, c.set);
  }
}

TEST(Passwords, WithoutAPasswordTheNewFieldsOpenAtOnce) {
  PasswordChange change("");
  EXPECT_TRUE(change.OldPassChange(""));
  EXPECT_TRUE(change.OkEnabled("a", "a"));
  EXPECT_EQ(change.BtnOKClick("", "a", "a").newPassword, Bytes("a"));
}

}  // namespace
}  // namespace corvane
