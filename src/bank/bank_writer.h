// Writing banks: the header's and an entry's fields laid over their raw records, a new stream
// part's header, and a bank rewritten from its source with entries patched, inserted or removed
// and data appended, streamed through a fixed-size buffer.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <span>

#include "bank/records.h"
#include "platform/file.h"

namespace sb0::bank {

// Overwrites Version, PrefixRecordCount, EntryCount, TrailerRecordCount and TrailerByteCount in
// a header record; its two uninterpreted words stay as they were.
void WriteBankHeader(std::span<std::uint8_t, kBankHeaderSize> raw, const BankHeader& header);

// Overwrites Kind, DataSize, DataOffset, Location, SampleRate, BitsPerSample, Channels and Name
// in an entry record; the bytes between them, which nothing interprets, stay as they were.
void WriteBankEntry(std::span<std::uint8_t, kBankEntrySize> raw, const BankEntry& entry);

// A new part's header made from the old part's raw header: Stereo, LeadInSamples, Predictor0 and
// StepIndex0 set from `fields`, and Predictor1 and StepIndex1 too when the new part is stereo. The
// rest, which the reader does not interpret (for a mono part that includes channel 1's state),
// is copied.
std::array<std::uint8_t, kStreamHeaderSize> MakeStreamHeader(
    std::span<const std::uint8_t, kStreamHeaderSize> old, const StreamHeader& fields);

// Hands out the bytes appended after the bank: fills up to buffer.size() bytes and returns the
// count, 0 when there are no more.
using DataSource = std::function<std::size_t(std::span<std::uint8_t>)>;

// One rewrite of a bank: what to change is said first, then WriteTo copies the source into a
// target with the changes made, in one pass. Every byte the edits do not name is copied as it
// is: the header's uninterpreted words, the prefix records, the bytes of each record between
// its fields, the trailer region and the whole data area.
//
// Inserting or removing entries moves everything after the entry table by 132 bytes per entry,
// and DataAreaStart with it, so the DataOffset of data after the table stays right; only an
// in-bank sound whose data lies before the table has its DataOffset moved the other way, so that
// it still reaches the same bytes. Data inside the table cannot follow such an edit: WriteTo
// refuses it when it comes to that record, with part of the bank written (a caller writes into
// a staged file, which a failure removes).
//
// Every operation throws platform::IoError when the platform refuses it, and with a refusal of
// its own for a bank it cannot rewrite or an edit that does not fit the bank.
class BankRewrite {
 public:
  // Reads the source's header and length. Refused: a bank shorter than its header, a negative
  // EntryCount, an entry table at 2^31 or beyond, a file that ends before the table does (bytes
  // added after such a table would be read as its missing entries).
  explicit BankRewrite(platform::File& source);

  const BankHeader& SourceHeader() const noexcept { return header_; }
  // The source's entry count (EntryCount, which the file holds in full).
  std::uint32_t SourceEntryCount() const noexcept { return entryCount_; }
  std::uint64_t SourceLength() const noexcept { return length_; }

  // Lays `entry`'s fields over the source record `index`, whose other bytes are kept. The fields
  // are those of the new bank, as written: a patched record's DataOffset is not moved.
  void Patch(std::uint32_t index, const BankEntry& entry);
  // Puts `record` before the source record `index` (SourceEntryCount() puts it after the last);
  // records inserted at one index keep the order of the calls. Written as given.
  void Insert(std::uint32_t index, const std::array<std::uint8_t, kBankEntrySize>& record);
  // Leaves the source record `index` out of the new bank.
  void Remove(std::uint32_t index);

  // The new bank's EntryCount and DataAreaStart.
  std::uint32_t EntryCount() const;
  std::uint32_t DataAreaStart() const;
  // Where data appended by WriteTo begins in the new bank, and that place as a DataOffset: the
  // offset is the same whatever is inserted or removed, since the data area moves with the table.
  std::uint64_t AppendedDataStart() const;
  std::uint32_t AppendedDataOffset() const;

  // Writes the new bank at `target`'s current position: the source with the edits made, then
  // the bytes `append` hands out. The source is read from its start, whatever its position.
  void WriteTo(platform::File& target, const DataSource& append = {});

 private:
  // The source record `index` (already in `raw`) as the new bank holds it.
  void Rewrite(std::uint32_t index, std::span<std::uint8_t, kBankEntrySize> raw) const;

  platform::File& source_;
  std::array<std::uint8_t, kBankHeaderSize> rawHeader_{};
  BankHeader header_;
  std::uint32_t entryCount_ = 0;
  std::uint64_t length_ = 0;
  std::uint32_t tableStart_ = 0;
  std::uint32_t dataAreaStart_ = 0;
  std::map<std::uint32_t, BankEntry> patches_;
  std::multimap<std::uint32_t, std::array<std::uint8_t, kBankEntrySize>> inserts_;
  std::set<std::uint32_t> removals_;
};

}  // namespace sb0::bank
