// corvane-cli import FILE.json -o FILE.wsu: the inverse of dump.
#include <filesystem>
#include <fstream>
#include <iostream>

#include "cli/command_registry.h"
#include "core/errors.h"
#include "wsu/document_files.h"
#include "wsu/document_json.h"
#include "wsu/file_commands.h"
#include "wsu/wsu_file.h"

namespace corvane::cli {

namespace {

// Works in stages, each with its own error return: read the text, refuse a folder as output,
// parse, fill a cleared document and encode it in memory, then write. Input that fails to parse or
// convert therefore never reaches the output path.
struct ImportOptions {
  std::string input;
  std::string output;
  JsonOptions json;
};

const CommandRegistration kImport{
    "import", "Make a WSU document from JSON (the inverse of dump)", [](CLI::App& sub) {
      auto options = std::make_shared<ImportOptions>();
      sub.add_option("FILE", options->input, "The JSON document")->required();
      sub.add_option("-o,--output", options->output, "The WSU file to write")->required();
      sub.add_option("--codepage", options->json.codepage,
                     "Character-set number of the document's texts (0 = Windows-1252)");
      return [options]() -> int {
        Bytes text;
        try {
          text = ReadInputFile(options->input);
        } catch (const CorvaneError& e) {
          return Fail(e.FullText());
        }
        std::error_code ec;
        // With `ec` this overload does not throw; an output that does not exist yet gives false
        // and the run goes on.
        if (std::filesystem::is_directory(options->output, ec))
          return Fail("Cannot create file " + options->output + " (it is a folder)");
        nlohmann::ordered_json json;
        try {
          json = nlohmann::ordered_json::parse(text);
        } catch (const nlohmann::json::exception& e) {
          return Fail(options->input + ": not JSON: " + e.what());
        }
        SilentUserInterface ui;
        SiteDocument doc(ui);
        doc.ClearAll(Sender::NewCommand);
        Bytes data;
        try {
          // Made absolute first, because a bare name has an empty parent: "news.json" run from
          // /home/a gives "/home/a", not "".
          const std::string base = std::filesystem::absolute(options->input).parent_path().string();
          DocumentFromJson(doc, json, options->json, base);
          data = MakeFile(doc);
        } catch (const CorvaneError& e) {
          return Fail(options->input + ": " + e.FullText());
        }
        try {
          FileOps files;
          // Errors from here on concern the output, so their message goes out without the input's
          // name in front.
          SaveFileSafely(files, options->output, data, NewFileFor(doc));
        } catch (const CorvaneError& e) {
          return Fail(e.FullText());
        }
        return 0;
      };
    }};

}  // namespace

}  // namespace corvane::cli
