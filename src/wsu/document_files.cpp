#include "wsu/document_files.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "core/errors.h"
#include "core/messages.h"
#include "wsu/file_commands.h"
#include "wsu/stream_tools.h"
#include "wsu/wsu_file.h"

namespace corvane {

Bytes ReadInputFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw CorvaneError("Cannot open file " + path, "it is a folder, not a file");
  return ReadWholeFile(path);
}

namespace {

// The version a file's first bytes give once unscrambled. A file of another kind unscrambles
// to noise; a version of a later program is a small number above ours.
std::int32_t CheckVersion(const std::string& path, BytesView data) {
  const CorvaneError notDocument(path + " is not a Corvane document");
  if (data.size() < 4) throw notDocument;
  StreamReader head(ScrambleText(FileKey, data.substr(0, 4)));
  const std::int32_t version = ReadInt(head);
  if (version > kWsuVersion) {
    if (version > 255) throw notDocument;
    throw CorvaneError(path + ": " + Msg(MsgVersionNotSupported));
  }
  return version;
}

}  // namespace

void CheckDocumentFile(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw CorvaneError("Cannot open file " + path, "it is a folder, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CorvaneError("Cannot open file " + path, std::strerror(errno));
  char head[4] = {};
  in.read(head, 4);
  // No program writes a version below 1.
  if (CheckVersion(path, BytesView(head, static_cast<std::size_t>(in.gcount()))) < 1)
    throw CorvaneError(path + " is not a Corvane document");
}

void OpenDocumentFile(SiteDocument& doc, const std::string& path) {
  Bytes data = ReadInputFile(path);
  const CorvaneError notDocument(path + " is not a Corvane document");
  const std::int32_t version = CheckVersion(path, data);
  try {
    if (!ParseFile(doc, std::move(data))) throw CorvaneError(Msg(MsgVersionNotSupported));
  } catch (const CorvaneError& e) {
    if (version < 1) throw notDocument;  // no program writes such a version
    throw CorvaneError(path + ": " + e.Message(), e.Detail());
  }
}

}  // namespace corvane
