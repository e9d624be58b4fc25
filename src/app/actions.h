// The program's commands as data: the action list in its order (name, caption, hint, shortcut,
// icon number), the main menu as views of it, the "Use Charset" entries, and the small rules
// the window follows with them: which action a shortcut reaches, when the formatting
// commands are refreshed, where the file selection panel stands. The desktop program builds
// its actions, menus and tool bars from these tables; localization finds entries by name.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace corvane {

enum class ActionId : int {
  OpenFile,
  SaveFile,
  CloseTheApp,
  UpdateSite,
  SaveAs,
  ViewSite,
  EditHTM,
  PrevFront,
  PrevNew,
  edBold,
  edItalic,
  edUnderline,
  edStrike,
  edColor,
  ClosePrev,
  BroMaximized,
  BroMinimized,
  BroNormal,
  MakeNew,
  SafeBrowse,
  PwdSet,
  SetCharset,
  RetBack,
  MoveMessageUp,
  MoveMessageDown,
  // Added later: localization files address actions by position, so new ones come last.
  PrevHome,
  ShowPlan,
  Find,
  FindNext,
  FindPrevious,
  EditUndo,
  EditRedo,
  PreviewDrafts,
  Count_
};
inline constexpr int kActionCount = static_cast<int>(ActionId::Count_);
// The actions of the first localization files; those after them were added later.
inline constexpr std::size_t kFirstActions = 25;

struct ActionInfo {
  ActionId id;
  const char* name;
  const char* caption;
  const char* hint;
  const char* shortcut;        // "Ctrl+S", "Alt+O", or "" for none; the key the menus show
  int icon;                    // position in the image list, -1 for none
  int tag;                     // the start-state items: 0 Maximized, 1 Minimized, 2 Normal
  const char* alternate = "";  // a second key that reaches the action too, "" for none
};

// The action list in list order.
const std::array<ActionInfo, kActionCount>& ActionTable();
const ActionInfo& ActionOf(ActionId id);

// The action a key combination reaches: the first in list order that bears it (as its key
// or its second key). No two actions bear the same key.
std::optional<ActionId> ActionForShortcut(std::string_view shortcut);

// One entry of the main menu: an action, a separator, or a submenu with its items.
struct MenuItem {
  const char* name;
  std::optional<ActionId> action;  // none: a separator or a submenu
  const char* caption = "";        // submenus and entries without an action
  std::vector<MenuItem> items;     // a submenu's entries
  bool separator = false;
};

// The top-level entries "File", "Edit", "Site", "View", "Charsets", "Info" with their items.
const std::vector<MenuItem>& MainMenu();

// The 19 entries of the Charsets menu, in menu order, named by language and code page (the
// first shows the caption of the action SetCharset).
struct CharsetEntry {
  const char* name;  // SetCharset1 … SetCharset19
  int number;
  const char* caption;
};
const std::array<CharsetEntry, 19>& CharsetMenu();

// The formatting commands' refresh rule. While the keyboard focus is in an article body the
// commands are enabled and their check marks follow the body's selection: they are taken
// from it on every refresh (which runs before a command), so that Ctrl+B on a plain word
// makes it bold at the first press. When the focus leaves, they are disabled.
class FormatActions {
 public:
  enum class Step { None, EnableAndRefresh, Disable };
  Step Update(bool bodyHasFocus);
  bool On() const { return on_; }

 private:
  bool on_ = false;
};

// The top-left corner that keeps a panel centred in a window of the given outer size
// (whole-number halves; a negative edge is kept).
struct PanelPos {
  int left;
  int top;
};
PanelPos CentredPanel(int windowWidth, int windowHeight, int panelWidth, int panelHeight);

}  // namespace corvane
