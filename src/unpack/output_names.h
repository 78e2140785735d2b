// The final names of a bank's output files: where several files would land on one file, the one
// written last keeps the name and each other one gets a numbered name of its own, so that no
// sound is lost. The one rule for that, and the table every front end looks names up in.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unpack/bank_walk.h"
#include "unpack/close_names.h"
#include "unpack/finding.h"
#include "unpack/output_format.h"

namespace sb0::unpack {

// What an output file holds, for the words of a renaming.
enum class OutputKind { Sound, GroupFile, PartFile };

// One output file of a bank under the name the extraction gives it before any renaming.
struct NamedOutput {
  OutputKind Kind = OutputKind::Sound;
  std::int32_t Entry = 0;  // a sound's or a part's entry; a group file's first entry
  std::int32_t Group = 0;  // the group number of a group file or a part; 0 for a sound
  std::int32_t Part = 0;   // a part file's number within its group, from 1; else 0
  std::string RawName;     // a sound's entry name as the table gives it; empty for the others
  std::string Name;        // the file name: an in-bank sound's mended name, a group or part file's
};

// Files of one bank that land on one file (their names have one platform::FileNameKey), in the
// order the extraction writes them.
struct SharedName {
  std::vector<NamedOutput> Files;  // two or more; one is enough when TakenBefore
  bool TakenBefore = false;        // an earlier bank of the run writes a file there
  // The first file's name has the form of the short 8.3 alias that the system may give the
  // second, written before it (platform::MayBeShortAliasOf), by which it would reach that file.
  bool ShortAlias = false;
};

// A file written under a name of its own instead of the one it shares.
struct Renaming {
  NamedOutput File;
  std::string NewName;
  std::optional<NamedOutput> Keeper;  // the file left under the name; none: an earlier bank's
  bool ShortAlias = false;            // its name may be the keeper's short alias
};

// The name with "~N" before its last extension: "dup.wav" -> "dup~2.wav"; a name without one
// (a leading dot starts no extension) gets it at the end: "dup" -> "dup~2", ".cfg" -> ".cfg~2".
std::string NumberedName(std::string_view name, std::int32_t number);

// The rule. In each share the file written last keeps the name, as a plain extraction leaves it
// (none does when an earlier bank took it; of a ShortAlias share the long name keeps it, and the
// later file of the alias's form moves); every other file, taken in table order (by Entry)
// over all shares, is written as NumberedName(Name, N) with the lowest N from 2 whose key is not
// in use (`keyInUse`: the key of any of the bank's output names before renaming, or one an
// earlier bank writes) nor given to a file renamed before it.
std::vector<Renaming> DecideRenamings(const std::vector<SharedName>& shares,
                                      const std::function<bool(const std::string& key)>& keyInUse);

// The warning a renaming is reported with, in the words every front end uses: it names the file
// left under the name (the output directory text `dirPrefix` joined to it) and the entry of the
// file renamed.
Finding RenamingFinding(const Renaming& renaming, const std::string& dirPrefix);

// The warning of a file written as WAV since `format` cannot hold its samples exactly, in the
// words every front end uses: `what` is the file ("entry 3", "group file 1 (entries 4 to 6)"),
// `path` where it is written, `misfit` why (FormatMisfit).
Finding FallbackFinding(std::int32_t entry, const std::string& path, const std::string& what,
                        OutputFormat format, const std::string& misfit);

// A bank's output files under their final names, in the order they are written: what `extract`
// writes (with or without --parts) and what `cat`, `replace` and --select look a file name up in.
// Fed the entries of one walk in order, then Decide; nothing is looked up before Decide.
//
//   unpack::BankWalk walk(bankPath);
//   const unpack::OutputNameTable names = unpack::BuildOutputNameTable(walk);
//   for (const unpack::OutputNameTable::File& file : names.Files()) { /* file.Name, Entries */ }
//   names.Entries("dup~2.wav");  // the entry whose sound lies in dup~2.wav
//
// Memory grows with the table: an output file's names and about 60 bytes more each. Names that
// name no file (empty, ".", "..") share nothing and keep their name, so that creating them still
// fails.
class OutputNameTable {
 public:
  struct File {
    std::string Name;                   // the final name, within the output directory
    NamedOutput Given;                  // as the extraction names it before renaming
    std::vector<std::int32_t> Entries;  // its entries in table order: one, or a group's parts
    // The container it is written in: the table's format, or WAV where that cannot hold its
    // samples exactly (its name then ends in ".wav": FallbackName).
    OutputFormat Format = OutputFormat::Wav;
  };

  // `partFiles`: each streamed part is a file of its own (--parts), instead of the group files.
  // `format`: the files' container, whose extension rule the names follow (NameInFormat).
  explicit OutputNameTable(bool partFiles = false, OutputFormat format = OutputFormat::Wav)
      : partFiles_(partFiles), format_(format) {}

  // The next entry of the walk; a skipped entry writes nothing. The container of a file is
  // judged from its sample format (ContainerFor), and for an in-bank sound from its DataSize.
  void Add(const WalkEntry& entry);
  // Judges the container of the file the entry starts again, from the length its data is
  // known to have; before Decide.
  void DecideFormat(std::int32_t entry, const SampleFormat& samples,
                    std::optional<std::uint64_t> dataBytes);
  // Decides the final names; may be called again with other taken names, and decides afresh.
  // `taken(key)` tells whether an earlier bank of the run writes a file of that key
  // (platform::FileNameKey) into the same directory.
  void Decide(const std::function<bool(const std::string& key)>& taken = {});

  bool PartFiles() const noexcept { return partFiles_; }
  OutputFormat Format() const noexcept { return format_; }
  const std::vector<File>& Files() const noexcept { return files_; }
  const std::vector<Renaming>& Renamings() const noexcept { return renamings_; }
  // The entries of the file written under this final name, compared as the file system compares
  // names (platform::FileNameKey); empty when no file is.
  std::vector<std::int32_t> Entries(std::string_view name) const;
  // The file an entry goes to; null for a skipped entry or one not added.
  const File* FileOf(std::int32_t entry) const;

 private:
  // A share for each file whose name has the form of a short alias that a file written before it
  // may get, unless it shares a name already.
  void AddShortAliasShares(std::vector<SharedName>& shares) const;

  bool partFiles_;
  OutputFormat format_;
  std::vector<File> files_;
  std::vector<Renaming> renamings_;
  std::vector<std::uint32_t> fileOfEntry_;  // by entry index: the file's place + 1, 0 for none
  std::vector<std::uint32_t> byName_;       // the files' places in the order of their names' keys
};

// The one rule by which a name a user types stands for a file of a bank's extraction: what `cat`,
// `replace NAME`, `replace --from` and `find` read a name by. A name stands for the file that
// `extract` writes under it: the files a run with group files writes (in-bank sounds and group
// files), then those a run with --parts writes, each under its final name, names compared as the
// file system compares them (platform::FileNameKey); else for an in-bank sound whose entry name,
// or the name sb0decode writes it under, it is (of several, the later: sb0decode leaves that one
// under the plain name). Fed the entries of one walk in order, then Decide; nothing is looked up
// before Decide. Memory grows with the table, as the tables' does.
class NameResolver {
 public:
  // `format`: the container extract writes the files in. Under a format other than WAV a name
  // also stands for the file it names with the other extension: the file extract writes as WAV
  // where the format cannot hold its samples is found by either name.
  explicit NameResolver(OutputFormat format = OutputFormat::Wav)
      : groups_(false, format), parts_(true, format) {}

  void Add(const WalkEntry& entry);
  // `taken(key)`: a file name an earlier bank of the run writes into the same directory, as
  // OutputNameTable::Decide takes it.
  void Decide(const std::function<bool(const std::string& key)>& taken = {});

  // The file the name stands for; null when none does.
  const OutputNameTable::File* Resolve(std::string_view name) const;
  // True when the resolved file is one --parts writes (a part alone), not a group file.
  bool IsPartFile(const OutputNameTable::File* file) const noexcept;
  // The file that holds an entry's sound alone: a streamed part's own file, an in-bank sound's;
  // null for a skipped entry.
  const OutputNameTable::File* OwnFileOf(const WalkEntry& entry) const {
    return OwnFileOf(entry.Index, entry.IsStreamed());
  }
  const OutputNameTable::File* OwnFileOf(std::int32_t entry, bool streamed) const {
    return (streamed ? parts_ : groups_).FileOf(entry);
  }
  const OutputNameTable& GroupFiles() const noexcept { return groups_; }
  const OutputNameTable& PartFiles() const noexcept { return parts_; }

  // Offers `close` every name a sound answers to, entry by entry in table order: its files'
  // final names ("dup~2.wav" too) and an in-bank sound's entry names. CloseNames keeps one
  // place per entry, under its closest name.
  void OfferNames(CloseNames& close) const;

 private:
  // An in-bank sound's other names: its entry name and sb0decode's name for it.
  struct Alias {
    std::int32_t Entry = 0;
    std::string Name, FileName;
  };
  const Alias* AliasOf(std::string_view name) const;
  const OutputNameTable::File* InTables(std::string_view name) const;

  OutputNameTable groups_, parts_;
  std::vector<Alias> aliases_;          // in table order
  std::vector<std::uint32_t> byAlias_;  // aliases_ places, in the order of their names' keys
  std::int32_t entries_ = 0;            // one past the last entry added
};

// The files of one bank, as extract writes them with group files and alone in its directory,
// whose final name is not the name they are given: what `list` and `find` show beside the name
// sb0decode writes. Found by a walk of the table that keeps a hash of each file's name key (8
// bytes a file), and, only where two files' keys meet in one hash, a second walk with the whole
// name table, so that a bank of distinct names costs no more memory than that.
class RenamedFiles {
 public:
  // Walks the bank's table, its files named in `format`. Throws platform::IoError when the
  // platform refuses to read it.
  explicit RenamedFiles(const std::string& bankPath, OutputFormat format = OutputFormat::Wav);

  // The final name of the file the entry goes to where it is renamed; null otherwise.
  const std::string* FinalNameOf(std::int32_t entry) const;
  // The final name of the file the entry goes to; empty for a skipped entry.
  std::string NameOf(const WalkEntry& entry) const;

 private:
  OutputFormat format_;
  std::vector<std::pair<std::int32_t, std::string>> renamed_;  // by entry, in table order
};

// The name a file of the entry is given in `format` before any renaming: an in-bank sound's,
// its group file's (with `partFile` its part file's), in the container ContainerFor judges from
// the entry's sample format and, for an in-bank sound, its DataSize.
std::string GivenFileName(const WalkEntry& entry, bool partFile, OutputFormat format);

// Walks the rest of the table (from its first entry when the walk has not started) and decides.
// Throws platform::IoError when the platform refuses to read the bank.
OutputNameTable BuildOutputNameTable(BankWalk& walk, bool partFiles = false,
                                     OutputFormat format = OutputFormat::Wav);

}  // namespace sb0::unpack
