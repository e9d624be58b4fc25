/*
 * Reads and rewrites a small text store of name=value lines. Loading parses the store anew for
 * each lookup; saving reads the pairs, changes or adds one and writes them all back. Nothing is
 * cached between calls.
 */
#include "core/preferences.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <vector>

namespace corvane {

namespace fs = std::filesystem;

namespace {

const char* kSection = "[Software\\Corvane]";

// Reads "name=value" lines of the one section; false when the file cannot be read.
bool ReadStore(const std::string& path, std::vector<std::pair<std::string, std::string>>& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '[' || line[0] == ';' || line[0] == '#') continue;
    // Splits at the first "=", so a value may contain more of them: "a=b=c" is the name a with the
    // value "b=c".
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return true;
}

}  // namespace

std::string PreferencesPath() {
  std::string base;
  // A variable that is set but empty counts as unset, else the path would start at the root
  // folder.
  if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg) {
    base = xdg;
  } else if (const char* home = std::getenv("HOME"); home && *home) {
    base = std::string(home) + "/.config";
  } else {
    base = ".";
  }
  return base + "/Corvane/Corvane.ini";
}

std::string LoadPreference(UserInterface& ui, const std::string& name) {
  std::vector<std::pair<std::string, std::string>> values;
  if (!ReadStore(PreferencesPath(), values)) {
    ui.Beep();
    return "";
  }
  for (const auto& [key, value] : values)
    if (key == name) return value;
  return "";
}

void SavePreference(const std::string& name, const std::string& value) {
  const std::string path = PreferencesPath();
  std::vector<std::pair<std::string, std::string>> values;
  // A store that cannot be opened leaves the list empty, and the new pair starts it.
  ReadStore(path, values);
  bool found = false;
  for (auto& [key, v] : values)
    if (key == name) {
      v = value;
      found = true;
    }
  if (!found) values.emplace_back(name, value);
  std::error_code ec;
  fs::create_directories(fs::path(path).parent_path(), ec);
  // Written beside the old file and renamed, so a failure never leaves half a store.
  const std::string temp = path + ".tmp";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << kSection << "\n";
    for (const auto& [key, v] : values) out << key << "=" << v << "\n";
    // Writes are buffered, so a full disk may show only at the flush; the check has to follow it.
    out.flush();
    if (!out) {
      fs::remove(temp, ec);
      return;
    }
  }
  // The block above has closed the stream by now, and the rename replaces the old store in one
  // step.
  fs::rename(temp, path, ec);
  if (ec) fs::remove(temp, ec);
}

}  // namespace corvane
