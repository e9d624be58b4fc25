// Reading desktop entries, finding them by ID, and expanding their Exec lines.
#include "preview/desktop_entry.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace corvane {

namespace fs = std::filesystem;

namespace {

std::string_view TrimSpaces(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  // A carriage return is cut only at the end, so lines of a CRLF file, which ParseDesktopEntry
  // splits at '\n', read like those of an LF file.
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
    s.remove_suffix(1);
  return s;
}

// The escapes of a string value. Any other backslash pair is left as it stands, for the
// quoting rules of the Exec line to read.
std::string UnescapeValue(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (v[i] == '\\' && i + 1 < v.size()) {
      switch (v[i + 1]) {
        case 's':
          out += ' ';
          ++i;
          continue;
        case 'n':
          out += '\n';
          ++i;
          continue;
        case 't':
          out += '\t';
          ++i;
          continue;
        case 'r':
          out += '\r';
          ++i;
          continue;
        // Both backslashes are consumed here, so the second cannot start another escape: \\n comes
        // out as a backslash and an n, not as a line feed.
        case '\\':
          out += '\\';
          ++i;
          continue;
        // This break leaves only the switch: the backslash is copied below and the next character
        // on the next turn, so \" reaches ExpandExec whole.
        default: break;
      }
    }
    out += v[i];
  }
  return out;
}

bool IsSeparator(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// The characters that a backslash escapes inside a quoted argument.
bool IsQuotedEscape(char c) {
  return c == '"' || c == '`' || c == '$' || c == '\\';
}

// A file name that may stand in a folder: no separator, not "." or "..", nothing hidden.
bool IsPlainName(std::string_view name) {
  return !name.empty() && name.front() != '.' && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

// Returns the path, or an empty string when nothing matches. A direct hit wins; otherwise each
// dash in turn is tried as a folder boundary, leftmost first. For a-b-c.desktop that means
// a/b-c.desktop, a/b/c.desktop, then a-b/c.desktop.
std::string FindUnder(const fs::path& folder, std::string_view id) {
  // With an error code passed, a missing or unreadable folder counts as not found instead of
  // throwing.
  std::error_code ec;
  const fs::path direct = folder / std::string(id);
  if (fs::is_regular_file(direct, ec)) return direct.string();
  // "foo-bar.desktop" may also be foo/bar.desktop.
  for (std::size_t dash = id.find('-'); dash != std::string_view::npos;
       dash = id.find('-', dash + 1)) {
    const std::string_view head = id.substr(0, dash);
    const fs::path sub = folder / std::string(head);
    // An empty head would name the folder itself, so -foo.desktop would wrongly match foo.desktop.
    if (!head.empty() && fs::is_directory(sub, ec)) {
      std::string found = FindUnder(sub, id.substr(dash + 1));
      if (!found.empty()) return found;
    }
  }
  return {};
}

}  // namespace

std::optional<DesktopEntry> ParseDesktopEntry(std::string_view text, std::string path) {
  DesktopEntry entry;
  entry.path = std::move(path);
  bool inMainGroup = false;
  bool hasExec = false;
  bool hidden = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = TrimSpaces(text.substr(0, end));
    // The last line may lack a line end; npos + 1 would wrap to 0 and read the same text forever.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty() || line.front() == '#') continue;
    if (line.front() == '[') {
      // Any other group header switches reading off, so an Exec in a later group cannot replace
      // the main one.
      inMainGroup = line == "[Desktop Entry]";
      continue;
    }
    if (!inMainGroup) continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    const std::string_view key = TrimSpaces(line.substr(0, eq));
    // Trimming comes before unescaping, so a blank written as \s at either end of the value
    // survives.
    const std::string value = UnescapeValue(TrimSpaces(line.substr(eq + 1)));
    if (key == "Exec") {
      // A repeated key overwrites the earlier value. An empty Exec still counts as present here;
      // ExpandExec rejects it.
      entry.exec = value;
      hasExec = true;
    } else if (key == "Name") {
      entry.name = value;
    } else if (key == "Icon") {
      entry.icon = value;
    } else if (key == "Hidden") {
      hidden = value == "true";
    }
  }
  if (!hasExec || hidden) return std::nullopt;
  return entry;
}

std::optional<DesktopEntry> ReadDesktopEntry(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return ParseDesktopEntry(s.str(), path);
}

// The order is the search order: the user's own folder comes first, so its entries win over system
// ones with the same ID. Variables set to an empty string count as unset.
std::vector<std::string> XdgDataDirs() {
  std::vector<std::string> dirs;
  if (const char* home = std::getenv("XDG_DATA_HOME"); home && *home) {
    dirs.emplace_back(home);
  } else if (const char* h = std::getenv("HOME"); h && *h) {
    dirs.push_back(std::string(h) + "/.local/share");
  }
  std::string list = "/usr/local/share:/usr/share";
  if (const char* d = std::getenv("XDG_DATA_DIRS"); d && *d) list = d;
  std::size_t start = 0;
  // After a trailing colon, start equals the size and substr yields an empty name, which is
  // skipped like the gap in a::b.
  while (start <= list.size()) {
    const std::size_t colon = list.find(':', start);
    const std::string dir = list.substr(start, colon == std::string::npos ? colon : colon - start);
    if (!dir.empty()) dirs.push_back(dir);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return dirs;
}

std::string FindDesktopFile(std::string_view id) {
  if (!IsPlainName(id)) return {};
  for (const std::string& dir : XdgDataDirs()) {
    std::string found = FindUnder(fs::path(dir) / "applications", id);
    if (!found.empty()) return found;
  }
  return {};
}

// Splits the Exec line into arguments, the program first. Inserted values are not scanned again,
// so a document name with blanks stays one argument: app -n "a b" %f with x y.html gives app, -n,
// a b, x y.html. Returns nothing for an unclosed quote, an empty command or a document in the
// program's place.
std::optional<std::vector<std::string>> ExpandExec(const DesktopEntry& entry,
                                                   std::string_view document) {
  const std::string& s = entry.exec;
  std::vector<std::string> args;
  std::string word;
  bool inWord = false;  // the word has content of its own (a character or a quoted part)
  bool placed = false;  // the document has taken its field code
  auto endWord = [&] {
    // Testing inWord rather than the text keeps "" as an empty argument, while a word made only of
    // dropped codes disappears.
    if (inWord) args.push_back(word);
    word.clear();
    inWord = false;
  };
  std::size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (IsSeparator(c)) {
      endWord();
      ++i;
    } else if (c == '"') {
      // A quote does not end the word, so a"b c"d becomes the single argument ab cd.
      inWord = true;
      ++i;
      bool closed = false;
      while (i < s.size()) {
        const char q = s[i];
        if (q == '"') {
          closed = true;
          ++i;
          break;
        }
        if (q == '\\' && i + 1 < s.size() && IsQuotedEscape(s[i + 1])) {
          word += s[i + 1];
          i += 2;
        } else if (q == '%' && i + 1 < s.size()) {
          // Inside quotes only %% yields text; any other code is dropped together with its letter.
          if (s[i + 1] == '%') word += '%';
          i += 2;
        } else {
          word += q;
          ++i;
        }
      }
      if (!closed) return std::nullopt;
    } else if (c == '%') {
      // A lone % at the end gives code 0 and is dropped; i then passes the size by one, which the
      // i < s.size() tests allow.
      const char code = i + 1 < s.size() ? s[i + 1] : '\0';
      i += 2;
      switch (code) {
        case '%':
          word += '%';
          inWord = true;
          break;
        case 'u':
        case 'U':
        case 'f':
        case 'F':
        case '1':
          if (!placed && !document.empty()) {
            if (args.empty()) return std::nullopt;  // the document is never the program
            word += document;
            inWord = true;
          }
          // Set even without a document, so only the first such code can take it and later ones
          // expand to nothing.
          placed = true;
          break;
        case 'c':
          if (!entry.name.empty()) {
            word += entry.name;
            inWord = true;
          }
          break;
        case 'k':
          if (!entry.path.empty()) {
            word += entry.path;
            inWord = true;
          }
          break;
        case 'i': {
          // The icon adds two arguments, so the code must be a word of its own after the program.
          // i already points past the code, hence s[i] is the character following it.
          const bool alone = !args.empty() && !inWord && (i >= s.size() || IsSeparator(s[i]));
          if (alone && !entry.icon.empty()) {
            args.push_back("--icon");
            args.push_back(entry.icon);
          }
          break;
        }
        default:  // %d %D %n %N %v %m and unknown codes
          break;
      }
    } else {
      word += c;
      inWord = true;
      ++i;
    }
  }
  endWord();
  if (args.empty()) return std::nullopt;
  // A command without a document code gets the document as its last argument.
  if (!placed && !document.empty()) args.emplace_back(document);
  return args;
}

}  // namespace corvane
