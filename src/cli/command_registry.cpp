// The registry of sub-commands and what every command shares: its failure and usage messages,
// the --codepage option.
#include "cli/command_registry.h"

#include <algorithm>
#include <iostream>
#include <string_view>

#include "core/codec.h"

namespace corvane::cli {

// The list is a local static, so it is built on the first call. The registrations are static
// objects in other source files, and C++ leaves the order in which such files are initialised
// open; a plain global vector could be filled before it was constructed. For the same reason the
// order of the entries is not fixed, and main sorts them by name.
std::vector<CommandInfo>& Commands() {
  static std::vector<CommandInfo> commands;
  return commands;
}

int Fail(const std::string& what) {
  std::cerr << "corvane-cli: " << what << "\n";
  return 1;
}

int UsageError(const CLI::App& app, const CLI::ParseError& error) {
  // The command the words were given to: the one that was recognised, if any.
  const CLI::App* command = nullptr;
  // CLI11 lists here the sub-commands it recognised on the command line; the last one is kept.
  for (const CLI::App* sub : app.get_subcommands()) command = sub;
  std::vector<std::string> extras = command ? command->remaining() : std::vector<std::string>{};
  if (extras.empty()) {
    extras = app.remaining();  // words given before the command belong to no command
    if (!extras.empty()) command = nullptr;
  }
  std::string what;
  // With a command recognised, leftover words are blamed only when they are the error itself. A
  // bad --port value followed by a stray word is therefore reported by the parser's own text
  // below. With "serve a.wsu b" the message names "b" as unexpected for serve.
  if ((!command || dynamic_cast<const CLI::ExtrasError*>(&error)) && !extras.empty()) {
    // Words nobody took: the first one says what went wrong.
    const std::string& word = extras.front();
    if (!word.empty() && word[0] == '-')
      what = "unknown option \"" + word + "\"" +
             (command ? " for " + command->get_name() : std::string());
    else if (!command)
      what = "unknown command \"" + word + "\"";
    else
      what = "unexpected argument \"" + word + "\" for " + command->get_name();
  } else if (!command && dynamic_cast<const CLI::RequiredError*>(&error) &&
             app.get_subcommands().empty()) {
    what = "no command given";
  } else {
    what = error.what();
    if (command) what = command->get_name() + ": " + what;
  }
  std::cerr << "corvane-cli: " << what << " (see corvane-cli "
            << (command ? command->get_name() + " " : std::string()) << "--help)\n";
  return 2;
}

// Runs before the parser, because main sets up options only for the command found here. "--site
// www serve a.wsu" gives "serve": the value www is stepped over. "--site=www" is a single word and
// is skipped like other options.
std::string NamedCommand(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--") return i + 1 < argc ? argv[i + 1] : "";
    if (word == "--site") {
      ++i;  // its value
      continue;
    }
    if (!word.empty() && word[0] == '-') continue;
    return std::string(word);
  }
  return "";
}

bool AsksForHelp(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    const std::string_view word = argv[i];
    if (word == "--") break;
    if (word == "-h" || word == "--help") return true;
  }
  return false;
}

std::string CheckCharsetNumber(const std::string& text) {
  const auto& numbers = CharsetNumbers();
  try {
    // std::stoi throws for text without a number and for one too large for an int; both end in the
    // same message as a number that is not in the list.
    if (std::find(numbers.begin(), numbers.end(), std::stoi(text)) != numbers.end()) return {};
  } catch (const std::exception&) {
  }
  return "not a number of the \"Use Charset\" menu";
}

CLI::Option* AddCodepageOption(CLI::App& sub, int& codepage) {
  return sub
      .add_option("--codepage", codepage,
                  "\"Use Charset\" number of the document's code page (0: Windows-1252), "
                  "which the pages and the news feed read its texts in")
      ->check(CheckCharsetNumber);
}

}  // namespace corvane::cli
