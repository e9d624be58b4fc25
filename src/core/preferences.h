// Per-user preferences ("AlternativeBrowse", "DefaultCharset"): string values kept in an
// INI file in the user's configuration folder ($XDG_CONFIG_HOME/Corvane/Corvane.ini, or
// ~/.config/Corvane/Corvane.ini).
#pragma once

#include <string>

#include "core/user_interface.h"

namespace corvane {

// The preference file in use.
std::string PreferencesPath();

// The stored value, "" when absent. A missing store beeps once and yields "".
std::string LoadPreference(UserInterface& ui, const std::string& name);
// Stores the value, creating the store when missing; a store that cannot be written is
// left alone.
void SavePreference(const std::string& name, const std::string& value);

}  // namespace corvane
