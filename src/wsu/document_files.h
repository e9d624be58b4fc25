// Reading the files a command is given: a document, or any input file, with errors that name
// the file and say plainly what is wrong with it.
#pragma once

#include <string>

#include "document/site_document.h"
#include "wsu/stream_tools.h"

namespace corvane {

// The whole file at `path`. Throws CorvaneError "Cannot open file <path>" with the system's
// reason, or saying that the path is a folder.
Bytes ReadInputFile(const std::string& path);

// The WSU file at `path` unscrambled, ready for ParseUnscrambled: the same stream as
// UnscrambleFile(ReadInputFile(path)), but each piece is unscrambled as it arrives, while it
// is still in the processor's cache, instead of in a second pass over the whole file. Throws
// as ReadInputFile.
StreamReader ReadUnscrambledFile(const std::string& path);

// Reads the WSU file at `path` into `doc`, which ClearAll has just emptied. Throws
// CorvaneError: the system's reason when the file cannot be read, "<path> is not a Corvane
// document", "This file version is not supported.", or the read error of a damaged document.
void OpenDocumentFile(SiteDocument& doc, const std::string& path);
// Throws unless the file may be a document: "… is not a Corvane document", a version this
// program cannot read, a folder, or the system's reason it cannot be read. Reads its head only.
void CheckDocumentFile(const std::string& path);

}  // namespace corvane
