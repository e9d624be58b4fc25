// corvane-cli lkz: the localization file and the source a translator edits.
//   lkz export [-o texts.json]          every text of the program in its built-in English:
//                                       the windows' controls in the order the program walks
//                                       them, the actions, the message texts
//   lkz pack texts.json [-o Local.lkz]  a source made into the program's file
//   lkz unpack Local.lkz [-o texts.json] [--charset N]
//                                       a file read back as the program reads it
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string_view>
#include <system_error>

#include "app/localization.h"
#include "cli/command_registry.h"
#include "core/codec.h"
#include "core/errors.h"

namespace corvane {
#ifdef CORVANE_WINDOW_TEXTS
// The source the desktop program wrote of its own windows when it was built.
extern const std::string_view kWindowTextsJson;
#endif
}  // namespace corvane

namespace corvane::cli {

namespace {

struct LkzOptions {
  std::string input;
  std::string output;
  int charset = 0;
};

Bytes ReadWhole(const std::string& path) {
  std::error_code ec;
  if (std::filesystem::is_directory(path, ec))
    throw CorvaneError(path + ": is a folder, not a file");
  std::ifstream in(path, std::ios::binary);
  if (!in) throw CorvaneError(path + ": " + std::strerror(errno));
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Writes to a file, or to standard output when no file is named.
void WriteOut(const std::string& path, std::string_view data) {
  if (path.empty() || path == "-") {
    std::cout.write(data.data(), static_cast<std::streamsize>(data.size()));
    std::cout.flush();
    if (!std::cout) throw CorvaneError("Cannot write standard output");
    return;
  }
  // A temporary file beside the target, renamed over it once whole.
  const std::string temp = path + ".part";
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    if (!out) throw CorvaneError("Cannot create file " + path + ": " + std::strerror(errno));
    out.write(data.data(), static_cast<std::streamsize>(data.size()));
    out.close();
    if (!out) {
      std::remove(temp.c_str());
      throw CorvaneError("Cannot write file " + path);
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, path, ec);
  if (ec) {
    std::remove(temp.c_str());
    throw CorvaneError("Cannot write file " + path + ": " + ec.message());
  }
}

int Export(const LkzOptions& o) {
#ifdef CORVANE_WINDOW_TEXTS
  WriteOut(o.output, kWindowTextsJson);
  return 0;
#else
  (void)o;
  return Fail("lkz export: this build has no desktop program, whose windows the export lists");
#endif
}

int Pack(const LkzOptions& o) {
  const Bytes json = ReadWhole(o.input);
  LocalizationSource source;
  try {
    source = SourceFromJson(json);
  } catch (const CorvaneError& e) {
    return Fail(o.input + ": " + e.Message());
  }
  WriteOut(o.output.empty() ? std::string(kLocalizationFile) : o.output, PackLocalization(source));
  return 0;
}

int Unpack(const LkzOptions& o) {
  std::size_t unread = 0;
  LocalizationSource source;
  try {
    source = UnpackLocalization(ReadWhole(o.input), o.charset, &unread);
  } catch (const CorvaneError& e) {
    return Fail(o.input + ": " + e.FullText());
  }
  if (unread > 0)
    std::cerr << "corvane-cli: " << o.input << ": " << unread
              << " bytes after the texts the program reads are left out\n";
  WriteOut(o.output, SourceToJson(source));
  return 0;
}

const CommandRegistration kLkz{
    "lkz", "Export, pack and unpack the localization file (Local.lkz)", [](CLI::App& sub) {
      auto o = std::make_shared<LkzOptions>();
      sub.require_subcommand(1);
      CLI::App* exp = sub.add_subcommand(
          "export", "Write every text of the program in its built-in English as JSON");
      exp->add_option("-o,--output", o->output, "The JSON file (standard output without it)");
      CLI::App* pack = sub.add_subcommand("pack", "Make a localization file of a JSON source");
      pack->add_option("source", o->input, "The JSON source")->required();
      pack->add_option("-o,--output", o->output, "The localization file")
          ->default_str(kLocalizationFile);
      CLI::App* unpack =
          sub.add_subcommand("unpack", "Write a localization file's texts as a JSON source");
      unpack->add_option("file", o->input, "The localization file")->required();
      unpack->add_option("-o,--output", o->output, "The JSON file (standard output without it)");
      unpack
          ->add_option("--charset", o->charset,
                       "The \"Use Charset\" number of the file's code page (0: Windows-1252)")
          ->check(CheckCharsetNumber);
      return [o, exp, pack]() -> int {
        try {
          if (exp->parsed()) return Export(*o);
          if (pack->parsed()) return Pack(*o);
          return Unpack(*o);
        } catch (const CorvaneError& e) {
          return Fail(e.FullText());
        }
      };
    }};

}  // namespace

}  // namespace corvane::cli
