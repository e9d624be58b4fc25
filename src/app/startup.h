// The last steps of start-up, shared by both programs: the message texts, the choice of a
// document from the WSU files of the program folder, and the two stored preferences.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "core/user_interface.h"
#include "wsu/file_commands.h"

namespace corvane {

struct StartupResult {
  // The WSU files of the program folder, without the extension, in listing order.
  std::vector<std::string> entries;
  // Exactly one file: it was opened at once. Two or more: the selection panel is shown
  // with the first entry selected, and nothing is opened yet.
  bool opened = false;
  bool showSelectionPanel = false;
  // The character set applied (its number is stored as "DefaultCharset").
  int charset = 0;
  // "AlternativeBrowse" was exactly "Yes".
  bool alternativeBrowse = false;
};

struct StartupHooks {
  // Executes the "Alternative Browser Start " command once (it stores "Yes" again).
  std::function<void()> safeBrowseExecute;
  // Applies a character set to the fonts (the desktop program's charset menu).
  std::function<void(int)> applyCharset;
  // Reads the localization file into the windows and the message texts (the desktop
  // program); without it the built-in message texts are used.
  std::function<void()> localize;
};

// Runs start-up after the windows exist: whether the program runs from a read-only medium,
// the message texts (localized or built in), the document choice,
// "AlternativeBrowse", then "DefaultCharset".
// A given file (the program's argument) is opened instead of choosing among the files.
StartupResult CompleteStartup(FileCommands& files, UserInterface& ui, const StartupHooks& hooks,
                              const std::string& givenFile = {});

// Applies the stored "DefaultCharset": entry 0 first, then the stored entry when it is one of
// the menu's; returns the number applied (and now stored).
int RestoreCharset(UserInterface& ui, const StartupHooks& hooks);

// Chooses a "Use Charset" entry: applies it and stores its number.
void ChooseCharset(int charset, const StartupHooks& hooks);

}  // namespace corvane
