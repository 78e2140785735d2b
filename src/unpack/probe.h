// What an inspection of a bank reads and counts, without judging it: each probe hands back what
// it found.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bank/bank_reader.h"
#include "bank/records.h"
#include "platform/aligned_buffer.h"
#include "platform/file.h"
#include "platform/io_error.h"

namespace sb0::unpack {

// The probes cover the output directory's levels, the sound data, the stream files and parts, and
// where output names land. Each catches the platform's refusal and hands it back, so an inspection
// goes on after every problem.

// Where a name lands: its directory, known by identity when it exists, and the name as the file
// system compares names within it. Two paths of one location name one file, existing or not.
struct Location {
  std::optional<platform::FileIdentity> Directory;
  std::string DirectoryText;
  std::string Key;

  bool operator==(const Location& other) const;
};

Location LocationOf(const std::string& path);

// The names in the same directory that differ from the path's last part only in ASCII letter
// case, sorted; none when the directory cannot be listed.
std::vector<std::string> CaseVariants(const std::string& path);

// The levels of OUTDIR as the preparation tests them, queried only, and what the system would
// refuse of the ones it creates. Without OUTDIR the files go to the current directory, which
// exists.
struct OutputDirProbe {
  std::string Prefix;         // the normalised OUTDIR, empty without one
  bool Exists = true;         // false once a level is missing or is no directory
  std::string NotADirectory;  // the level that exists and is no directory; empty when none
  std::string RefusedLevel;   // the first level the system would refuse to create; empty when none
  std::string Refusal;        // why, in the system's words
  std::string NoNewFiles;     // why no file can be made in the existing directory; empty: they can
};
OutputDirProbe ProbeOutputDir(const std::optional<std::string>& outDir);

// Where the entry table starts: the position after the header is what the file delivered of it.
std::uint32_t ProbeEntryTableStart(const std::string& bankPath, const bank::BankHeader& header);

// Read buffers the probes share, made on first use and grown as the data asks: a small sound
// or part is read through a small buffer.
class ProbeBuffers {
 public:
  // Room for a read of up to `bytes` bytes, at most the read chunk.
  std::span<std::uint8_t> Bytes(std::uint64_t bytes);
  // Room for the samples of `codes` ADPCM bytes.
  std::span<std::int16_t> Pcm(std::size_t codes);

 private:
  platform::GrowingBuffer<std::uint8_t> bytes_;
  platform::GrowingBuffer<std::int16_t> pcm_;
};

// An in-bank sound's data read through to its end, as the run copies it.
struct InBankDataProbe {
  std::uint64_t Delivered = 0;
  std::optional<platform::IoError> Failure;
};
InBankDataProbe ReadInBankData(bank::Bank& bank, std::uint32_t dataAreaStart,
                               const bank::BankEntry& entry, ProbeBuffers& buffers);

// An entry record read again by its index, so that an inspection need not keep every entry's
// name: the bank opened once more for reading, on first use.
class EntryRereader {
 public:
  EntryRereader(const std::string& bankPath, std::uint32_t tableStart)
      : bankPath_(bankPath), tableStart_(tableStart) {}
  // The entry at the index as the walk read it; nothing when the bank no longer gives it.
  std::optional<bank::BankEntry> Entry(std::int32_t index);

 private:
  const std::string& bankPath_;
  std::uint32_t tableStart_;
  std::optional<platform::File> file_;
};

// What opening a stream file found, once per path.
struct StreamFileProbe {
  std::string Path;
  Location Where;
  bool Opened = false;
  std::optional<platform::FileIdentity> Identity;
  std::optional<platform::IoError> Failure;
  std::optional<std::uint64_t> Size;
  // The file as opened, kept open when asked for, so that its parts are read through it.
  std::shared_ptr<platform::File> Open;
};
StreamFileProbe ProbeStreamFile(const std::string& bankPath, const std::string& path,
                                const bank::BankEntry& entry, bool keepOpen = false);

// How many open stream files the plans of a run may hold from planning to writing: each handle
// taken is given back when its last holder lets it go. Shared by the threads that plan.
class OpenFileBudget {
 public:
  explicit OpenFileBudget(int files) : left_(files) {}
  // Takes one; false when none is left.
  bool Take() noexcept;
  void GiveBack() noexcept { left_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<int> left_;
};

// What planning read of a streamed part, handed to the writing so that it neither opens nor reads
// the part again: the part's header, the stream file's size then, and (while the budget allows
// it) the stream file, still open. Without the file, the writing opens and reads the part itself.
struct KnownPart {
  bool Read = false;  // false: nothing is known, the writing reads the part itself
  bank::StreamHeader Header;
  std::uint64_t StreamSize = 0;
  std::shared_ptr<platform::File> Stream;
};

// A streamed part read and decoded as the run does, counting the PCM bytes it adds: through the
// stream file `open` when given, else opened for it.
struct StreamPartProbe {
  bank::StreamHeader Header;
  std::uint32_t BodyBytes = 0;
  std::uint64_t PcmBytes = 0;
  std::optional<platform::IoError> Failure;
};
StreamPartProbe ReadStreamPartProbe(const std::string& bankPath, const bank::BankEntry& entry,
                                    ProbeBuffers& buffers,
                                    const std::shared_ptr<platform::File>& open = nullptr);

}  // namespace sb0::unpack
