#include "app/startup.h"

#include <algorithm>

#include "core/codec.h"
#include "core/messages.h"
#include "core/preferences.h"
#include "core/program.h"
#include "core/text_utils.h"

namespace corvane {

void ChooseCharset(int charset, const StartupHooks& hooks) {
  if (hooks.applyCharset) hooks.applyCharset(charset);
  SavePreference("DefaultCharset", std::to_string(charset));
}

int RestoreCharset(UserInterface& ui, const StartupHooks& hooks) {
  // The first entry is chosen, then the stored one when it is another entry.
  const auto stored = ParseWholeNumber(LoadPreference(ui, "DefaultCharset"));
  ChooseCharset(0, hooks);
  const auto& numbers = CharsetNumbers();
  if (stored && *stored != 0 &&
      std::find(numbers.begin(), numbers.end(), *stored) != numbers.end()) {
    ChooseCharset(*stored, hooks);
    return *stored;
  }
  return 0;
}

StartupResult CompleteStartup(FileCommands& files, UserInterface& ui, const StartupHooks& hooks,
                              const std::string& givenFile) {
  StartupResult result;
  files.ReadOnlyDevice = IsReadOnlyDevice(CurrentDir());
  // The texts come before any document is opened; a damaged localization file has been
  // reported by then and start-up goes on.
  if (hooks.localize)
    hooks.localize();
  else
    SetDefaultTexts();

  result.entries = ListWsuFiles(ProgramDir());
  if (!givenFile.empty()) {
    files.OpenPath(Sender::OpenCommand, givenFile);
    result.opened = true;
  } else if (result.entries.size() == 1) {
    files.OpenFileExecute(Sender::SelOk, result.entries.front());
    result.opened = true;
  } else if (result.entries.size() > 1) {
    result.showSelectionPanel = true;
  }

  if (LoadPreference(ui, "AlternativeBrowse") == "Yes") {
    result.alternativeBrowse = true;
    if (hooks.safeBrowseExecute) hooks.safeBrowseExecute();
  }

  result.charset = RestoreCharset(ui, hooks);
  return result;
}

}  // namespace corvane
