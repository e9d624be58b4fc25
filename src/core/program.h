// The program's folders and the values start-up fixes: where the program (or the site
// folder given as the one argument) lives, WorkDir below it, the WSU files offered for
// editing, whether it runs from a read-only medium, and the two path helpers.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace corvane {

inline constexpr const char* kVersionText = "1.10.6";
inline const std::string& VersionText() {
  static const std::string v = kVersionText;
  return v;
}

// The folder of the running executable, without a trailing separator.
std::string CurrentDir();

// ProgramDir: the site folder given as the program's argument, or the executable's folder.
const std::string& ProgramDir();
void SetProgramDir(std::string dir);  // start-up with a site folder, and tests

// The folder the preview serves: ProgramDir + "/WorkDir".
std::string WorkDir();

// The local file under WorkDir that a request path or include name stands for. Empty, "."
// and ".." components vanish, so the result always lies inside WorkDir. Throws
// CorvaneError "Cannot create directory <base>" when ProgramDir is not a directory.
std::string GetDirName(BytesView name);

// The server path form of a queued file: directory components joined with "/" behind a
// leading "/", then a backslash and the file name (images/a.jpg gives /images\a.jpg).
Bytes GetFtpName(BytesView name);
// Strips "/" and "\" from both ends and turns the remaining backslashes into "/".
Bytes NormalizeRemoteDir(BytesView dir);

// Names of the WSU files in a folder (entries matching *.wsu that are not folders),
// without the extension, in the order the listing returns them.
std::vector<std::string> ListWsuFiles(const std::string& dir);

// Whether a path lies on a read-only medium: a read-only mount, or an ISO 9660 or UDF file
// system.
bool IsReadOnlyDevice(const std::string& path);

}  // namespace corvane
