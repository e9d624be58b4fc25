// corvane-cli: the program's jobs without a window.
#include <algorithm>
#include <iostream>
#include <map>

#include "cli/command_registry.h"
#include "core/errors.h"
#include "core/program.h"

namespace corvane::cli {

std::vector<CommandInfo>& Commands() {
  static std::vector<CommandInfo> commands;
  return commands;
}

int Fail(const std::string& what) {
  std::cerr << "corvane-cli: " << what << "\n";
  return 1;
}

}  // namespace corvane::cli

int main(int argc, char** argv) {
  using namespace corvane;
  CLI::App app{"Corvane " + VersionText() + ": keeps a web site's news page up to date.",
               "corvane-cli"};
  app.set_version_flag("--version", VersionText());
  app.require_subcommand(1);
  std::string siteFolder;
  app.add_option("--site", siteFolder,
                 "Site folder: takes the program folder's role (WSU files, WorkDir)");

  auto& commands = cli::Commands();
  std::sort(commands.begin(), commands.end(),
            [](const auto& a, const auto& b) { return a.name < b.name; });
  std::map<CLI::App*, std::function<int()>> runners;
  for (auto& command : commands) {
    CLI::App* sub = app.add_subcommand(command.name, command.description);
    runners[sub] = command.setup(*sub);
  }
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  }
  if (!siteFolder.empty()) SetProgramDir(siteFolder);
  for (auto& [sub, run] : runners) {
    if (!sub->parsed()) continue;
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
