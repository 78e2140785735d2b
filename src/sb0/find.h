// sb0 find: the entries of several banks whose name or output file matches a pattern.
#pragma once

#include <span>
#include <string>

#include "platform/console.h"

namespace sb0 {

// Prints one row per entry whose name, or the name of the file it goes to (a streamed part's
// group file), matches `pattern` (unpack::EntryMatches): tab-separated bank, index, name, output
// file and duration, each text as TsvField gives it; with json, one JSON array of the same as
// objects. A bank that cannot be read, or whose version is not accepted, is reported on err and
// the other banks are still searched. Gives 2 when a bank was unusable, else 0 with matches and
// 1 without. Throws platform::IoError only when out or err fails.
int FindInBanks(const std::string& pattern, std::span<const std::string> bankPaths, bool json,
                platform::Console& out, platform::Console& err);

// Prints one row per entry whose output file holds the samples of the WAV file `wavPath`
// (unpack::SameSamples): an in-bank sound, or the parts of a group file (with partFiles, a part
// alone); the rows as FindInBanks prints them (the file extract writes last: a part's own file
// with partFiles), and with json a "kind" member too. A WAV file that cannot be read or holds no
// integer PCM is reported on err and gives 2, as does a bank that cannot be read; else 0 with
// matches, 1 without. Throws platform::IoError only when out or err fails.
int FindSameSamplesInBanks(const std::string& wavPath, std::span<const std::string> bankPaths,
                           bool partFiles, bool json, platform::Console& out,
                           platform::Console& err);

}  // namespace sb0
