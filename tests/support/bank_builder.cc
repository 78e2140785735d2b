// Fixture banks and stream parts.
#include "support/bank_builder.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "platform/byte_order.h"

namespace sb0::testing {

using namespace sb0::bank;

namespace {
// Builds bank and stream files in memory for tests, including banks whose header does not match
// their contents. The setters and Add calls only record values; Build then lays out header, prefix
// records, entry table, trailer and data area in that order. The sizes the header claims are kept
// apart from the bytes really written, and the difference between the two can be added to the
// in-bank offsets. StreamPartBytes encodes one part, and StreamFileBuilder joins parts into a
// file.
void AppendBytes(Bytes& b, std::span<const std::uint8_t> more) {
  const std::size_t at = b.size();
  b.resize(at + more.size());
  std::copy(more.begin(), more.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}
}  // namespace

BankBuilder& BankBuilder::SetVersion(std::uint32_t version) {
  version_ = version;
  return *this;
}
BankBuilder& BankBuilder::SetPrefixRecordCount(std::uint32_t count) {
  prefixRecordCount_ = count;
  return *this;
}
BankBuilder& BankBuilder::SetTrailer(std::uint32_t recordCount, std::uint32_t byteCount) {
  trailerRecordCount_ = recordCount;
  trailerByteCount_ = byteCount;
  return *this;
}
// Changes only the count in the header; the entries written are still the ones added.
BankBuilder& BankBuilder::SetEntryCount(std::uint32_t count) {
  entryCount_ = count;
  return *this;
}
// The header goes on claiming the prefix records and the trailer, but their bytes are left out.
BankBuilder& BankBuilder::OmitRegions() {
  omitRegions_ = true;
  return *this;
}
BankBuilder& BankBuilder::SetWrittenPrefixBytes(std::size_t count) {
  writtenPrefixBytes_ = count;
  return *this;
}
BankBuilder& BankBuilder::PointDataAtWrittenArea() {
  pointDataAtWrittenArea_ = true;
  return *this;
}

std::size_t BankBuilder::PrefixBytesWritten() const {
  // An explicit byte count wins, even over OmitRegions.
  if (writtenPrefixBytes_) return *writtenPrefixBytes_;
  return omitRegions_ ? 0 : std::size_t{prefixRecordCount_} * kPrefixRecordSize;
}

std::size_t BankBuilder::TrailerBytesWritten() const {
  return omitRegions_ ? 0
                      : std::size_t{trailerRecordCount_} * kTrailerRecordSize + trailerByteCount_;
}

std::uint32_t BankBuilder::ClaimedDataAreaStart() const {
  const std::uint32_t entryCount =
      entryCount_.value_or(static_cast<std::uint32_t>(entries_.size()));
  // Where the data area would start if the header were true. The sum stays in 32 bits and wraps
  // for huge counts, which Build's shift relies on.
  return std::uint32_t{kBankHeaderSize} + prefixRecordCount_ * std::uint32_t{kPrefixRecordSize} +
         entryCount * std::uint32_t{kBankEntrySize} +
         trailerRecordCount_ * std::uint32_t{kTrailerRecordSize} + trailerByteCount_;
}

BankBuilder& BankBuilder::SetHeaderFiller(std::uint32_t word20, std::uint32_t word24) {
  word20_ = word20;
  word24_ = word24;
  return *this;
}

// inBankAdded_ runs parallel to entries_, so both must grow together. The index returned is the
// entry's place in the table.
std::size_t BankBuilder::AddEntry(const EntrySpec& entry) {
  entries_.push_back(entry);
  inBankAdded_.push_back(false);
  return entries_.size() - 1;
}

std::size_t BankBuilder::AddInBankSound(const std::string& name, const Bytes& data, Format f) {
  EntrySpec e;
  e.Kind = 1;
  e.Location = 0;
  e.Name = name;
  // Taken before the data is appended, so it is this sound's start within the data area: after a
  // first sound of 40 bytes, the second gets offset 40.
  e.DataOffset = static_cast<std::uint32_t>(dataArea_.size());
  e.DataSize = static_cast<std::uint32_t>(data.size());
  e.BitsPerSample = f.BitsPerSample;
  e.Channels = f.Channels;
  e.SampleRate = f.SampleRate;
  dataArea_.insert(dataArea_.end(), data.begin(), data.end());
  const std::size_t index = AddEntry(e);
  inBankAdded_[index] = true;
  return index;
}

// Adds no bytes to the bank's data area; the range refers to the stream file, which the test
// writes itself.
std::size_t BankBuilder::AddStreamPart(const std::string& name, std::uint32_t dataOffset,
                                       std::uint32_t dataSize, Format f) {
  EntrySpec e;
  e.Kind = 1;
  e.Location = 1;
  e.Name = name;
  e.DataOffset = dataOffset;
  e.DataSize = dataSize;
  e.BitsPerSample = f.BitsPerSample;
  e.Channels = f.Channels;
  e.SampleRate = f.SampleRate;
  return AddEntry(e);
}

std::size_t BankBuilder::AddOther(std::uint32_t kind, const std::string& name) {
  EntrySpec e;
  e.Kind = kind;
  e.Name = name;
  return AddEntry(e);
}

BankBuilder& BankBuilder::PutData(std::uint32_t offset, const Bytes& bytes) {
  // Growth fills any gap with zeros, and bytes already in the range are overwritten. Sounds added
  // later go after the new end.
  if (dataArea_.size() < offset + bytes.size()) dataArea_.resize(offset + bytes.size());
  std::copy(bytes.begin(), bytes.end(), dataArea_.begin() + offset);
  return *this;
}

std::size_t BankBuilder::EntryTableOffset() const { return kBankHeaderSize + PrefixBytesWritten(); }

std::size_t BankBuilder::DataAreaOffset() const {
  // Counts the entries really written, not the number set by SetEntryCount.
  return EntryTableOffset() + entries_.size() * kBankEntrySize + TrailerBytesWritten();
}

Bytes BankBuilder::EntryBytes(const EntrySpec& e) {
  // The filler goes in first, so bytes that no field below covers keep its value.
  Bytes r(kBankEntrySize, e.Filler);
  PutLe32(r, entry_at::Kind, e.Kind);
  PutLe32(r, entry_at::DataSize, e.DataSize);
  PutLe32(r, entry_at::DataOffset, e.DataOffset);
  PutLe32(r, entry_at::Location, e.Location);
  PutLe32(r, entry_at::SampleRate, static_cast<std::uint32_t>(e.SampleRate));
  PutLe32(r, entry_at::BitsPerSample, static_cast<std::uint32_t>(e.BitsPerSample));
  PutLe32(r, entry_at::Channels, static_cast<std::uint32_t>(e.Channels));
  if (e.RawName) {
    EXPECT_EQ(e.RawName->size(), kNameSize) << "a raw name fills the whole field";
    // A wrong size fails the test through EXPECT, which does not stop it, so the copy is also
    // bounded to stay inside the record.
    std::copy_n(e.RawName->begin(), std::min(e.RawName->size(), kNameSize),
                r.begin() + entry_at::Name);
  } else {
    EXPECT_LE(e.Name.size(), kNameSize) << "a name holds at most 40 bytes";
    // Zeros replace the filler here, so a short name is padded with NULs.
    std::fill_n(r.begin() + entry_at::Name, kNameSize, 0);
    std::copy_n(e.Name.begin(), std::min(e.Name.size(), kNameSize), r.begin() + entry_at::Name);
  }
  return r;
}

Bytes BankBuilder::Build(std::optional<std::size_t> truncateAt) const {
  // Sized once and filled region by region.
  Bytes b(DataAreaOffset() + dataArea_.size(), 0);
  PutLe32(b, header_at::Version, version_);
  PutLe32(b, header_at::PrefixRecordCount, prefixRecordCount_);
  PutLe32(b, header_at::EntryCount,
          entryCount_.value_or(static_cast<std::uint32_t>(entries_.size())));
  PutLe32(b, header_at::TrailerRecordCount, trailerRecordCount_);
  PutLe32(b, header_at::TrailerByteCount, trailerByteCount_);
  PutLe32(b, 20, word20_);
  PutLe32(b, 24, word24_);
  auto at = [&](std::size_t offset) { return b.begin() + static_cast<std::ptrdiff_t>(offset); };
  std::fill(at(kBankHeaderSize), at(EntryTableOffset()), std::uint8_t{0xC3});
  // Written start minus claimed start, modulo 2^32, and 0 when the header is true. Example: a
  // claimed trailer of 100 bytes that is omitted gives -100 wrapped. An offset of 40 then becomes
  // -60, and the claimed start minus 60 is the written start plus 40, where the sound lies.
  const std::uint32_t shift = static_cast<std::uint32_t>(DataAreaOffset()) - ClaimedDataAreaStart();
  std::size_t next = EntryTableOffset();
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    // A copy, so the shift never reaches the stored entry and a second Build gives the same bytes.
    EntrySpec e = entries_[i];
    // Only sounds from AddInBankSound move; an entry given through AddEntry keeps the offset the
    // test chose.
    if (pointDataAtWrittenArea_ && inBankAdded_[i]) e.DataOffset += shift;
    const Bytes record = EntryBytes(e);
    std::copy(record.begin(), record.end(), at(next));
    next += kBankEntrySize;
  }
  std::fill(at(next), at(DataAreaOffset()), std::uint8_t{0x3C});
  std::copy(dataArea_.begin(), dataArea_.end(), at(DataAreaOffset()));
  // Truncation can only shorten: a length at or past the end leaves the file whole.
  if (truncateAt && *truncateAt < b.size()) b.resize(*truncateAt);
  return b;
}

void BankBuilder::WriteTo(const std::string& path, std::optional<std::size_t> truncateAt) const {
  WriteFileBytes(path, Build(truncateAt));
}

Bytes StreamPartBytes(const StreamPartSpec& p) {
  // As in EntryBytes, the filler shows through wherever the header has no field.
  Bytes b(kStreamHeaderSize, p.Filler);
  b[stream_at::Stereo] = p.Stereo;
  PutLe16(b, stream_at::LeadInSamples, p.LeadInSamples);
  PutLe16(b, stream_at::Predictor0, p.Predictor0);
  b[stream_at::StepIndex0] = p.StepIndex0;
  PutLe16(b, stream_at::Predictor1, p.Predictor1);
  b[stream_at::StepIndex1] = p.StepIndex1;
  AppendBytes(b, p.LeadIn);
  AppendBytes(b, p.Adpcm);
  return b;
}

// Must stay equal to the length of StreamPartBytes, since tests pass it as the DataSize of an
// entry.
std::uint32_t StreamPartSize(const StreamPartSpec& p) {
  return static_cast<std::uint32_t>(kStreamHeaderSize + p.LeadIn.size() + p.Adpcm.size());
}

std::uint32_t StreamFileBuilder::Place(std::uint32_t offset, const StreamPartSpec& part) {
  const Bytes b = StreamPartBytes(part);
  // Placing past the end fills the gap with 0xEE, and placing over an earlier part overwrites it.
  // The offset returned can go straight into AddStreamPart.
  if (bytes_.size() < offset + b.size()) bytes_.resize(offset + b.size(), 0xEE);
  std::copy(b.begin(), b.end(), bytes_.begin() + offset);
  return offset;
}

std::uint32_t StreamFileBuilder::Append(const StreamPartSpec& part) {
  // The part starts right at the current end, with no padding, so the first one gets offset 0.
  return Place(static_cast<std::uint32_t>(bytes_.size()), part);
}

void StreamFileBuilder::WriteTo(const std::string& path) const { WriteFileBytes(path, bytes_); }

}  // namespace sb0::testing
