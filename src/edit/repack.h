// The one edit transaction: new sounds put back into a bank at once, from a directory that
// `sb0 extract` wrote (every file the user changed goes back into its entry, a group file split
// at its parts' old boundaries, the unchanged ones are left) or as one change (a single replace).
// One pre-flight, one set of format rules and refusals, one new bank written with every stream
// file it reads, one commit. One call, which plans first and then carries out the plan, and
// returns both as data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bank/records.h"
#include "edit/grouping.h"

namespace sb0::edit {

// Why an edit was refused or failed.
enum class RefusalCode {
  Busy,                // another run is changing the bank or the stream file
  BankUnreadable,      // the platform refused to open or read the bank
  BankChanged,         // the bank was replaced between its lock and its read
  VersionNotAccepted,  // sb0decode would not read the bank
  NoEntries,           // EntryCount is 0 or less
  TableCutShort,       // data appended to the bank would be read as entries
  NoSuchEntry,         // no entry of that index, or no file has the name
  AmbiguousName,       // the name may stand for another bank's file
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
  CopyDiffers,     // -o finds a stream file in its directory that is not the bank's plus new parts
  WriteFailed,     // a new file or the stream file could not be written or put in place
  InputChanged,    // a file the run read changed while it read it
  TargetInTheWay,  // a directory or another non-file stands where a new file would be put
  FromUnreadable,  // the directory of new sounds cannot be listed
  TwoFilesForOneEntry,  // two changed files stand for one entry (a part file and its group file)
  TwoFormatsOfOneFile,  // a WAV and a FLAC file under one name stand for one output file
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

// A stream file the new bank reads that the edit wrote, changed or would.
struct StreamFileWrite {
  std::string Source;        // the stream file the bank names, as reached from the bank
  std::string Target;        // where the new stream file is: Source itself in place, or in OutDir
  std::uint64_t PartAt = 0;  // where the new parts start in it (its length before)
  // -o found Target in OutDir already: Source with the parts an earlier run appended. It is
  // appended to (or left as it is) instead of copied again, so that the banks written into
  // OutDir before keep their parts.
  bool BuiltOn = false;
  std::size_t NewParts = 1;  // the parts it gains
};

// A file that `sb0 extract` wrote, as its manifest records it.
struct ExtractedFile {
  std::string Bank;  // the bank, as the extraction was given it
  std::string Path;  // the file, as the extraction wrote it
  std::vector<std::uint32_t> Entries;
};

struct RepackRequest {
  std::string Bank;
  // The directory holding the bank's files as extract wrote them, walked with its levels; or
  // one change: the file Wav for the entry by its index, or for the entries of the file a name
  // stands for (unpack::NameResolver), a group file's split at its parts.
  std::string From;
  std::optional<std::uint32_t> Entry;
  std::string Name;
  std::string Wav;
  // Where the new files go: the originals themselves, or OutDir, which then holds the new bank
  // and every stream file the new bank reads, under their stream names.
  bool InPlace = false;
  std::string OutDir;
  // A sound in another format than its entry's is converted to the entry's format, instead of
  // the entry taking the sound's format (with a warning).
  bool Convert = false;
  // Plans and reports, and writes nothing.
  bool DryRun = false;
  // The files extract completed, from its manifest, when one is given: From's files are then
  // matched to their entries by what the manifest records (a file found by its identity, else
  // by its path), and a file it records for another bank, or does not record, is left out.
  // Without one, From's files are matched by their names, and a name another bank's file may
  // have in a directory that banks shared is refused where it would change an entry.
  std::optional<std::vector<ExtractedFile>> Manifest;
  // A stream file whose name leaves the bank's directory is used (appended to in place, written
  // into OutDir under its file name with a warning) instead of refused.
  bool AllowOutsideStreams = false;
  // How a name or path is written inside a text of the result; as it is when unset.
  ShowName Show;
};

// A sound's sample format: an entry's fields or a WAV file's.
struct SoundFormat {
  std::int32_t SampleRate = 0;
  std::int32_t Channels = 0;
  std::int32_t BitsPerSample = 0;
  bool Float = false;  // a WAV file's floating-point samples
  friend bool operator==(const SoundFormat&, const SoundFormat&) = default;
};

// The format of an entry's sound as extract writes it: its fields, and 16 bits for a streamed
// part, whatever its entry's bits say.
SoundFormat EntryFormat(const bank::BankEntry& entry, bool streamed);

// "16-bit mono 22050 Hz", "32-bit float stereo 48000 Hz".
std::string SoundFormatText(const SoundFormat& format);

// One entry whose sound the run replaces.
struct RepackChange {
  std::uint32_t Index = 0;
  std::string Name;  // the name the entry answers to in the file's place (its output name)
  std::string File;  // the file it comes from, as reached from the request's From
  bool Streamed = false;
  bank::BankEntry Before, After;  // its fields in the old bank and in the new one
  std::uint64_t FramesBefore = 0, FramesAfter = 0;
  // Set when the sound was converted to the entry's format: the file's own format.
  std::optional<SoundFormat> ConvertedFrom;
};

// One entry a file stands for whose sound is the one the bank holds.
struct RepackKept {
  std::uint32_t Index = 0;
  std::string Name;
  std::string File;
};

enum class RepackWarningCode {
  UnmatchedWav,            // a file no entry answers to: left out
  OtherFormat,             // a file of another format under an entry's name: left out
  NotARegularFile,         // a FIFO, a device, a link to no regular file: left out
  MaybeThisBanks,          // a numbered name that may be this bank's file: left out
  OtherBanks,              // the manifest records the file for another bank: left out
  NotInManifest,           // the manifest has no record of the file: left out
  FormatChanges,           // the entry takes the sound's format (no --convert)
  LengthChanges,           // the sound's duration differs from the old by more than 1 %
  GroupingChanges,         // the new formats regroup the streamed parts
  StreamWrittenElsewhere,  // -o wrote an outside stream file where the game does not read it
  StreamNotCopied,         // -o cannot copy a stream file that only unchanged parts read
};

struct RepackWarning {
  RepackWarningCode Code = RepackWarningCode::UnmatchedWav;
  std::string File;  // the file it is about
  std::string Text;  // in words a user reads
  std::optional<std::uint32_t> Entry;
};

struct RepackResult {
  // Every problem of the run; when any is there, nothing was written or changed, and the plan
  // below is as far as it got.
  std::vector<Refusal> Refusals;
  std::vector<RepackChange> Changes;  // in table order
  std::vector<RepackKept> Unchanged;  // in table order
  std::vector<RepackWarning> Warnings;
  bool InPlace = false;
  // True once the new files are in place: not for a dry run, a refusal or a run that changes
  // nothing.
  bool Written = false;
  std::string BankTarget;  // the new bank's name (also for a dry run)
  // Every stream file written (-o) or appended to (--in-place), or that would be.
  std::vector<StreamFileWrite> Streams;
};

// Plans the repack: walks the bank and From, decodes each entry a file stands for as extract
// does and compares it with the file, and works out the new bank's fields. Unless DryRun is set,
// there are no refusals and something changes, then writes the plan: the new bank staged, each
// stream file that gains parts appended to once (--in-place, under a guard) or copied and
// appended to (-o), every stream file of the new bank copied into OutDir, and everything put in
// place as one step that an interrupt sees whole or not at all. On a refusal or a failure every
// original is as it was and nothing is left under a final name. Memory is bounded by a chunk of
// each sound, whatever the sounds' lengths. Prints nothing. Throws only std::bad_alloc and what
// Show throws.
RepackResult Repack(const RepackRequest& request);

}  // namespace sb0::edit
