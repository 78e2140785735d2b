// Process set-up and end, and the program's arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sb0::platform {

// The program's arguments after its name: argv as main received it; on Windows in the Native
// path style the system's UTF-16 command line (GetCommandLineW) split as the C runtime splits
// it, each argument in UTF-8, so that no character outside the ANSI code page is lost.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// A command line split by the Windows C runtime's rules, without the program's name: blanks and
// tabs separate arguments outside double quotes; 2n backslashes before a '"' give n and the '"'
// opens or closes a quoted part, 2n+1 give n and a literal '"'; "" inside a quoted part is one
// literal '"'; other backslashes are literal. The name is taken up to the first blank, or
// within its quotes, with no escapes. The same on every platform, for the tests.
std::vector<std::u16string> SplitWindowsCommandLine(std::u16string_view line);

// Makes a refused write an error the tool sees instead of a signal that ends the process
// (a closed pipe, a file-size limit). Call once at program start.
void PrepareProcess() noexcept;

// Ends the process at once with the given exit status.
[[noreturn]] void EndProcess(int status) noexcept;

}  // namespace sb0::platform
