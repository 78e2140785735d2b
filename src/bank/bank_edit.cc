// Record edits at named offsets.
#include "bank/bank_edit.h"

#include <algorithm>

#include "platform/byte_order.h"

namespace sb0::bank {

// Lays new field values over a record's raw bytes, little-endian, at their named offsets. An entry
// is changed in place, while a stream header is built in an array of its own and returned, so the
// old part's bytes are only read. Signed values are cast to unsigned of the same width, which
// keeps their bits.
void WriteEntrySound(std::span<std::uint8_t, kBankEntrySize> raw, const EntrySound& sound) {
  PutLe32(raw, entry_at::DataSize, sound.DataSize);
  PutLe32(raw, entry_at::DataOffset, sound.DataOffset);
  PutLe32(raw, entry_at::SampleRate, static_cast<std::uint32_t>(sound.SampleRate));
  PutLe32(raw, entry_at::BitsPerSample, static_cast<std::uint32_t>(sound.BitsPerSample));
  PutLe32(raw, entry_at::Channels, static_cast<std::uint32_t>(sound.Channels));
}

std::array<std::uint8_t, kStreamHeaderSize> MakeStreamHeader(
    std::span<const std::uint8_t, kStreamHeaderSize> old, const StreamHeader& fields) {
  std::array<std::uint8_t, kStreamHeaderSize> raw{};
  // Copied first, so that the field writes below replace just their own bytes.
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

}  // namespace sb0::bank
