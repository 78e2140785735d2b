// A problem found in a bank, its stream files or its outputs, as data for any front end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sb0::unpack {

enum class Severity { Warning, Error };

// What a finding is about, one value per kind: a front end can tell them apart without reading
// the text.
enum class FindingCode {
  // The output directory.
  OutputDirNotADirectory,  // a level of it exists and is no directory
  OutputDirRefused,        // the system refuses to create a level of it
  OutputDirIsQuietSwitch,  // OUTDIR is "/q"
  NoNewFiles,              // no file can be created in it, and the run creates one
  // The bank.
  GroupFilesOutsideOutputDir,  // the bank path's name holds a separator the bank path keeps
  ToolReadsBankPathOtherwise,  // sb0decode splits the bank path elsewhere than the companion
  OutputPathRefusedForTool,  // a path sb0decode's calls refuse for its length, the companion's not
  OutputDirEndsInBlank,      // OUTDIR's last level ends in a blank, which its creation drops
  StreamFileLetterCase,      // no stream file at the name: the one that differs in letter case read
  BankUnreadable,
  VersionNotAccepted,
  TableOutOfReach,  // the entry table would start at 2^31 or more
  TableUnreachable,
  EntryUnreadable,
  TableCutShort,
  // An in-bank sound.
  NameNamesNoFile,
  NameStoredAsNothing,  // the name names no file once the file system drops its trailing bytes
  NameHoldsRefusedByte,
  NameMended,      // the file system stores the name otherwise
  DataOutOfReach,  // its data would lie at 2^31 or more
  DataUnreadable,
  DataPastEnd,  // its data reaches past the end of the bank
  // An output file: a sound's or a group's.
  FormatRejected,  // Channels, SampleRate or BitsPerSample that common readers reject
  NotWholeFrames,
  TooBig,        // more than a WAV file can hold
  WrittenAsWav,  // the run's format cannot hold its samples exactly: it stays WAV
  WritesBank,    // written to the bank itself
  WritesOwnStreamFile,
  ReplacesStreamFile,  // written to a stream file read before
  OutputPathRefused,
  OneFileTwoNames,   // two outputs on one existing file under two names
  BothNamed,         // two in-bank sounds of one name
  NamedAsGroupFile,  // an in-bank sound of a group file's name
  BothWrittenAs,     // two names the file system stores as one
  LetterCase,        // two names that differ only in a letter case the file system ignores
  NameTaken,         // a name an earlier bank of the run writes into the same directory
  ShortAliasName,    // a name of the form of a short 8.3 alias that an earlier file may get
  OutputIsDirectory,
  OutputIsLink,
  OutputIsNotRegular,  // a FIFO or a device
  OutputCannotBeWritten,
  OutputExists,
  // A streamed part and its stream file.
  StreamNameLeavesDirectory,
  ReadsGroupFileBeingWritten,
  StreamFileWrittenBefore,  // an existing stream file an earlier output replaces
  ReadsOwnOutput,           // a stream file the run creates before it reads the part
  NoSamples,                // DataSize below the part's header
  PartOutOfReach,           // the part would lie at 2^31 or more
  PartUnreadable,
  PartPastEnd,  // the part reaches past the end of its stream file
  LeadInCut,
  StepIndexAbove88,
  StreamFileNameEmpty,
  NoStreamFile,  // the stream file cannot be opened
  // A replaced sound.
  GroupingChanges,         // the new part's format regroups the streamed parts around it
  StreamWrittenElsewhere,  // -o wrote an outside stream file where the game does not read it
};

// One problem: the file it concerns (the bank, a stream file or an output path) and what an
// extraction does about it, in words a user reads.
struct Finding {
  Severity Level = Severity::Warning;
  std::string File;
  std::string Text;
  FindingCode Code = FindingCode::BankUnreadable;
  // The entry it concerns: the first of its group for a group file's, the first that reads it for
  // a stream file that does not open, the last written there for an existing output; nothing for
  // the bank's, the output directory's, or the table's as a whole.
  std::optional<std::int32_t> Entry;
};

}  // namespace sb0::unpack
