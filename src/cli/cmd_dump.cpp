// corvane-cli dump FILE.wsu: the whole document as JSON on standard output.
#include <iostream>

#include "cli/command_registry.h"
#include "core/errors.h"
#include "wsu/document_files.h"
#include "wsu/document_json.h"
#include "wsu/file_commands.h"
#include "wsu/wsu_file.h"

namespace corvane::cli {

namespace {

// Hands the registry a setup lambda that binds the options and returns the action to run. The
// action loads the document named by FILE and prints it, and a load that throws ends the command
// through Fail before any JSON is written.
struct DumpOptions {
  std::string file;
  JsonOptions json;
};

const CommandRegistration kDump{
    "dump", "Print the whole document as JSON", [](CLI::App& sub) {
      // The parser fills these fields through references after this lambda has returned, so they
      // live on the heap and the action's captured copy of the pointer keeps them alive.
      auto options = std::make_shared<DumpOptions>();
      sub.add_option("FILE", options->file, "The WSU document")->required();
      sub.add_option("--codepage", options->json.codepage,
                     "Character-set number of the document's texts (0 = Windows-1252)");
      sub.add_flag("--with-pictures", options->json.withPictures,
                   "Include picture and logo bytes in base64");
      sub.add_flag("--with-secrets", options->json.withSecrets,
                   "Include the passwords (FTP, proxy, settings, editor) in the clear; without "
                   "it they are left out");
      return [options]() -> int {
        SilentUserInterface ui;
        SiteDocument doc(ui);
        doc.ClearAll(Sender::OpenCommand);
        try {
          OpenDocumentFile(doc, options->file);
        } catch (const CorvaneError& e) {
          return Fail(e.FullText());
        }
        std::cout << DocumentToJson(doc, options->json).dump(2) << "\n";
        return 0;
      };
    }};

}  // namespace

}  // namespace corvane::cli
