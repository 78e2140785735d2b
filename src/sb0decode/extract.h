// The extraction run: one bank from start to end, with its one failure handler.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace sb0::decode {

inline constexpr std::string_view kLineEnd = "\r\n";
inline constexpr std::string_view kVersionMessage = "Bad sb0 file\r\n";
inline constexpr std::string_view kFailureMessage =
    "\r\nSomething really wrong. Check the files and try again.\r\n";

// Unpacks one bank into OutDir: in-bank sounds into files of their own, runs of streamed parts of
// one format into numbered group files. Prints the progress prefix, a dot per output file and,
// on any failure, the failure message; always the run end last. Only a failure of the console
// itself while the failure message or the run end is printed escapes (platform::IoError).
void ExtractBank(platform::Console& console, const std::string& bankPath, std::string outDir);

}  // namespace sb0::decode
