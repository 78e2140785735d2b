// sb0 replace: puts an edited sound back into a bank, so that sb0decode reads it as the new one.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/console.h"

namespace sb0 {

struct ReplaceOptions {
  std::string Bank;
  std::optional<std::uint32_t> Entry;  // --entry N: the entry by its index in the table
  std::string Name;                    // the entry by name, when --entry is not given
  std::string Wav;                     // NEW.wav
  std::string OutDir;                  // -o DIR: new copies go there
  bool InPlace = false;                // --in-place: the originals are changed
  // --allow-outside-streams: a stream file whose name leaves the bank's directory is used
  bool AllowOutsideStreams = false;
};

// Replaces the entry's sound with the WAV file: results (the files changed, the entry's fields
// before and after) on out, diagnostics on err. Returns 0 when done, 1 when done with a warning
// (the grouping of streamed parts changes, or -o wrote a stream file from outside the bank's
// directory at another place), 2 when refused or failed (also when another run holds the bank or
// its stream file), with every original as it was and nothing left under a final name. Every
// file -o writes lies inside its directory. Throws platform::IoError only when out or err fails.
int RunReplace(const ReplaceOptions& options, platform::Console& out, platform::Console& err);

}  // namespace sb0
