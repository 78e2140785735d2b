// Replacing one entry's sound with a WAV file: a repack of one change. An in-bank sound's data
// is appended to the bank, a streamed part encoded and appended to its stream file, and the
// entry's fields rewritten in a copy of the bank; every other byte stays. One call, which returns
// what it did or why not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bank/records.h"
#include "edit/repack.h"

namespace sb0::edit {

struct ReplaceRequest {
  std::string Bank;
  std::optional<std::uint32_t> Entry;  // the entry by its index in the table, or
  std::string Name;                    // the file by a name extract writes (unpack::NameResolver)
  std::string Wav;                     // the new sound
  // Where the new files go: the originals themselves, or new copies in OutDir (its missing
  // levels made), a stream file under its stream name below OutDir.
  bool InPlace = false;
  std::string OutDir;
  bool Convert = false;              // as in RepackRequest
  bool AllowOutsideStreams = false;  // as in RepackRequest
  // How a name or path is written inside a text of the result; as it is when unset.
  ShowName Show;
};

struct ReplaceResult {
  std::optional<Refusal> Refused;  // set when nothing was done; the fields below are then unset
  // The new sound is the one the bank holds: nothing was written.
  bool Unchanged = false;
  std::uint32_t Index = 0;            // the entry replaced (a group file's: its first changed part)
  bank::BankEntry Before, After;      // its fields in the old bank and in the new one
  std::vector<RepackChange> Changes;  // every entry replaced: one, or parts of a group file
  bool InPlace = false;
  std::string BankTarget;  // the new bank's name: the bank itself in place, or in OutDir
  std::optional<StreamFileWrite> Stream;  // a streamed part's stream file
  std::vector<RepackWarning> Warnings;
};

// Replaces the entry's sound, as Repack does for a directory of one file. When refused or failed,
// every original is as it was and nothing is left under a final name. Prints nothing. Throws only
// std::bad_alloc and what Show throws.
ReplaceResult ReplaceSound(const ReplaceRequest& request);

}  // namespace sb0::edit
