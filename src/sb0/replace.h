// sb0 replace: puts an edited sound back into a bank, so that sb0decode reads it as the new one.
#pragma once

#include <string>

#include "edit/repack.h"
#include "platform/console.h"

namespace sb0 {

// Runs the edit the request gives (the changed sounds of its directory, or its one change) and
// reports it. A repack: one line per changed entry (its format and length before and after) on
// out, the unchanged ones too under --dry-run, then the files written and a summary line. One
// change: each replaced entry's fields before and after, then each file written or changed. With
// `json` one JSON document of the same instead. Every warning and refusal on err. Returns 0 when
// done or nothing changed, 1 when done with warnings, 2 when refused (nothing written; also when
// another run holds the bank or a stream file). Throws platform::IoError only when out or err
// fails.
// `manifest`, when not empty, is the manifest extract wrote, read into the request.
int RunRepack(edit::RepackRequest request, bool json, const std::string& manifest,
              platform::Console& out, platform::Console& err);

}  // namespace sb0
