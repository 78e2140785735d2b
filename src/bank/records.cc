// Record parses and the bank's position arithmetic.
#include "bank/records.h"

#include <algorithm>

#include "platform/byte_order.h"
#include "platform/path_rules.h"

namespace sb0::bank {

// The fixed-size span settles the length at compile time, so nothing here can read past the
// record. The fields end at byte 20; the last eight bytes are not kept, so a header cannot be
// rebuilt from the result alone.
BankHeader ParseBankHeader(std::span<const std::uint8_t, kBankHeaderSize> raw) {
  BankHeader h;
  h.Version = GetLe32(raw, header_at::Version);
  h.PrefixRecordCount = GetLe32(raw, header_at::PrefixRecordCount);
  // The stored word is taken as signed: 0xFFFFFFFF becomes -1, not a count of four billion.
  h.EntryCount = static_cast<std::int32_t>(GetLe32(raw, header_at::EntryCount));
  h.TrailerRecordCount = GetLe32(raw, header_at::TrailerRecordCount);
  h.TrailerByteCount = GetLe32(raw, header_at::TrailerByteCount);
  return h;
}

BankEntry ParseBankEntry(std::span<const std::uint8_t, kBankEntrySize> raw) {
  BankEntry e;
  e.Kind = GetLe32(raw, entry_at::Kind);
  e.DataSize = GetLe32(raw, entry_at::DataSize);
  e.DataOffset = GetLe32(raw, entry_at::DataOffset);
  e.Location = GetLe32(raw, entry_at::Location);
  e.SampleRate = static_cast<std::int32_t>(GetLe32(raw, entry_at::SampleRate));
  e.BitsPerSample = static_cast<std::int32_t>(GetLe32(raw, entry_at::BitsPerSample));
  e.Channels = static_cast<std::int32_t>(GetLe32(raw, entry_at::Channels));
  // All 40 bytes are copied, including any after a NUL; EntryNameBytes does the cutting.
  const auto name = raw.subspan<entry_at::Name, kNameSize>();
  std::copy(name.begin(), name.end(), e.Name.begin());
  return e;
}

// Values are passed on unchecked: a step index may be up to 255 here and is limited only in
// InitialAdpcmState. Channel 1's fields are filled for a mono part too.
StreamHeader ParseStreamHeader(std::span<const std::uint8_t, kStreamHeaderSize> raw) {
  StreamHeader h;
  h.Stereo = GetLe8(raw, stream_at::Stereo);
  h.LeadInSamples = GetLe16(raw, stream_at::LeadInSamples);
  h.Predictor0 = static_cast<std::int16_t>(GetLe16(raw, stream_at::Predictor0));
  h.StepIndex0 = GetLe8(raw, stream_at::StepIndex0);
  h.Predictor1 = static_cast<std::int16_t>(GetLe16(raw, stream_at::Predictor1));
  h.StepIndex1 = GetLe8(raw, stream_at::StepIndex1);
  return h;
}

// Only the listed values match, not the range between them: 0x00120007 is rejected.
bool IsAcceptedVersion(std::uint32_t version) noexcept {
  return std::find(kAcceptedVersions.begin(), kAcceptedVersions.end(), version) !=
         kAcceptedVersions.end();
}

EntryRole RoleOf(std::uint32_t kind, std::uint32_t location) noexcept {
  // Kind is tested first, so Location has no say for other kinds. With Kind 1, a Location of 0 or
  // 2 both give InBankSound.
  if (kind != 1) return EntryRole::Skipped;
  return location == 1 ? EntryRole::StreamedPart : EntryRole::InBankSound;
}

EntryRole RoleOf(const BankEntry& entry) noexcept { return RoleOf(entry.Kind, entry.Location); }

std::string EntryNameBytes(const BankEntry& entry) {
  std::string name;
  for (const std::uint8_t b : entry.Name) {
    if (b == 0) break;
    name.push_back(static_cast<char>(b));
  }
  return name;
}

std::string EntryFileName(const BankEntry& entry) {
  return platform::NameFromBank(EntryNameBytes(entry));
}

// Two prefix records after a header ending at 28 give 28 + 216 = 244. A count of 39768216 wraps:
// its product is 32 modulo 2^32, giving 60.
std::uint32_t EntryTableStart(std::uint32_t positionAfterHeader, const BankHeader& header) {
  return positionAfterHeader + header.PrefixRecordCount * std::uint32_t{kPrefixRecordSize};
}

// From 244, with 3 entries, 2 trailer records and 10 trailer bytes: 244 + 396 + 16 + 10 = 666. The
// cast makes a negative EntryCount wrap as well, so -1 moves the result back by 132.
std::uint32_t ComputeDataAreaStart(std::uint32_t positionAfterPrefix, const BankHeader& header) {
  return positionAfterPrefix +
         static_cast<std::uint32_t>(header.EntryCount) * std::uint32_t{kBankEntrySize} +
         header.TrailerRecordCount * std::uint32_t{kTrailerRecordSize} + header.TrailerByteCount;
}

}  // namespace sb0::bank
