// sb0 replace: puts an edited sound back into a bank, so that sb0decode reads it as the new one.
#pragma once

#include "edit/repack.h"
#include "edit/replace.h"
#include "platform/console.h"

namespace sb0 {

// Replaces the entry's sound with the WAV file, as the options give it (names and paths in the
// result's texts escaped as EscapeBytes does): results (the files changed, the entry's fields
// before and after) on out, diagnostics on err. Returns 0 when done, 1 when done with a warning
// (the grouping of streamed parts changes, or -o wrote a stream file from outside the bank's
// directory at another place), 2 when refused or failed (also when another run holds the bank or
// its stream file), with every original as it was and nothing left under a final name. Every
// file -o writes lies inside its directory. Throws platform::IoError only when out or err fails.
int RunReplace(edit::ReplaceRequest request, platform::Console& out, platform::Console& err);

// Puts the changed sounds of the request's directory back into the bank: one line per changed
// entry (its format and length before and after) on out, the unchanged ones too under --dry-run,
// then the files written and a summary line; or with `json` one JSON document of the same. Every
// warning and refusal on err. Returns 0 when done or nothing changed, 1 when done with warnings,
// 2 when refused (nothing written). Throws platform::IoError only when out or err fails.
int RunRepack(edit::RepackRequest request, bool json, platform::Console& out,
              platform::Console& err);

}  // namespace sb0
