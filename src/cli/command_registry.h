// Sub-commands of corvane-cli register themselves: each src/cli/cmd_*.cpp holds one static
// CommandRegistration, so a new command needs no change elsewhere.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

namespace corvane::cli {

// Adds its options to `sub` and returns the function that runs the command (its result is
// the exit status).
using CommandSetup = std::function<std::function<int()>(CLI::App& sub)>;

struct CommandInfo {
  std::string name;
  std::string description;
  CommandSetup setup;
};

std::vector<CommandInfo>& Commands();

struct CommandRegistration {
  CommandRegistration(std::string name, std::string description, CommandSetup setup) {
    Commands().push_back({std::move(name), std::move(description), std::move(setup)});
  }
};

// The --codepage option: the "Use Charset" number whose code page the document's texts are
// in (0: Windows-1252); the news feed is converted from it to UTF-8.
CLI::Option* AddCodepageOption(CLI::App& sub, int& codepage);
// "" for a number of the "Use Charset" menu, else the reason (a CLI11 check).
std::string CheckCharsetNumber(const std::string& text);

// The command the words name (the first that is neither an option nor --site's value);
// empty when none is named.
std::string NamedCommand(int argc, char** argv);
// Whether the words ask for help (-h or --help before any "--").
bool AsksForHelp(int argc, char** argv);

// Every command reports bad input as one line on standard error and exits with 1.
int Fail(const std::string& what);

// A command line that cannot be parsed: one line naming the unknown command or option, and
// the exit status 2.
int UsageError(const CLI::App& app, const CLI::ParseError& error);

}  // namespace corvane::cli
