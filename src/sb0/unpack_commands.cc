// The commands that write sound files, parsed by CLI11.
#include "sb0/unpack_commands.h"

#include <CLI/CLI.hpp>

#include <sstream>
#include <vector>

#include "sb0/cat.h"
#include "sb0/extract.h"

namespace sb0::companion {

// Registers both commands on one parser, parses the whole line, and only then runs the command
// that was named.
int RunUnpackCommand(std::span<const std::string> args, platform::Console& out,
                     platform::Console& err) {
  CLI::App app("sb0: extract banks, or one sound to standard output", "sb0");
  ExtractOptions extract;
  CatOptions cat;
  AddExtractCommand(app, extract);
  AddCatCommand(app, cat);
  // Minimum and maximum are both one, so a parse that succeeds has named a command.
  app.require_subcommand(1, 1);
  try {
    // CLI11 takes the arguments last first.
    app.parse(std::vector<std::string>(args.rbegin(), args.rend()));
  } catch (const CLI::ParseError& failure) {
    std::ostringstream outText, errText;
    // A help request also arrives as a ParseError: CLI11 gives it status 0 and writes it to
    // outText.
    const int status = app.exit(failure, outText, errText);
    out.Print(outText.str());
    err.Print(errText.str());
    return status == 0 ? 0 : 2;
  }
  if (app.got_subcommand("cat")) return RunCat(cat, out, err);
  return RunExtract(extract, out, err);
}

}  // namespace sb0::companion
