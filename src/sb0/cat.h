// sb0 cat: one sound of a bank as a complete WAV file on standard output.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/console.h"
#include "sb0/format_options.h"

namespace sb0 {

struct CatOptions {
  std::string Bank;
  std::optional<std::uint32_t> Entry;  // an entry index
  std::string Name;                    // or an output file name (or an in-bank entry's name)
  FormatOptions Output;                // --format, --compression-level
};

// The exit status of a cat whose reader closed the pipe: what a shell reports for cat(1) ended by
// SIGPIPE (128 + 13), so that `set -o pipefail` takes both alike; nothing is printed.
inline constexpr int kReaderGoneStatus = 141;

// Writes the sound: 0 when it is complete, 1 when it went out as WAV since FLAC cannot hold it
// exactly (with a warning), 2 when it is not found, stdout is a terminal, or the
// data differs from the length its header gave; kReaderGoneStatus, quietly, when the reader of
// standard output closed it before the end. Diagnostics go to err; the WAV bytes go straight to
// standard output (`out` only receives nothing).
int RunCat(const CatOptions& options, platform::Console& out, platform::Console& err);

}  // namespace sb0
