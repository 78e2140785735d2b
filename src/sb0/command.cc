// The command line of sb0: the program's parser, with each command's own registration.
#include "sb0/command.h"

#include <CLI/CLI.hpp>

#include <sstream>
#include <vector>

#include "platform/path_rules.h"
#include "sb0/diagnostic.h"
#include "sb0/text.h"
#include "unpack/bank_operands.h"

#ifndef SB0_VERSION
// Must stay a string literal: the --version text joins it to "sb0 " by placing the two side by
// side.
#define SB0_VERSION "unknown"
#endif

namespace sb0 {

namespace {

// Gives the exit status as well as printing, so that a caller can return the call itself.
int UsageError(platform::Console& err, const std::string& problem) {
  err.Print("sb0: error: " + problem + "\nRun sb0 --help for the commands and their options.\n");
  return 2;
}

}  // namespace

// CLI11 keeps a reference to `recursive` and sets it during the parse, so the variable must
// outlive this call; check and extract keep it in options their callbacks share.
void AddRecursiveFlag(CLI::App& command, bool& recursive) {
  command.add_flag("-r,--recursive", recursive,
                   "A folder given as BANK stands for the banks in it and in its subfolders");
}

std::string ClosingQuoteHint(const std::string& argument) {
  if (!platform::IsRefusedInFileName('"') || argument.find('"') == std::string::npos) return {};
  return "the argument holds a '\"', which no name can hold: a backslash just before a closing "
         "quote makes that quote part of the argument, which then takes in what follows it "
         "(\"C:\\My Banks\\\" x.sb0 is one argument); leave the last backslash out "
         "(\"C:\\My Banks\") or double it (\"C:\\My Banks\\\\\")";
}

// A bad operand does not stop the others: with three operands, one holding a stray quote and one
// reported by the expansion, the third's banks are still returned, with Errors 2 and Status 2.
ExpandedBanks ExpandBanks(std::span<const std::string> operands, bool recursive,
                          CommandContext& context) {
  std::vector<std::string> named;
  std::size_t garbled = 0;
  for (const std::string& operand : operands) {
    // Caught before the expansion, which would otherwise take the run-together words for one path.
    if (const std::string hint = ClosingQuoteHint(operand); !hint.empty()) {
      context.Err.Print(FormatDiagnostic(Error(operand, hint)));
      ++garbled;
      continue;
    }
    named.push_back(operand);
  }
  if (garbled > 0) context.Status = 2;
  unpack::BankOperands expanded = unpack::ExpandBankOperands(named, recursive);
  for (const unpack::OperandProblem& problem : expanded.Problems) {
    context.Err.Print(FormatDiagnostic(Error(problem.Operand, problem.Text)));
  }
  if (!expanded.Problems.empty()) context.Status = 2;
  // Moving Banks out leaves Problems intact, so its size can still be read here.
  return {std::move(expanded.Banks), expanded.Problems.size() + garbled};
}

int RunCommandLine(std::span<const std::string> args, platform::Console& out,
                   platform::Console& err) {
  // Declared before the parser, whose callbacks hold a reference to it.
  CommandContext context{out, err};
  CLI::App app(
      "sb0: lists, searches, checks and extracts sound banks, writes one sound to standard "
      "output, and puts an edited sound back.",
      "sb0");
  // "/q" and the like are operands (sb0decode's own switch, or a directory), never options.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "sb0 " SB0_VERSION, "Print the version and exit");
  // The minimum of 0 lets a line without a command parse, so that it gets its own message after
  // the parse.
  app.require_subcommand(0, 1);
  app.footer(
      "Exit status: 0 all good, 1 warnings only (find: no match), 2 an extraction would fail, a\n"
      "bank is unusable or the command line is wrong.\n"
      "Run sb0 COMMAND --help for a command's options.\n");
  AddListCommand(app, context);
  AddFindCommand(app, context);
  AddCheckCommand(app, context);
  AddExtractCommand(app, context);
  AddCatCommand(app, context);
  AddReplaceCommand(app, context);

  // A first word that is no option and no command: said here, since the parser would report it
  // among everything after it.
  if (!args.empty() && !args[0].empty() && args[0][0] != '-') {
    try {
      app.get_subcommand(args[0]);
    } catch (const CLI::OptionNotFound&) {
      return UsageError(err, "unknown command \"" + EscapeBytes(args[0]) + "\"");
    }
  }
  // CLI11 takes the arguments last to first.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  try {
    app.parse(reversed);
  } catch (const CLI::ParseError& failure) {
    std::ostringstream text;
    // CLI11 throws for --help and --version too, with exit code 0.
    const bool asked = failure.get_exit_code() == static_cast<int>(CLI::ExitCodes::Success);
    if (asked) {
      // --help or --version: what was asked for goes to standard output.
      app.exit(failure, text, text);
      out.Print(text.str());
      return 0;
    }
    // Errors thrown inside a command's callback also land here, since callbacks run during the
    // parse: extract with --jobs 0 ends as a usage error, status 2.
    return UsageError(err, failure.what());
  }
  if (app.get_subcommands().empty()) return UsageError(err, "no command given");
  // Still 0 unless the command's callback raised it.
  return context.Status;
}

}  // namespace sb0
