// The listing of a bank as data: each entry of the walk with how long the file it goes to plays,
// and the counts of what an extraction writes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "bank/records.h"
#include "platform/io_error.h"
#include "unpack/bank_walk.h"
#include "unpack/output_counts.h"
#include "unpack/planner.h"

namespace sb0::unpack {

// How long an output file plays: its frames (data bytes / block align) at its sample rate.
// Frames is empty where they mean nothing (block align 0, sample rate 0, a skipped entry) or
// cannot be known (the extraction fails before it writes the file, or a stream file cannot be
// read).
struct Duration {
  std::optional<std::uint64_t> Frames;
  std::uint32_t SampleRate = 0;
};

// The duration of a file of `dataBytes` data bytes (empty: not known) in the WAV format the
// entry's fields give it. A file the WAV header cannot describe is never written, so its
// duration is not known.
Duration DurationOf(const bank::BankEntry& entry, std::optional<std::uint64_t> dataBytes);

// What ListingWalk throws when the platform refuses to open or read the bank: not a
// platform::IoError, so that a caller that prints as it walks tells the bank's failures from
// those of its own output.
struct BankReadFailure {
  platform::IoError Failure;
};

// The walk the listing makes: the bank's header, then its entries one at a time with the
// duration of the file each goes to (for a streamed part, its whole group file), in memory
// bounded whatever the entry count. Reads the bank's size and, for each group, the stream headers
// of its parts: once per group, through a second walk of the table that runs ahead of the first.
// Throws BankReadFailure when the bank cannot be opened or read.
class ListingWalk {
 public:
  // Opens the bank, reads its header and moves to its entry table.
  explicit ListingWalk(std::string bankPath);
  ListingWalk(const ListingWalk&) = delete;
  ListingWalk& operator=(const ListingWalk&) = delete;
  ~ListingWalk();

  const std::string& BankPath() const noexcept { return walk_.BankPath(); }
  const bank::BankHeader& Header() const noexcept { return walk_.Header(); }
  bool VersionAccepted() const noexcept { return walk_.VersionAccepted(); }
  std::uint32_t DataAreaStart() const noexcept { return walk_.DataAreaStart(); }

  // The next entry, or null at the end of the table; valid until the next call.
  const WalkEntry* Next();
  // The duration of the file the entry Next handed out last goes to.
  const Duration& Length() const noexcept { return length_; }

  // The counts of the entries handed out so far.
  const OutputCounts& Counts() const noexcept { return counts_; }
  std::int32_t EntriesRead() const noexcept { return walk_.EntriesRead(); }
  bool CutShort() const noexcept { return walk_.CutShort(); }

 private:
  class GroupLookahead;
  const WalkEntry* NextEntry();

  BankWalk walk_;
  std::optional<std::uint64_t> bankSize_;
  OutputCounts counts_;
  Duration length_;
  Duration group_;  // of the group file the current streamed parts go to
  std::unique_ptr<GroupLookahead> lookahead_;
};

}  // namespace sb0::unpack
