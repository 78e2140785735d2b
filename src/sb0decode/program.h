// The main routine: arguments, banner, usage line, one extraction run.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace sb0::decode {

inline constexpr std::string_view kBannerLine =
    "Morvane Sound Decoder v0.5b 7-dec-2k4 \xFE sb0decode developers \xFE "
    "sb0decode@example.org\r\n";
inline constexpr std::string_view kUsageLine = "Usage: tool file.sb0 [outdir]\r\n";

// Runs the tool on its arguments (without the program name) and gives the exit status, 0 on
// every path that reaches the end. Throws platform::IoError only when console output fails
// outside the extraction run's handler.
int RunProgram(std::span<const std::string> args, platform::Console& console);

}  // namespace sb0::decode
