// corvane-cli: the program's jobs without a window.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>

#include "cli/command_registry.h"
#include "core/allocator.h"
#include "core/errors.h"
#include "core/program.h"
#include "core/project_urls.h"

int main(int argc, char** argv) {
  corvane::TuneAllocator();
  using namespace corvane;
  CLI::App app{"Corvane " + VersionText() + ": keeps a web site's news page up to date.",
               "corvane-cli"};
  // --version answers and ends the program at once. (The library's own version flag does
  // it by throwing, and the first exception of a process costs about half a millisecond
  // here, as the unwinder reads the program's tables: more than the rest of such a start.)
  app.add_flag_callback(
         "--version",
         [] {
           std::cout << VersionText() << "\nHome page: " << kProjectHomePage
                     << "\nReport bugs at: " << kProjectBugsPage << "\n";
           std::exit(0);
         },
         "Display program version information and exit")
      ->configurable(false);
  app.require_subcommand(1);
  std::string siteFolder;
  app.add_option("--site", siteFolder,
                 "Site folder: takes the program folder's role (WSU files, WorkDir)");

  auto& commands = cli::Commands();
  std::sort(commands.begin(), commands.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  // Only the command that was named gets its options: a short command (--version, a
  // conversion in a script's loop) does not pay for setting up all the others. Words that
  // name no command and ask for no help (--version, or nothing at all) need none of them:
  // making them was about a third of the instructions such a start runs in the program.
  const std::string named = cli::NamedCommand(argc, argv);
  const bool needsCommands = !named.empty() || cli::AsksForHelp(argc, argv);
  std::map<CLI::App*, std::function<int()>> runners;
  if (needsCommands)
    for (auto& command : commands) {
      CLI::App* sub = app.add_subcommand(command.name, command.description);
      if (command.name == named) runners[sub] = command.setup(*sub);
    }
  try {
    app.parse(argc, argv);
  } catch (const CLI::Success& e) {
    return app.exit(e);  // --help, --version
  } catch (const CLI::ParseError& e) {
    return cli::UsageError(app, e);
  }
  if (!siteFolder.empty()) {
    std::error_code ec;
    const auto status = std::filesystem::status(siteFolder, ec);
    if (ec || !std::filesystem::exists(status))
      return cli::Fail("Cannot open folder " + siteFolder + " (" +
                       (ec ? ec.message() : std::string("No such file or directory")) + ")");
    if (!std::filesystem::is_directory(status))
      return cli::Fail("Cannot open folder " + siteFolder + " (it is not a folder)");
    SetProgramDir(siteFolder);
  }
  for (auto& [sub, run] : runners) {
    if (!sub->parsed() || !run) continue;
    try {
      return run();
    } catch (const CorvaneError& e) {
      return cli::Fail(e.FullText());
    } catch (const std::exception& e) {
      return cli::Fail(e.what());
    }
  }
  return 1;
}
