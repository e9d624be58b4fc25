// The command tables and the small rules the window follows with them.
#include "app/actions.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "core/codec.h"

namespace corvane {
namespace {

// Every key of the action table: the key each action shows and the second one it takes, the
// desktop's usual keys where the table leaves them free, and no key borne twice (Strike once
// showed Ctrl+S, which always saved).
TEST(Actions, EachActionHasItsOwnKeys) {
  using A = ActionId;
  // An action missing from this list is expected to have no keys at all, so giving one a key in
  // the action table fails here until a row is added.
  const struct {
    ActionId action;
    const char* shown;
    const char* alternate;
  } keys[] = {
      {A::OpenFile, "Ctrl+O", "Alt+O"},
      {A::SaveFile, "Ctrl+S", ""},
      {A::CloseTheApp, "Ctrl+Q", "Alt+F4"},
      {A::SaveAs, "Ctrl+Shift+S", ""},
      {A::MakeNew, "Ctrl+N", ""},
      {A::edBold, "Ctrl+B", ""},
      {A::edItalic, "Ctrl+I", ""},
      {A::edUnderline, "Ctrl+U", ""},
      {A::edStrike, "Ctrl+Shift+X", ""},
      {A::PrevNew, "F5", ""},
      {A::Find, "Ctrl+F", ""},
      {A::FindNext, "F3", ""},
      {A::FindPrevious, "Shift+F3", ""},
      {A::EditUndo, "Ctrl+Z", ""},
      {A::EditRedo, "Ctrl+Shift+Z", "Ctrl+Y"},
  };
  // Filled across the whole table, shown and alternate keys together, so a key that is one
  // action's alternate and another's shown key counts as a clash too.
  std::map<std::string, std::string> bearer;  // key -> action
  for (const ActionInfo& a : ActionTable()) {
    // Both stay empty when no row matches, which is the expectation for an action without keys.
    std::string expectShown, expectAlternate;
    for (const auto& k : keys)
      if (k.action == a.id) {
        expectShown = k.shown;
        expectAlternate = k.alternate;
      }
    EXPECT_EQ(a.shortcut, expectShown) << a.name;
    EXPECT_EQ(a.alternate, expectAlternate) << a.name;
    for (const char* key : {a.shortcut, a.alternate}) {
      // An empty text means no key; without this skip the second action lacking one would be
      // reported as a clash over "".
      if (!*key) continue;
      // emplace leaves an existing entry alone, so on a clash bearer[key] still names the action
      // that came first.
      EXPECT_TRUE(bearer.emplace(key, a.name).second)
          << key << " is borne by " << bearer[key] << " and " << a.name;
      // Both keys must lead back to the same action: Ctrl+Shift+Z and Ctrl+Y each give EditRedo.
      EXPECT_EQ(ActionForShortcut(key), a.id) << key;
    }
  }
  // The empty text is among these because many actions hold it as their key, and a lookup must not
  // return one of them.
  for (const char* free : {"", "Ctrl+X", "Alt+F", "Ctrl+Tab", "F10"}) {
    SCOPED_TRACE(free);
    EXPECT_EQ(ActionForShortcut(free), std::nullopt);
  }
}

TEST(Actions, TableKeepsItsOrderAndExactTexts) {
  // This stops the test when the size is wrong, because the lines below index up to 32.
  ASSERT_EQ(ActionTable().size(), 33u);
  EXPECT_STREQ(ActionTable()[0].name, "OpenFile");
  // Localization files apply action texts by position and ignore the names, so an action inserted
  // before this one would shift the translated captions of those after it.
  EXPECT_STREQ(ActionTable()[24].name, "MoveMessageDown");
  // Later actions come after the first 25, where older localization files leave them alone.
  EXPECT_STREQ(ActionTable()[25].name, "PrevHome");
  EXPECT_STREQ(ActionOf(ActionId::PrevHome).caption, "Preview Home Page");
  EXPECT_STREQ(ActionTable()[26].name, "ShowPlan");
  EXPECT_STREQ(ActionOf(ActionId::ShowPlan).caption, "Show What Update Site Will Do");
  EXPECT_STREQ(ActionTable()[27].name, "Find");
  EXPECT_STREQ(ActionTable()[30].name, "EditUndo");
  EXPECT_STREQ(ActionTable()[31].name, "EditRedo");
  EXPECT_STREQ(ActionTable()[32].name, "PreviewDrafts");
  EXPECT_STREQ(ActionOf(ActionId::PreviewDrafts).caption, "Preview Drafts");
  EXPECT_STREQ(ActionOf(ActionId::EditUndo).caption, "Undo");
  EXPECT_STREQ(ActionOf(ActionId::EditRedo).caption, "Redo");
  // The space at the end belongs to the expected text.
  EXPECT_STREQ(ActionOf(ActionId::SafeBrowse).caption, "Alternative Browser Start ");
  EXPECT_STREQ(ActionOf(ActionId::SetCharset).hint, "Change the character set of the font");
  // Save and Save As share an icon, as do the Template page and Edit Template.
  EXPECT_EQ(ActionOf(ActionId::SaveFile).icon, ActionOf(ActionId::SaveAs).icon);
  EXPECT_EQ(ActionOf(ActionId::EditHTM).icon, 6);
  EXPECT_EQ(ActionOf(ActionId::BroMaximized).tag, 0);
  EXPECT_EQ(ActionOf(ActionId::BroMinimized).tag, 1);
  EXPECT_EQ(ActionOf(ActionId::BroNormal).tag, 2);
}

TEST(Actions, MenuShowsEachActionOnce) {
  std::vector<std::string> top;
  // A multiset keeps repeats, so an action placed twice in the menus counts 2 instead of merging
  // into one.
  std::multiset<ActionId> shown;
  std::set<std::string> names;
  // A std::function held by reference lets the lambda call itself for submenus; item names must be
  // unique over all menus, not just within one.
  std::function<void(const MenuItem&)> walk = [&](const MenuItem& item) {
    EXPECT_TRUE(names.insert(item.name).second) << item.name;
    if (item.action) shown.insert(*item.action);
    for (const auto& child : item.items) walk(child);
  };
  for (const auto& item : MainMenu()) {
    top.push_back(item.caption);
    walk(item);
  }
  // Each with its own mnemonic letter.
  EXPECT_EQ(top,
            (std::vector<std::string>{"&File", "&Edit", "&Site", "&View", "&Charsets", "&Info"}));
  // Going through the ids rather than the menu items also catches an action that no menu shows,
  // with a count of 0.
  for (int i = 0; i < kActionCount; ++i) {
    const auto id = static_cast<ActionId>(i);
    const std::size_t expected = id == ActionId::SetCharset ? 19u : 1u;
    EXPECT_EQ(shown.count(id), expected) << ActionOf(id).name;
  }
}

TEST(Actions, TheViewMenuPreviewsEveryPageAndClosesThePreview) {
  // The pointer is used after the loop, so MainMenu must hand out a lasting table, not a
  // temporary.
  const MenuItem* view = nullptr;
  for (const auto& item : MainMenu())
    if (std::string(item.caption) == "&View") view = &item;
  ASSERT_NE(view, nullptr);
  std::vector<ActionId> first;
  // A shorter menu, or an item without an action, leaves fewer than four entries and fails the
  // comparison instead of reading past the end.
  for (std::size_t i = 0; i < 4 && i < view->items.size(); ++i)
    if (view->items[i].action) first.push_back(*view->items[i].action);
  EXPECT_EQ(first, (std::vector<ActionId>{ActionId::PrevNew, ActionId::PrevFront,
                                          ActionId::PrevHome, ActionId::ClosePrev}));
}

TEST(Actions, CharsetMenuHoldsTheCodecsNumbersInOrder) {
  // The loop indexes both lists by the same position, so unequal sizes have to stop the test
  // first.
  ASSERT_EQ(CharsetMenu().size(), CharsetNumbers().size());
  for (std::size_t i = 0; i < CharsetMenu().size(); ++i)
    EXPECT_EQ(CharsetMenu()[i].number, CharsetNumbers()[i]);
  EXPECT_STREQ(CharsetMenu()[15].caption, "Cyrillic (Windows-1251)");
  EXPECT_STREQ(CharsetMenu()[9].caption, "Greek (Windows-1253)");
  EXPECT_STREQ(CharsetMenu()[0].caption, ActionOf(ActionId::SetCharset).caption);
  // The names count from 1 while the index counts from 0, hence 16 at index 15.
  EXPECT_STREQ(CharsetMenu()[15].name, "SetCharset16");
}

TEST(Actions, FormatCommandsFollowTheSelectionWhileABodyHasTheFocus) {
  using S = FormatActions::Step;
  FormatActions f;
  // A new object starts switched off, so an update without focus has nothing to disable.
  EXPECT_EQ(f.Update(false), S::None);
  EXPECT_EQ(f.Update(true), S::EnableAndRefresh);
  // Moving the caret or the selection inside the body refreshes the check marks again.
  EXPECT_EQ(f.Update(true), S::EnableAndRefresh);
  EXPECT_TRUE(f.On());
  // Disable is reported only on the change from on to off; the repeated call below gives None.
  EXPECT_EQ(f.Update(false), S::Disable);
  EXPECT_EQ(f.Update(false), S::None);
  EXPECT_EQ(f.Update(true), S::EnableAndRefresh);
}

TEST(Actions, SelectionPanelStaysCentred) {
  // The expected edges come from halving each size separately in whole numbers: 1024/2 - 161/2 is
  // 512 - 80 = 432, while (1024 - 161)/2 would give 431.
  const struct {
    int w, h, pw, ph, left, top;
  } cases[] = {
      {1024, 768, 161, 121, 432, 324},
      {672, 531, 161, 121, 256, 205},
      {100, 50, 161, 121, -30, -35},  // narrower than the panel: a negative edge is kept
  };
  for (const auto& c : cases) {
    const PanelPos p = CentredPanel(c.w, c.h, c.pw, c.ph);
    EXPECT_EQ(p.left, c.left);
    EXPECT_EQ(p.top, c.top);
  }
}

}  // namespace
}  // namespace corvane
