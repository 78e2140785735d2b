// sb0's view of a bank: the entry walk the extraction makes, with the file each entry goes
// to, and the listing printed from it as it goes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bank/bank_reader.h"
#include "bank/records.h"
#include "platform/console.h"
#include "platform/io_error.h"
#include "sb0/json.h"
#include "unpack/output_counts.h"
#include "unpack/planner.h"

namespace sb0::companion {

struct ListedEntry {
  std::int32_t Index = 0;
  bank::BankEntry Entry;
  unpack::EntryPlan Plan;
  std::string Name;        // the entry's Name as text
  std::string StreamFile;  // a streamed part's stream file path; empty for other entries
};

using unpack::OutputCounts;

// The walk over a bank's entry table in file order, each entry named as the extraction names
// it. Throws platform::IoError when the platform refuses a seek or a read.
class EntryWalk {
 public:
  // Positions the bank at its entry table (SeekEntryTable): for a header whose version is
  // accepted and whose EntryCount is above 0, as the extraction does.
  EntryWalk(const std::string& bankPath, bank::Bank& bank, const bank::BankHeader& header);

  std::uint32_t DataAreaStart() const noexcept { return dataAreaStart_; }

  // The next entry, or nothing once the reader ends the table: after EntryCount entries or
  // where it is cut short.
  std::optional<ListedEntry> Next();

  std::int32_t EntriesRead() const noexcept {
    return static_cast<std::int32_t>(bank_.EntriesRead());
  }
  // True when the file ended before EntryCount whole entry records.
  bool CutShort() const noexcept { return bank_.TableCutShort(); }

 private:
  const std::string& bankPath_;
  bank::Bank& bank_;
  std::uint32_t dataAreaStart_;
  unpack::EntryPlanner planner_;
};

// How long an output file plays: its frames (data bytes / block align) at its sample rate.
// Frames is empty where they mean nothing (block align 0, sample rate 0, a skipped entry) or
// cannot be known (the extraction fails before it writes the file, or a stream file cannot be
// read).
struct Duration {
  std::optional<std::uint64_t> Frames;
  std::uint32_t SampleRate = 0;
};

// Seconds rounded to `decimals` places (0 to 6), as "1.234"; "" when Frames is empty.
std::string FormatSeconds(const Duration& duration, int decimals);

// The seconds of FormatSeconds(duration, 6) as a JSON number, or null when Frames is empty. The
// double is the one nearest the rounded value: below 2^32 seconds, longer than any file plays, it
// is off by at most 2^-21 s, under half a microsecond, so six decimals give FormatSeconds's text.
Json JsonSeconds(const Duration& duration);

// An entry of the listing with the duration of the file it goes to; for a streamed part that
// is the whole group file.
struct ListedRow {
  ListedEntry Listed;
  Duration Length;
};

// What ListingWalk throws when the platform refuses to open or read the bank. It is kept apart
// from the failures of the console output, which pass through as platform::IoError.
struct BankReadFailure {
  platform::IoError Failure;
};

// The walk the listing makes: the bank's header, then its entries one at a time with their
// durations, in memory bounded whatever the entry count. Reads the bank's size and, for each
// group, the stream headers of its parts: once per group, through a second walk of the table
// that runs ahead of the first. Throws BankReadFailure when the bank cannot be opened or read.
class ListingWalk {
 public:
  explicit ListingWalk(std::string bankPath);
  ListingWalk(const ListingWalk&) = delete;
  ListingWalk& operator=(const ListingWalk&) = delete;
  ~ListingWalk();

  const std::string& BankPath() const noexcept { return bankPath_; }
  const bank::BankHeader& Header() const noexcept { return header_; }
  bool VersionAccepted() const noexcept { return bank::IsAcceptedVersion(header_.Version); }
  std::uint32_t DataAreaStart() const noexcept;

  // The next entry, or nothing at the end of the table.
  std::optional<ListedRow> Next();

  // The counts of the entries handed out so far.
  const OutputCounts& Counts() const noexcept { return counts_; }
  std::int32_t EntriesRead() const noexcept { return walk_ ? walk_->EntriesRead() : 0; }
  bool CutShort() const noexcept { return walk_ && walk_->CutShort(); }

 private:
  class GroupLookahead;
  std::optional<ListedRow> NextRow();

  std::string bankPath_;
  bank::Bank bank_;
  bank::BankHeader header_;
  std::optional<std::uint64_t> bankSize_;
  std::optional<EntryWalk> walk_;
  OutputCounts counts_;
  Duration group_;  // of the group file the current streamed parts go to
  std::unique_ptr<GroupLookahead> lookahead_;
};

// The forms `sb0 list` prints. Each writes to out as it walks, holding no more than a few rows.
enum class ListForm { Table, Json, Tsv };

// Lists the banks in one of the forms; diagnostics go to err. Gives the exit status: 2 when a
// bank cannot be read or its version is not accepted, else 1 when a table is cut short, else 0.
// Throws platform::IoError only when out or err fails.
int ListBanks(std::span<const std::string> bankPaths, ListForm form, platform::Console& out,
              platform::Console& err);

// Output gathered into pieces of a fixed size before it goes to the console.
class OutputBuffer {
 public:
  explicit OutputBuffer(platform::Console& console) : console_(console) {}
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer() = default;  // never prints: call Flush

  void Add(std::string_view text);
  void Flush();

 private:
  platform::Console& console_;
  std::string pending_;
};

}  // namespace sb0::companion
