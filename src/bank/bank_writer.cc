// The record writers and the streamed bank rewrite.
#include "bank/bank_writer.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/byte_order.h"
#include "platform/io_error.h"

namespace sb0::bank {

namespace {

// Records a rewrite holds at a time: the one buffer of the whole copy, about 528 KiB.
constexpr std::size_t kBufferRecords = 4096;

// Gives the rewrite's own refusals the exception type platform failures have, so one handler
// covers both.
[[noreturn]] void Refuse(const std::string& reason) { throw platform::IoError::Refusal(reason); }

}  // namespace

// `raw` must already hold a header record, since the words not written here are kept; WriteTo
// passes a copy of the source's.
void WriteBankHeader(std::span<std::uint8_t, kBankHeaderSize> raw, const BankHeader& header) {
  PutLe32(raw, header_at::Version, header.Version);
  PutLe32(raw, header_at::PrefixRecordCount, header.PrefixRecordCount);
  PutLe32(raw, header_at::EntryCount, static_cast<std::uint32_t>(header.EntryCount));
  PutLe32(raw, header_at::TrailerRecordCount, header.TrailerRecordCount);
  PutLe32(raw, header_at::TrailerByteCount, header.TrailerByteCount);
}

// The counterpart of ParseBankEntry: a field added to one belongs in the other too, or a parsed
// and patched entry would lose its value.
void WriteBankEntry(std::span<std::uint8_t, kBankEntrySize> raw, const BankEntry& entry) {
  PutLe32(raw, entry_at::Kind, entry.Kind);
  PutLe32(raw, entry_at::DataSize, entry.DataSize);
  PutLe32(raw, entry_at::DataOffset, entry.DataOffset);
  PutLe32(raw, entry_at::Location, entry.Location);
  PutLe32(raw, entry_at::SampleRate, static_cast<std::uint32_t>(entry.SampleRate));
  PutLe32(raw, entry_at::BitsPerSample, static_cast<std::uint32_t>(entry.BitsPerSample));
  PutLe32(raw, entry_at::Channels, static_cast<std::uint32_t>(entry.Channels));
  // The whole fixed-size name is written, bytes after its first zero included.
  std::copy(entry.Name.begin(), entry.Name.end(), raw.begin() + entry_at::Name);
}

std::array<std::uint8_t, kStreamHeaderSize> MakeStreamHeader(
    std::span<const std::uint8_t, kStreamHeaderSize> old, const StreamHeader& fields) {
  std::array<std::uint8_t, kStreamHeaderSize> raw{};
  // The old bytes go in before the fields; the other way round they would undo the edits.
  std::copy(old.begin(), old.end(), raw.begin());
  raw[stream_at::Stereo] = fields.Stereo;
  PutLe16(raw, stream_at::LeadInSamples, fields.LeadInSamples);
  PutLe16(raw, stream_at::Predictor0, static_cast<std::uint16_t>(fields.Predictor0));
  raw[stream_at::StepIndex0] = fields.StepIndex0;
  // A mono part's decoder never reads channel 1: those bytes stay the old part's.
  if (fields.Stereo == 1) {
    PutLe16(raw, stream_at::Predictor1, static_cast<std::uint16_t>(fields.Predictor1));
    raw[stream_at::StepIndex1] = fields.StepIndex1;
  }
  return raw;
}

// Keeps a reference to `source`, which must outlive this object. The checks made here are what the
// later 32-bit positions and WriteTo's exact reads rest on.
BankRewrite::BankRewrite(platform::File& source) : source_(source) {
  source_.Seek(0);
  if (source_.ReadUpTo(rawHeader_) != rawHeader_.size()) {
    Refuse("the bank is shorter than its header");
  }
  length_ = source_.Length();
  header_ = ParseBankHeader(rawHeader_);
  // Must come before the cast below, which would turn -1 into 4294967295 entries.
  if (header_.EntryCount < 0) {
    Refuse("EntryCount " + std::to_string(header_.EntryCount) +
           " is negative: the bank has no "
           "entry table to change");
  }
  entryCount_ = static_cast<std::uint32_t>(header_.EntryCount);
  // Worked out in 64 bits so that a huge PrefixRecordCount is refused rather than wrapped:
  // 40000000 prefix records give 28 + 40000000 * 108 = 4320000028, which 32 bits would turn into
  // 25032732.
  const std::uint64_t tableStart =
      kBankHeaderSize + std::uint64_t{header_.PrefixRecordCount} * kPrefixRecordSize;
  if (tableStart >= platform::kSeekLimit) {
    Refuse("the entry table starts at " + std::to_string(tableStart) + ", 2^31 or beyond");
  }
  tableStart_ = static_cast<std::uint32_t>(tableStart);
  const std::uint64_t tableEnd = tableStart + std::uint64_t{entryCount_} * kBankEntrySize;
  if (tableEnd > length_) {
    // Counts the entries the file does hold, for the message: a table at 28 in a file of 300 bytes
    // has 272 / 132 = 2. The test keeps the subtraction from wrapping when the file ends before
    // the table starts.
    const std::uint64_t whole = length_ > tableStart ? (length_ - tableStart) / kBankEntrySize : 0;
    Refuse("the entry table is cut short (EntryCount " + std::to_string(entryCount_) + ", " +
           std::to_string(whole) + " whole entries)");
  }
  dataAreaStart_ = ComputeDataAreaStart(tableStart_, header_);
}

// A second patch of the same entry replaces the first entirely. Patch and Remove refuse each
// other's entries, whichever is called first.
void BankRewrite::Patch(std::uint32_t index, const BankEntry& entry) {
  if (index >= entryCount_) {
    Refuse("there is no entry " + std::to_string(index) + " to change");
  }
  if (removals_.contains(index)) Refuse("entry " + std::to_string(index) + " is removed");
  patches_.insert_or_assign(index, entry);
}

void BankRewrite::Insert(std::uint32_t index,
                         const std::array<std::uint8_t, kBankEntrySize>& record) {
  if (index > entryCount_) {
    Refuse("an entry cannot go before entry " + std::to_string(index) + ": the bank has " +
           std::to_string(entryCount_));
  }
  // EntryCount is signed: the new count must stay positive.
  if (EntryCount() >= 0x7FFFFFFFu) Refuse("the bank holds as many entries as EntryCount can say");
  // A multimap puts a new element after those with an equal key, which is what keeps the order of
  // the calls.
  inserts_.emplace(index, record);
}

void BankRewrite::Remove(std::uint32_t index) {
  if (index >= entryCount_) {
    Refuse("there is no entry " + std::to_string(index) + " to remove");
  }
  if (patches_.contains(index)) Refuse("entry " + std::to_string(index) + " is changed");
  // Being a set, it counts an entry removed twice only once, so EntryCount() stays right.
  removals_.insert(index);
}

// Removals are distinct source indexes, so they cannot outnumber entryCount_. With 10 entries, 3
// inserted and 1 removed, the result is 12.
std::uint32_t BankRewrite::EntryCount() const {
  return entryCount_ + static_cast<std::uint32_t>(inserts_.size()) -
         static_cast<std::uint32_t>(removals_.size());
}

// The edits leave the prefix records alone, so the table starts where it did and only EntryCount
// differs in the sum.
std::uint32_t BankRewrite::DataAreaStart() const {
  BankHeader header = header_;
  header.EntryCount = static_cast<std::int32_t>(EntryCount());
  return ComputeDataAreaStart(tableStart_, header);
}

// The source length plus the table's growth: 10000 bytes with 10 entries and one inserted give
// 10000 + 11 * 132 - 10 * 132 = 10132.
std::uint64_t BankRewrite::AppendedDataStart() const {
  return length_ + std::uint64_t{EntryCount()} * kBankEntrySize -
         std::uint64_t{entryCount_} * kBankEntrySize;
}

// Subtracts modulo 2^32, the inverse of the sum by which a reader turns a DataOffset into a
// position.
std::uint32_t BankRewrite::AppendedDataOffset() const {
  return static_cast<std::uint32_t>(AppendedDataStart()) - DataAreaStart();
}

void BankRewrite::Rewrite(std::uint32_t index, std::span<std::uint8_t, kBankEntrySize> raw) const {
  if (const auto patch = patches_.find(index); patch != patches_.end()) {
    WriteBankEntry(raw, patch->second);
    return;
  }
  // Also modulo 2^32: one entry fewer gives 2^32 - 132, and subtracting that from an offset adds
  // 132.
  const std::uint32_t shift = DataAreaStart() - dataAreaStart_;
  if (shift == 0) return;
  const std::uint32_t size = GetLe32(raw, entry_at::DataSize);
  if (RoleOf(GetLe32(raw, entry_at::Kind), GetLe32(raw, entry_at::Location)) !=
          EntryRole::InBankSound ||
      size == 0) {
    return;
  }
  // Data after the table moves with it; data before it stays where it is.
  const std::uint32_t offset = GetLe32(raw, entry_at::DataOffset);
  const std::uint32_t at = dataAreaStart_ + offset;
  // Positions are those of the source, where the data still lies.
  const std::uint64_t tableEnd = tableStart_ + std::uint64_t{entryCount_} * kBankEntrySize;
  if (at >= tableEnd) return;
  // The sum is 64-bit so that a large DataSize cannot wrap round and pass for data that ends
  // before the table.
  if (std::uint64_t{at} + size <= tableStart_) {
    // With a table at 1108 and a data area at 1372, data at 100 has offset -1272 modulo 2^32. One
    // inserted entry moves the area to 1504 and the offset to -1404, which again reaches 100.
    PutLe32(raw, entry_at::DataOffset, offset - shift);
    return;
  }
  Refuse("the data of entry " + std::to_string(index) +
         " lies inside the entry table, which the change moves");
}

// Const edits aside, everything passes through one buffer, so each batch must be written out
// before the next read reuses it.
void BankRewrite::WriteTo(platform::File& target, const DataSource& append) {
  std::vector<std::uint8_t> buffer(kBufferRecords * kBankEntrySize);
  const auto readExactly = [&](std::span<std::uint8_t> into) {
    if (source_.ReadUpTo(into) != into.size()) {
      Refuse("the bank became shorter while it was read");
    }
  };
  const auto copy = [&](std::uint64_t count) {
    while (count > 0) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, buffer.size()));
      readExactly(std::span(buffer).first(n));
      target.WriteStrict(std::span(buffer).first(n));
      count -= n;
    }
  };
  const auto insertBefore = [&](std::uint32_t index) {
    const auto [first, last] = inserts_.equal_range(index);
    for (auto it = first; it != last; ++it) target.WriteStrict(it->second);
  };

  std::array<std::uint8_t, kBankHeaderSize> header = rawHeader_;
  BankHeader fields = header_;
  fields.EntryCount = static_cast<std::int32_t>(EntryCount());
  WriteBankHeader(header, fields);
  target.WriteStrict(header);
  // From here the source is read straight through with no further seek, so each step must consume
  // exactly its own bytes.
  source_.Seek(kBankHeaderSize);
  copy(tableStart_ - kBankHeaderSize);

  // The table in runs of whole records: each run is written at once, broken where a record is
  // inserted or left out.
  for (std::uint32_t first = 0; first < entryCount_;) {
    // The last batch may be smaller: 5000 entries are handled as 4096 and 904.
    const std::uint32_t count =
        static_cast<std::uint32_t>(std::min<std::size_t>(kBufferRecords, entryCount_ - first));
    const std::span<std::uint8_t> records = std::span(buffer).first(count * kBankEntrySize);
    readExactly(records);
    std::size_t runStart = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
      const std::uint32_t index = first + k;
      const std::size_t at = std::size_t{k} * kBankEntrySize;
      const bool removed = removals_.contains(index);
      if (removed || inserts_.contains(index)) {
        // Flushes the records before this one, so that inserted records land between them and it.
        // If entry 2 of a batch is removed, entries 0 and 1 are written and the next run starts at
        // byte 396.
        target.WriteStrict(records.subspan(runStart, at - runStart));
        insertBefore(index);
        runStart = removed ? at + kBankEntrySize : at;
      }
      // Edits the record in the buffer before its run is written. A removed record is skipped, so
      // its data lying inside the table causes no refusal.
      if (!removed) Rewrite(index, records.subspan(at).first<kBankEntrySize>());
    }
    target.WriteStrict(records.subspan(runStart));
    first += count;
  }
  // The loop stops short of this index, so records placed after the last entry, or into an empty
  // table, are written here.
  insertBefore(entryCount_);

  // Goes by the length noted at construction; bytes the source gains later are not copied.
  copy(length_ - (tableStart_ + std::uint64_t{entryCount_} * kBankEntrySize));
  if (append) {
    while (const std::size_t got = append(buffer)) target.WriteStrict(std::span(buffer).first(got));
  }
}

}  // namespace sb0::bank
