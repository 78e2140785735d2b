// The command line of sb0: list and check a bank before extracting it.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace sb0::companion {

inline constexpr std::string_view kInfoUsage =
    "Usage: sb0 list [--json] BANK\n"
    "       sb0 check BANK [OUTDIR]\n"
    "       sb0 --help | --version\n";

// Runs sb0 on its arguments (without the program name): results go to out, diagnostics to
// err. Gives the exit status: 0 all good, 1 warnings only, 2 an extraction would fail, the bank
// is unusable or the command line is wrong. Throws platform::IoError only when out or err fails.
int RunInfo(std::span<const std::string> args, platform::Console& out, platform::Console& err);

}  // namespace sb0::companion
