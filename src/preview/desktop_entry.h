// Desktop entries (.desktop files): how the desktop says which program opens a URL or a file
// and with which command line. Finding an entry by its desktop file ID in the XDG data
// folders, reading its Exec line, and turning that line into an argument vector with the
// document in it. Nothing here runs a program or a shell.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvane {

struct DesktopEntry {
  std::string path;  // the file it was read from (the %k field code)
  std::string exec;  // the Exec value, its string escapes (\s, \n, \t, \r, \\) undone
  std::string name;  // Name (the %c field code)
  std::string icon;  // Icon (the %i field code)
};

// The [Desktop Entry] group of an entry's text; nullopt when it has no Exec line or is
// marked Hidden.
std::optional<DesktopEntry> ParseDesktopEntry(std::string_view text, std::string path);
// The same from a file; nullopt when the file cannot be read.
std::optional<DesktopEntry> ReadDesktopEntry(const std::string& path);

// The data folders in lookup order: $XDG_DATA_HOME (or ~/.local/share), then each folder of
// $XDG_DATA_DIRS (or /usr/local/share and /usr/share).
std::vector<std::string> XdgDataDirs();

// The file of a desktop file ID ("firefox-esr.desktop"): the first match under the
// applications folder of each data folder, where a dash of the ID may also stand for a
// subfolder ("foo-bar.desktop" is foo/bar.desktop too). "" when there is none or the ID is
// not a plain file name.
std::string FindDesktopFile(std::string_view id);

// The argument vector that opens `document` with the entry's Exec line, program first.
// Quoting is undone as desktop entries define it (double quotes; \" \` \$ \\ inside them).
// The document takes the place of the first %u, %U, %f, %F or %1 outside quotes, inside a
// word or as a word of its own; later ones are removed; without one it becomes the last
// argument. %% gives %, %c the Name, %k the entry's file, %i "--icon" and the Icon as two
// words; the deprecated and unknown codes give nothing, and a word made of nothing else
// disappears. Inside a quoted argument field codes give nothing (%% still gives %): such an
// argument may be a script for another interpreter ("sh -c \"...\""), where a URL would
// become code. nullopt for a line that cannot be used: an unclosed quote, no program, or
// the document in the program's place.
std::optional<std::vector<std::string>> ExpandExec(const DesktopEntry& entry,
                                                   std::string_view document);

}  // namespace corvane
