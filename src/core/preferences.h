// Per-user preferences ("AlternativeBrowse", "DefaultCharset", the recent documents and the
// window's place): string values kept in an
// INI file in the user's configuration folder ($XDG_CONFIG_HOME/Corvane/Corvane.ini, or
// ~/.config/Corvane/Corvane.ini).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/user_interface.h"

namespace corvane {

// A folder of the person's own: the one the environment variable names (XDG_CONFIG_HOME,
// XDG_DATA_HOME, XDG_STATE_HOME), else the one below their home folder (belowHome, e.g.
// "/.config"), else the working folder.
std::string UserFolder(const char* variable, const char* belowHome);

// The preference file in use.
std::string PreferencesPath();

// The stored value, "" when absent. A missing store beeps once and yields "".
std::string LoadPreference(UserInterface& ui, const std::string& name);
// Stores the value, creating the store when missing; a store that cannot be written is
// left alone.
void SavePreference(const std::string& name, const std::string& value);

// The documents opened last, newest first ("Recent1" … "Recent10"); without a store, none
// (and no beep).
inline constexpr std::size_t kRecentDocumentCount = 10;
std::vector<std::string> LoadRecentDocuments();
void SaveRecentDocuments(const std::vector<std::string>& paths);
// The list with `path` put first: an entry already there moves up, the eleventh drops out.
std::vector<std::string> WithRecentDocument(std::vector<std::string> list, const std::string& path);

// The main window's place and size ("WindowGeometry" x,y,width,height of the window's
// normal state; "WindowMaximized" 1 or 0). Absent or unreadable: none.
struct WindowPlace {
  int x = 0, y = 0, width = 0, height = 0;
  bool maximized = false;
};
std::optional<WindowPlace> LoadWindowPlace();
void SaveWindowPlace(const WindowPlace& place);

// The folder "Add an Image" last opened a picture from ("PictureFolder"): "" when none is
// stored or the folder is gone. A folder whose name holds a line break is not stored.
std::string LoadPictureFolder();
void SavePictureFolder(const std::string& folder);

}  // namespace corvane
