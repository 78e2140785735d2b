// The command line of sb0: the context its commands run in, their registrations, the one parse.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "platform/console.h"

namespace CLI {
class App;
}

namespace sb0 {

// What a command's run reaches: the streams, and the exit status it leaves.
struct CommandContext {
  platform::Console& Out;
  platform::Console& Err;
  int Status = 0;
};

// Each command registers itself, its options and its run on the program's parser; the run
// happens during the parse, once the command line is known to be whole.
void AddListCommand(CLI::App& app, CommandContext& context);
void AddFindCommand(CLI::App& app, CommandContext& context);
void AddCheckCommand(CLI::App& app, CommandContext& context);
void AddExtractCommand(CLI::App& app, CommandContext& context);
void AddCatCommand(CLI::App& app, CommandContext& context);
void AddReplaceCommand(CLI::App& app, CommandContext& context);

// Where a name can hold no '"' (Windows), an argument that holds one came from a backslash before
// a closing quote ("C:\My Banks\" x.sb0 gives one argument, C:\My Banks" x.sb0): the words that
// say so, for an error about that argument; empty for any other argument.
std::string ClosingQuoteHint(const std::string& argument);

// The -r/--recursive flag of the commands that take BANK operands.
void AddRecursiveFlag(CLI::App& command, bool& recursive);

// The banks that BANK operands name (unpack::ExpandBankOperands): folders, their subfolders
// with `recursive`, and wildcards where the shell leaves them to the program. Each operand that
// names none is an error on context.Err, and raises context.Status to 2. Gives the banks and the
// count of those errors.
struct ExpandedBanks {
  std::vector<std::string> Banks;
  std::size_t Errors = 0;
};
ExpandedBanks ExpandBanks(std::span<const std::string> operands, bool recursive,
                          CommandContext& context);

// Runs sb0 on its arguments (without the program name): results go to out, diagnostics to
// err. Gives the exit status: 0 all good, 1 warnings only (find: no match), 2 an extraction
// would fail, a bank or file failed, or the command line is wrong; 130, 143 or 129 when an
// interrupt (SIGINT or Ctrl+C; SIGTERM, Ctrl+Break; SIGHUP, the console window closed) ended
// extract or replace. Throws platform::IoError only when out or err fails.
int RunCommandLine(std::span<const std::string> args, platform::Console& out,
                   platform::Console& err);

}  // namespace sb0
