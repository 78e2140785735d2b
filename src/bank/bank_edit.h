// Writing the fields a replaced sound changes: an entry's sound fields and a new stream part's
// header, at the records' named offsets. Every other byte of a record is left as it was.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "bank/records.h"

namespace sb0::bank {

// The entry fields that say where a sound lies and what format it has.
struct EntrySound {
  std::uint32_t DataSize = 0;
  std::uint32_t DataOffset = 0;
  std::int32_t SampleRate = 0;
  std::int32_t BitsPerSample = 0;
  std::int32_t Channels = 0;
};

// Overwrites DataSize, DataOffset, SampleRate, BitsPerSample and Channels in an entry record.
void WriteEntrySound(std::span<std::uint8_t, kBankEntrySize> raw, const EntrySound& sound);

// A new part's header made from the old part's raw header: Stereo, LeadInSamples, Predictor0 and
// StepIndex0 set from `fields`, and Predictor1 and StepIndex1 too when the new part is stereo. The
// rest, which the reader does not interpret (for a mono part that includes channel 1's state),
// is copied.
std::array<std::uint8_t, kStreamHeaderSize> MakeStreamHeader(
    std::span<const std::uint8_t, kStreamHeaderSize> old, const StreamHeader& fields);

}  // namespace sb0::bank
