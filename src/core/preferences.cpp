/*
 * Keeps settings as text in one INI file and turns them into strings, lists and a window place.
 * The loading functions read the whole store anew and pick values by name, so nothing is cached
 * between calls. SavePreference is the one writer: it reads the pairs, changes or appends one, and
 * replaces the whole file; the other saving functions turn their data into strings and go through
 * it. Failed saves are not reported to the caller.
 */
#include "core/preferences.h"

#include <algorithm>
#include <cstdio>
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
    // A store with CR LF line ends would otherwise carry the CR into each value.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // Headings and comments never reach the list, so the next SavePreference writes the store
    // without them.
    if (line.empty() || line[0] == '[' || line[0] == ';' || line[0] == '#') continue;
    // The first "=" splits the line, so a value may hold more of them: "a=b=c" gives the name "a"
    // and the value "b=c". Blanks around it are kept.
    const auto eq = line.find('=');
    if (eq == std::string::npos) continue;
    out.emplace_back(line.substr(0, eq), line.substr(eq + 1));
  }
  return true;
}

}  // namespace

std::string UserFolder(const char* variable, const char* belowHome) {
  // A relative value is not taken: it would name a different folder in every working folder.
  if (const char* set = std::getenv(variable); set && *set == '/') return set;
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home) + belowHome;
  return ".";
}

std::string PreferencesPath() {
  const std::string base = UserFolder("XDG_CONFIG_HOME", "/.config");
  return base + "/Corvane/Corvane.ini";
}

std::string LoadPreference(UserInterface& ui, const std::string& name) {
  std::vector<std::pair<std::string, std::string>> values;
  if (!ReadStore(PreferencesPath(), values)) {
    ui.Beep();
    return "";
  }
  // With duplicate names the first line counts; SavePreference changes all of them, so the answer
  // stays the same whichever is read.
  for (const auto& [key, value] : values)
    if (key == name) return value;
  return "";
}

void SavePreference(const std::string& name, const std::string& value) {
  const std::string path = PreferencesPath();
  std::vector<std::pair<std::string, std::string>> values;
  // The result is ignored on purpose: without a store the list stays empty and the file starts
  // with this one pair.
  ReadStore(path, values);
  bool found = false;
  for (auto& [key, v] : values)
    if (key == name) {
      v = value;
      found = true;
    }
  if (!found) values.emplace_back(name, value);
  std::error_code ec;
  // An error here needs no check of its own, since opening the temporary file then fails.
  fs::create_directories(fs::path(path).parent_path(), ec);
  // Written beside the old file and renamed, so a failure never leaves half a store.
  const std::string temp = path + ".tmp";
  {
    // The enclosing block closes the stream before the rename below.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out << kSection << "\n";
    for (const auto& [key, v] : values) out << key << "=" << v << "\n";
    // Pushes the buffered text out, so that a write error such as a full disk shows in the check
    // that follows and the old store stays.
    out.flush();
    if (!out) {
      fs::remove(temp, ec);
      return;
    }
  }
  // Both names lie in the same folder, so the rename replaces the old store in one step.
  fs::rename(temp, path, ec);
  if (ec) fs::remove(temp, ec);
}

namespace {

std::string StoredValue(const std::vector<std::pair<std::string, std::string>>& values,
                        const std::string& name) {
  for (const auto& [key, value] : values)
    if (key == name) return value;
  return "";
}

}  // namespace

std::vector<std::string> LoadRecentDocuments() {
  std::vector<std::pair<std::string, std::string>> values;
  std::vector<std::string> paths;
  if (!ReadStore(PreferencesPath(), values)) return paths;
  // An empty slot is skipped and does not end the list; of equal paths the one in the lowest slot
  // stays.
  for (std::size_t i = 1; i <= kRecentDocumentCount; ++i) {
    const std::string path = StoredValue(values, "Recent" + std::to_string(i));
    if (!path.empty() && std::find(paths.begin(), paths.end(), path) == paths.end())
      paths.push_back(path);
  }
  return paths;
}

// Writes every slot, those past the end of the list as "", so that old entries do not linger: with
// three paths, Recent4 to Recent10 become empty.
void SaveRecentDocuments(const std::vector<std::string>& paths) {
  for (std::size_t i = 0; i < kRecentDocumentCount; ++i)
    SavePreference("Recent" + std::to_string(i + 1), i < paths.size() ? paths[i] : "");
}

std::vector<std::string> WithRecentDocument(std::vector<std::string> list,
                                            const std::string& path) {
  // Removing the path first keeps it from appearing twice, and a list of ten that already holds it
  // stays at ten.
  list.erase(std::remove(list.begin(), list.end(), path), list.end());
  list.insert(list.begin(), path);
  if (list.size() > kRecentDocumentCount) list.resize(kRecentDocumentCount);
  return list;
}

std::optional<WindowPlace> LoadWindowPlace() {
  std::vector<std::pair<std::string, std::string>> values;
  if (!ReadStore(PreferencesPath(), values)) return std::nullopt;
  const std::string geometry = StoredValue(values, "WindowGeometry");
  WindowPlace place;
  char tail = 0;
  // The extra %c catches text after the fourth number: "10,20,800,600" converts four items,
  // "10,20,800,600x" five and is refused. Negative x and y are accepted.
  if (std::sscanf(geometry.c_str(), "%d,%d,%d,%d%c", &place.x, &place.y, &place.width,
                  &place.height, &tail) != 4 ||
      place.width <= 0 || place.height <= 0)
    return std::nullopt;
  place.maximized = StoredValue(values, "WindowMaximized") == "1";
  return place;
}

void SaveWindowPlace(const WindowPlace& place) {
  SavePreference("WindowGeometry", std::to_string(place.x) + "," + std::to_string(place.y) + "," +
                                       std::to_string(place.width) + "," +
                                       std::to_string(place.height));
  SavePreference("WindowMaximized", place.maximized ? "1" : "0");
}

std::string LoadPictureFolder() {
  std::vector<std::pair<std::string, std::string>> values;
  if (!ReadStore(PreferencesPath(), values)) return "";
  const std::string folder = StoredValue(values, "PictureFolder");
  std::error_code ec;
  // The error code form answers false where the other would throw. The stored value is left alone,
  // so a folder that comes back is offered again.
  if (folder.empty() || !fs::is_directory(folder, ec)) return "";
  return folder;
}

void SavePictureFolder(const std::string& folder) {
  // A line break would split the value over two lines of the store. An empty folder leaves the
  // earlier value in place.
  if (folder.empty() || folder.find_first_of("\r\n") != std::string::npos) return;
  SavePreference("PictureFolder", folder);
}

}  // namespace corvane
