// sb0's view of a bank: the entry walk the extraction makes, with the file each entry goes
// to, and the listing printed from it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bank/bank_reader.h"
#include "bank/records.h"
#include "unpack/planner.h"

namespace sb0::companion {

struct ListedEntry {
  std::int32_t Index = 0;
  bank::BankEntry Entry;
  unpack::EntryPlan Plan;
  std::string Name;        // the entry's Name as text
  std::string StreamFile;  // a streamed part's stream file path; empty for other entries
};

// What an extraction writes: one file per in-bank sound and one per group of streamed parts.
struct OutputCounts {
  std::int64_t InBankSounds = 0;
  std::int64_t Groups = 0;
  std::int64_t StreamedParts = 0;
  std::int64_t Skipped = 0;

  std::int64_t OutputFiles() const noexcept { return InBankSounds + Groups; }
  void Count(const unpack::EntryPlan& plan) noexcept;
};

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

struct BankListing {
  bank::BankHeader Header;
  bool VersionAccepted = false;
  std::uint32_t DataAreaStart = 0;  // set when the table was walked
  std::vector<ListedEntry> Entries;
  bool CutShort = false;
  OutputCounts Counts;
};

// Opens the bank and walks it as an extraction of it would, reading no sound data and no stream
// file. Throws platform::IoError when the bank cannot be opened or read.
BankListing ListBank(const std::string& bankPath);

// The listing as a table: a header line with the version and the counts, then one row per entry.
std::string FormatListing(const std::string& bankPath, const BankListing& listing);

// The same as one JSON document. Every byte string is an object {"text", "hex"}: text with
// EscapeBytes, hex the raw bytes.
std::string FormatListingJson(const std::string& bankPath, const BankListing& listing);

}  // namespace sb0::companion
