// Replacing an entry's sound with a WAV file: an in-bank sound's data appended to the bank, or a
// streamed part encoded and appended to its stream file, and the entry's fields rewritten in a
// copy of the bank; every other byte stays. One call, which returns what it did or why not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bank/records.h"
#include "edit/grouping.h"
#include "unpack/finding.h"

namespace sb0::edit {

struct ReplaceRequest {
  std::string Bank;
  std::optional<std::uint32_t> Entry;  // the entry by its index in the table, or
  std::string Name;                    // by a name it answers to or extract gives its file
  std::string Wav;                     // the new sound
  // Where the new files go: the originals themselves, or new copies in OutDir (its missing
  // levels made), a stream file under its stream name below OutDir.
  bool InPlace = false;
  std::string OutDir;
  // A stream file whose name leaves the bank's directory is used (appended to in place, written
  // into OutDir under its file name with a warning) instead of refused.
  bool AllowOutsideStreams = false;
  // How a name or path is written inside a text of the result; as it is when unset.
  ShowName Show;
};

// Why a replace was refused or failed.
enum class RefusalCode {
  Busy,                // another run is changing the bank or the stream file
  BankUnreadable,      // the platform refused to open or read the bank
  BankChanged,         // the bank was replaced between its lock and its read
  VersionNotAccepted,  // sb0decode would not read the bank
  NoEntries,           // EntryCount is 0 or less
  TableCutShort,       // data appended to the bank would be read as entries
  NoSuchEntry,         // no entry of that index, or none answers to the name
  AmbiguousName,       // several entries answer to the name
  NotASound,           // the entry's Kind is not 1
  StreamOutside,       // the stream name leaves the bank's directory, and that is not allowed
  WavUnreadable,       // the platform refused to open, query or read the WAV file
  WavUnusable,         // not a PCM WAV file, or not one a streamed part takes
  StreamUnreadable,    // the stream file cannot be opened, locked, read or measured
  StreamIsTheBank,     // the entry's stream file is the bank itself
  PastSeekLimit,       // the new data would start at 2^31 or beyond
  TooLarge,            // the new DataSize or sb0decode's WAV file of it would not fit
  OutputIsInput,       // a file -o would write is one of the inputs
  OutsideOutputDir,    // -o cannot make, or would leave, its directory for the stream file
  CopyDiffers,  // -o finds a stream file in its directory that is not the bank's plus new parts
  WriteFailed,  // a new file or the stream file could not be written or put in place
  // Batch repacks only.
  FromUnreadable,       // the directory of new sounds cannot be listed
  TwoFilesForOneEntry,  // two changed files stand for one entry (a part file and its group file)
  GroupLengthChanged,   // a group file whose length changed, which cannot be split into its parts
  NotConvertible,       // a sound cannot be converted to its entry's format
};

struct Refusal {
  RefusalCode Code = RefusalCode::WriteFailed;
  std::string File;  // the file it is about
  // What is wrong, in words a user reads. VersionNotAccepted and TableCutShort are findings
  // that several front ends word alike: their counts are below, and Text holds only what a
  // replace adds to them (empty for the version).
  std::string Text;
  std::uint32_t Version = 0;     // VersionNotAccepted: the bank's version
  std::int64_t EntryCount = 0;   // TableCutShort: what the header says
  std::int64_t EntriesRead = 0;  // TableCutShort: the whole entries the file holds
  // NoSuchEntry for a name: the closest names the entries answer to (unpack::CloseNames), which
  // Text offers too.
  std::vector<std::string> CloseNames = {};
};

// The stream file a streamed part's replace wrote or changed.
struct StreamFileWrite {
  std::string Source;        // the stream file the bank names, as reached from the bank
  std::string Target;        // where the new stream file is: Source itself in place, or in OutDir
  std::uint64_t PartAt = 0;  // where the new part starts in it (the old length)
  // -o found Target in OutDir already: Source with the parts an earlier run appended. It is
  // appended to (or left as it is) instead of copied again, so that the banks written into
  // OutDir before keep their parts.
  bool BuiltOn = false;
  std::size_t NewParts = 1;  // the parts it gains
};

struct ReplaceResult {
  std::optional<Refusal> Refused;  // set when nothing was done; the fields below are then unset
  std::uint32_t Index = 0;         // the entry replaced
  bank::BankEntry Before, After;   // its fields in the old bank and in the new one
  bool InPlace = false;
  std::string BankTarget;  // the new bank's name: the bank itself in place, or in OutDir
  std::optional<StreamFileWrite> Stream;  // a streamed part's stream file
  // The grouping of streamed parts changes, or -o wrote a stream file from outside the bank's
  // directory at another place than the game reads it.
  std::vector<unpack::Finding> Warnings;
};

// Replaces the entry's sound. When refused or failed, every original is as it was and nothing
// is left under a final name; every file an -o run writes lies inside OutDir. The run holds
// locks on the bank and its stream file, stages each new file beside its final name and puts
// the new bank (and the stream file's new end) in place as one step that an interrupt sees
// whole or not at all. Prints nothing. Throws only std::bad_alloc and what Show throws.
ReplaceResult ReplaceSound(const ReplaceRequest& request);

}  // namespace sb0::edit
