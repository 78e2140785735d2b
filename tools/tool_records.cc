/*
 * Builds the records of a bank and its stream file, each as a zero-filled buffer of the record's
 * full size with fields written at the readers' offsets. Whatever is not set stays 0. The
 * functions share no state, so they can be called in any order.
 */
#include "tool_records.h"

#include "bank/records.h"
#include "platform/byte_order.h"

namespace sb0::tools {

Bytes BankHeaderBytes(std::uint32_t entryCount) {
  Bytes raw(bank::kBankHeaderSize);
  PutLe32(raw, bank::header_at::Version, bank::kAcceptedVersions[0]);
  PutLe32(raw, bank::header_at::EntryCount, entryCount);
  return raw;
}

Bytes EntryBytes(const ToolEntry& entry) {
  namespace at = bank::entry_at;
  Bytes raw(bank::kBankEntrySize);
  PutLe32(raw, at::Kind, entry.Kind);
  PutLe32(raw, at::DataSize, entry.DataSize);
  PutLe32(raw, at::DataOffset, entry.DataOffset);
  PutLe32(raw, at::Location, entry.Location);
  PutLe32(raw, at::SampleRate, static_cast<std::uint32_t>(kToolSampleRate));
  PutLe32(raw, at::BitsPerSample, 16);
  PutLe32(raw, at::Channels, static_cast<std::uint32_t>(entry.Channels));
  // A longer name is cut at kNameSize bytes, and one that fills the field has no NUL after it.
  for (std::size_t i = 0; i < entry.Name.size() && i < bank::kNameSize; ++i) {
    raw[at::Name + i] = static_cast<std::uint8_t>(entry.Name[i]);
  }
  return raw;
}

Bytes StreamHeaderBytes(const audio::AdpcmState& start, std::uint16_t leadInSamples, bool stereo) {
  namespace at = bank::stream_at;
  Bytes raw(bank::kStreamHeaderSize);
  raw[at::Stereo] = stereo ? 1 : 0;
  PutLe16(raw, at::LeadInSamples, leadInSamples);
  // The cast keeps the low 16 bits, so a predictor of -2 is stored as 0xFFFE.
  PutLe16(raw, at::Predictor0, static_cast<std::uint16_t>(start.Channels[0].Predictor));
  raw[at::StepIndex0] = static_cast<std::uint8_t>(start.Channels[0].StepIndex);
  PutLe16(raw, at::Predictor1, static_cast<std::uint16_t>(start.Channels[1].Predictor));
  raw[at::StepIndex1] = static_cast<std::uint8_t>(start.Channels[1].StepIndex);
  return raw;
}

}  // namespace sb0::tools
