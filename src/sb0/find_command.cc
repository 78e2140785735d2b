// sb0 find on the command line.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "sb0/command.h"
#include "sb0/find.h"

namespace sb0::companion {

// Registers the find subcommand with its flag, its required pattern and its required banks.
// Parsing fills a shared options object, then the callback passes it to FindInBanks of the
// enclosing namespace and stores the result as the context's status.
void AddFindCommand(CLI::App& app, CommandContext& context) {
  struct Options {
    bool Json = false;
    std::string Pattern;
    std::vector<std::string> Banks;
  };
  const auto options = std::make_shared<Options>();
  CLI::App* find = app.add_subcommand("find", "Find entries by name or output file");
  find->footer(
      "One tab-separated row per entry whose name or output file matches PATTERN: bank,\n"
      "index, name, output file, duration. Exit status 0 with matches, 1 without, 2 when a\n"
      "bank is unusable.\n");
  find->add_flag("--json", options->Json, "Print one JSON array of the matches");
  find->add_option("PATTERN", options->Pattern,
                   "'*' any run of bytes, '?' any one byte; ASCII letters in either case")
      ->required();
  find->add_option("BANK", options->Banks, "The banks to search")->required();
  // The pointer is captured by value to keep the options alive until parsing; context is captured
  // by reference and must outlive the app's use of this callback.
  find->callback([options, &context] {
    context.Status =
        FindInBanks(options->Pattern, options->Banks, options->Json, context.Out, context.Err);
  });
}

}  // namespace sb0::companion
