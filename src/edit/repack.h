// Putting a directory of edited sounds back into a bank at once: every file that `sb0 extract`
// wrote and the user changed goes back into its entry (a group file split at its parts' old
// boundaries), the unchanged ones are left, and one new bank is written with every stream file it
// reads. One call, which plans first and then carries out the plan, and returns both as data.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bank/records.h"
#include "edit/grouping.h"
#include "edit/replace.h"

namespace sb0::edit {

struct RepackRequest {
  std::string Bank;
  // The directory holding the bank's files as extract wrote them, walked with its levels.
  std::string From;
  // Where the new files go: the originals themselves, or OutDir, which then holds the new bank
  // and every stream file the new bank reads, under their stream names.
  bool InPlace = false;
  std::string OutDir;
  // A sound in another format than its entry's is converted to the entry's format, instead of
  // the entry taking the sound's format (with a warning).
  bool Convert = false;
  // Plans and reports, and writes nothing.
  bool DryRun = false;
  bool AllowOutsideStreams = false;  // as in ReplaceRequest
  ShowName Show;                     // as in ReplaceRequest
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
  UnmatchedWav,            // a .wav file no entry answers to: left alone
  FormatChanges,           // the entry takes the sound's format (no --convert)
  LengthChanges,           // the sound's duration differs from the old by more than 1 %
  GroupingChanges,         // the new formats regroup the streamed parts
  StreamWrittenElsewhere,  // -o wrote an outside stream file where the game does not read it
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
