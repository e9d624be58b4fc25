/*
 * Keeps the program's commands and menus as fixed tables and answers small questions about them.
 * ActionOf indexes ActionTable by enum value, ActionForShortcut searches it by key text, and
 * MainMenu refers to its rows by id and makes its charset entries from CharsetMenu. Each table is
 * a function-local static, built on the first call and handed out by reference. FormatActions and
 * CentredPanel do not use the tables: the first remembers one flag between calls, the second is
 * plain arithmetic.
 */
#include "app/actions.h"

#include <cstdlib>

namespace corvane {

// A row is found by its position, so the rows must stand in enum order and a new action needs its
// row at the matching place.
const std::array<ActionInfo, kActionCount>& ActionTable() {
  using A = ActionId;
  static const std::array<ActionInfo, kActionCount> table = [] {
    std::array<ActionInfo, kActionCount> t{{
        {A::OpenFile, "OpenFile", "Open", "Open a WSU file", "Ctrl+O", 0, 0, "Alt+O"},
        {A::SaveFile, "SaveFile", "Save", "Save the current file to disk", "Ctrl+S", 1, 0},
        {A::CloseTheApp, "CloseTheApp", "Close", "Close Corvane", "Ctrl+Q", 2, 0, "Alt+F4"},
        {A::UpdateSite, "UpdateSite", "Update Site", "Upload the News to the site", "", 3, 0},
        {A::SaveAs, "SaveAs", "Save As...", "Save the Newsfile as a new file", "Ctrl+Shift+S", 1,
         0},
        {A::ViewSite, "ViewSite", "View Site", "View the website online as it is now", "", 5, 0},
        {A::EditHTM, "EditHTM", "Edit Template / Settings", "Edit HTML Template and FTP settings",
         "", 6, 0},
        {A::PrevFront, "PrevFront", "Preview Front Page", "View the updated FrontPage", "", 8, 0},
        {A::PrevNew, "PrevNew", "Preview News Page", "Preview the News Page", "F5", 7, 0},
        {A::edBold, "edBold", "Bold", "Bold text", "Ctrl+B", 9, 0},
        {A::edItalic, "edItalic", "Italic", "Italic text", "Ctrl+I", 10, 0},
        {A::edUnderline, "edUnderline", "Underline", "Underlined text", "Ctrl+U", 12, 0},
        {A::edStrike, "edStrike", "Strike", "Struck-through text", "Ctrl+Shift+X", 11, 0},
        {A::edColor, "edColor", "Color", "Change text color", "", 13, 0},
        {A::ClosePrev, "ClosePrev", "Close Preview Window", "Close the Preview window", "", 14, 0},
        {A::BroMaximized, "BroMaximized", "Maximized", "Start the Preview browser Maximized", "",
         -1, 0},
        {A::BroMinimized, "BroMinimized", "Minimized", "Start the Preview browser Minimized", "",
         -1, 1},
        {A::BroNormal, "BroNormal", "Normal", "Start the Preview browser floating", "", -1, 2},
        {A::MakeNew, "MakeNew", "New", "Create New News Page Template", "Ctrl+N", 16, 0},
        {A::SafeBrowse, "SafeBrowse", "Alternative Browser Start ",
         "If the standard preview function fails, use this option", "", -1, 0},
        {A::PwdSet, "PwdSet", "Set / Change password", "Set or change your password.", "", 17, 0},
        {A::SetCharset, "SetCharset", "Western (Windows-1252)",
         "Change the character set of the font", "", -1, 0},
        {A::RetBack, "RetBack", "Retrieve Backup",
         "Retrieve the last backup of your WSU file from the server.", "", -1, 0},
        {A::MoveMessageUp, "MoveMessageUp", "Move Up",
         "Move the currently selected message up in the list of News Reports", "", 19, 0},
        {A::MoveMessageDown, "MoveMessageDown", "Move Down",
         "Move the currently selected message down in the list of News Reports", "", 18, 0},
        {A::PrevHome, "PrevHome", "Preview Home Page",
         "Preview the home page of the site with the news page in it", "", -1, 0},
        {A::ShowPlan, "ShowPlan", "Show What Update Site Will Do",
         "See which files the next update sends and deletes, before anything is sent", "", -1, 0},
        {A::Find, "Find", "Find and Replace...",
         "Find text in the headings, texts and picture texts, and replace it", "Ctrl+F", -1, 0},
        {A::FindNext, "FindNext", "Find Next", "Go to the next place the text is found", "F3", -1,
         0},
        {A::FindPrevious, "FindPrevious", "Find Previous",
         "Go to the previous place the text is found", "Shift+F3", -1, 0},
        // The document's own Undo and Redo; in a heading or body with changes of its own the
        // keys reach that field's undo first (the window's routing).
        {A::EditUndo, "EditUndo", "Undo", "Take back the last change to the articles", "Ctrl+Z", -1,
         0},
        {A::EditRedo, "EditRedo", "Redo", "Do again the change last taken back", "Ctrl+Shift+Z", -1,
         0, "Ctrl+Y"},
        // Ticked, the preview also shows the drafts, greyed and marked.
        {A::PreviewDrafts, "PreviewDrafts", "Preview Drafts",
         "Show the draft articles in the preview, greyed and marked \"Draft\"", "", -1, 0},
    }};
    // Stops the program on the first use of the table rather than letting ActionOf hand out the
    // wrong command. A forgotten last row is caught too: with 33 rows for 34 actions, t[33].id
    // would be 0 (OpenFile), which is not 33.
    for (int i = 0; i < kActionCount; ++i)
      if (static_cast<int>(t[i].id) != i) std::abort();  // the table follows the enum
    return t;
  }();
  return table;
}

// A direct index without a range check: id must name a real action, and Count_ is already one past
// the last row.
const ActionInfo& ActionOf(ActionId id) {
  return ActionTable()[static_cast<int>(id)];
}

std::optional<ActionId> ActionForShortcut(std::string_view shortcut) {
  // Rows without a key hold "", so an empty shortcut would otherwise match the first of them,
  // SaveFile by its empty second key.
  if (shortcut.empty()) return std::nullopt;
  // Keys are compared as exact text, so the caller must spell them as the table does: "Ctrl+Y"
  // finds EditRedo, "ctrl+y" finds nothing.
  for (const auto& a : ActionTable())
    if (shortcut == a.shortcut || shortcut == a.alternate) return a.id;
  return std::nullopt;
}

// An entry with an action has an empty caption here; its caption, hint and key come from ActionOf
// with the entry's id.
const std::vector<MenuItem>& MainMenu() {
  using A = ActionId;
  auto act = [](const char* name, A id) { return MenuItem{name, id, "", {}, false}; };
  auto sep = [](const char* name) { return MenuItem{name, std::nullopt, "", {}, true}; };
  auto sub = [](const char* name, const char* caption, std::vector<MenuItem> items) {
    return MenuItem{name, std::nullopt, caption, std::move(items), false};
  };
  static const std::vector<MenuItem> menu = [&] {
    std::vector<MenuItem> charsets;
    // These entries all carry the one action SetCharset, so the entry's name has to tell which
    // charset was chosen: "SetCharset5" leads to number 128 in CharsetMenu.
    for (const auto& c : CharsetMenu()) charsets.push_back(act(c.name, A::SetCharset));
    // MenAbout is the one entry that has no action, no items and no separator flag, so code that
    // handles the menu has to recognise it by its name.
    return std::vector<MenuItem>{
        sub("MenFile", "&File",
            {act("Open1", A::OpenFile), act("Save1", A::SaveFile), act("SaveAs1", A::SaveAs),
             act("New1", A::MakeNew), sep("N1"), act("Close1", A::CloseTheApp)}),
        sub("menEdit", "&Edit",
            {act("Undo1", A::EditUndo), act("Redo1", A::EditRedo), sep("N6"),
             act("Bold1", A::edBold), act("Italic1", A::edItalic),
             act("Underline1", A::edUnderline), act("Strike1", A::edStrike), sep("N3"),
             act("Color1", A::edColor), sep("N5"), act("MoveDown1", A::MoveMessageDown),
             act("MoveUp1", A::MoveMessageUp), sep("N8"), act("Find1", A::Find),
             act("FindNext1", A::FindNext), act("FindPrevious1", A::FindPrevious)}),
        sub("MenSite", "&Site",
            {act("UpdateSite1", A::UpdateSite), act("ShowPlan1", A::ShowPlan),
             act("SetChangepassword1", A::PwdSet), sep("N2"), act("EditHTMLTemplate1", A::EditHTM),
             act("RetreiveBackup1", A::RetBack)}),
        sub("View", "&View",
            {act("PrevNew1", A::PrevNew), act("PreviewFrontPage1", A::PrevFront),
             act("PreviewHomePage1", A::PrevHome), act("ClosePreviewWindow1", A::ClosePrev),
             act("PreviewDrafts1", A::PreviewDrafts), sep("N4"), act("ViewSite2", A::ViewSite),
             sub("StartPrevewas1", "Start Preview as",
                 {act("Normal1", A::BroNormal), act("Maximized1", A::BroMaximized),
                  act("Minimized1", A::BroMinimized)}),
             act("AlternitiveBrowserStart1", A::SafeBrowse)}),
        sub("MenTools", "&Charsets", std::move(charsets)),
        sub("MenInfo", "&Info", {MenuItem{"MenAbout", std::nullopt, "About", {}, false}}),
    };
  }();
  return menu;
}

// The number is not the position (the fourth entry has 77), and the first three numbers share one
// code page, so neither can stand in for it.
const std::array<CharsetEntry, 19>& CharsetMenu() {
  static const std::array<CharsetEntry, 19> entries{{
      {"SetCharset1", 0, "Western (Windows-1252)"},
      {"SetCharset2", 1, "Default (Windows-1252)"},
      {"SetCharset3", 2, "Symbol (Windows-1252)"},
      {"SetCharset4", 77, "Mac Roman"},
      {"SetCharset5", 128, "Japanese (Shift-JIS)"},
      {"SetCharset6", 129, "Korean"},
      {"SetCharset7", 130, "Korean (Johab)"},
      {"SetCharset8", 134, "Chinese Simplified (GBK)"},
      {"SetCharset9", 136, "Chinese Traditional (Big5)"},
      {"SetCharset10", 161, "Greek (Windows-1253)"},
      {"SetCharset11", 162, "Turkish (Windows-1254)"},
      {"SetCharset12", 163, "Vietnamese (Windows-1258)"},
      {"SetCharset13", 177, "Hebrew (Windows-1255)"},
      {"SetCharset14", 178, "Arabic (Windows-1256)"},
      {"SetCharset15", 186, "Baltic (Windows-1257)"},
      {"SetCharset16", 204, "Cyrillic (Windows-1251)"},
      {"SetCharset17", 222, "Thai (Windows-874)"},
      {"SetCharset18", 238, "Central European (Windows-1250)"},
      {"SetCharset19", 255, "DOS (CP437)"},
  }};
  return entries;
}

FormatActions::Step FormatActions::Update(bool bodyHasFocus) {
  if (bodyHasFocus) {
    // The step is returned even when the commands are already on, because the selection may have
    // moved since the last call.
    on_ = true;
    return Step::EnableAndRefresh;
  }
  // The flag makes Disable come once: calls with true, true, false, false give EnableAndRefresh
  // twice, then Disable, then None.
  if (!bodyHasFocus && on_) {
    on_ = false;
    return Step::Disable;
  }
  return Step::None;
}

// Each size is halved before the subtraction, which can differ by one from halving the difference:
// window 800 and panel 301 give 400 - 150 = 250, not 499 / 2 = 249. A panel of 300 in a window of
// 200 gets the edge -50.
PanelPos CentredPanel(int windowWidth, int windowHeight, int panelWidth, int panelHeight) {
  return {windowWidth / 2 - panelWidth / 2, windowHeight / 2 - panelHeight / 2};
}

}  // namespace corvane
