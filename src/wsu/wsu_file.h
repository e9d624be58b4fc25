// The WSU file: the whole document in one scrambled byte stream, version 12 written,
// versions 1 to 12 read.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/errors.h"
#include "core/password_hash.h"
#include "document/site_document.h"
#include "wsu/stream_tools.h"

namespace corvane {

inline constexpr int kWsuVersion = 12;

// Writes the open document as a complete, scrambled WSU file. Article pictures are
// re-encoded at quality 100, as every save stores them. Without the account passwords,
// PassWord and ProxyPass are written empty (the copy that goes to the web space, where
// the file's reversible scrambling would not keep them), and a settings or editor password
// is written as HashedPasswordText() with its salted slow hash in the extension record
// (core/password_hash.h; throws CorvaneError when no hash can be made).
// Hashes made beforehand, by password, are taken from `made` (each takes a noticeable moment:
// a caller on the window's thread makes them on a worker first).
enum class AccountPasswords { Kept, Left };
using PasswordHashes = std::map<Bytes, PasswordHash>;
Bytes MakeFile(SiteDocument& doc, AccountPasswords passwords = AccountPasswords::Kept,
               const PasswordHashes* made = nullptr);
// The settings and editor passwords that MakeFile would hash for the copy for the web space.
std::vector<Bytes> PasswordsToHash(const SiteDocument& doc);

// Reads a whole WSU file into the document, which the caller has emptied with ClearAll.
// Every value goes through the document's setters, as an edit would. Version 13 or more:
// the message "This file version is not supported." through the user interface and
// nothing is read (returns false). A truncated or damaged file throws CorvaneError
// "Stream read error" with the offset in its detail; what was read before stays.
// With the document's stopReading set, ReadingStopped ends the reading between two
// articles; what was read before stays.
bool ParseFile(SiteDocument& doc, Bytes data);

class ReadingStopped : public CorvaneError {
 public:
  ReadingStopped() : CorvaneError("The reading of the document was stopped") {}
};

// A WSU file unscrambled once, so that it can be read more than once: into a document of its
// own to see that it reads whole, and then into the open document, from the same bytes.
StreamReader UnscrambleFile(Bytes data);
// ParseFile on the bytes UnscrambleFile made, from their start; the bytes stay as they are.
bool ParseUnscrambled(SiteDocument& doc, const StreamReader& file);

// Why a file cannot be read into a document: the message and its detail.
struct FileProblem {
  Bytes message;
  std::string detail;
};
// Reads the file into a document of its own that nobody sees. Nothing when the file reads
// whole (a version this program reads, nothing cut short or damaged); otherwise why not.
std::optional<FileProblem> CheckFileReads(const StreamReader& file);

// One article's record; `version` is that of the file that holds it.
void WriteArticleRecord(NewsArticle& article, Bytes& stream);
void ReadArticleRecord(NewsArticle& article, StreamReader& stream, int version);

// How the port fields are stored: the text as a whole number, 0 when it is not one.
std::int32_t StoredNumber(BytesView text);

}  // namespace corvane
