// A streamed part made from a 16-bit PCM WAV file: its layout, worked out from the WAV's header
// and the old part's, and its bytes, the lead-in copied and the rest ADPCM-encoded.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "audio/wav_reader.h"
#include "bank/records.h"

namespace sb0::edit {

// The new part's layout, known before anything is written.
struct PartLayout {
  bool Stereo = false;
  std::uint32_t LeadInFrames = 0;    // the old part's LeadInSamples, cut to the sound's frames
  std::uint64_t EncodedSamples = 0;  // after the lead-in, a mono count padded to even
  std::uint64_t DataSize = 0;        // 28 + lead-in bytes + code bytes
};

// The layout of a part of `sound` (16-bit, mono or stereo) that takes the place of `old`.
PartLayout LayOutPart(const audio::WavSound& sound, const bank::StreamHeader& old);

// Takes the part's bytes in order, as they are made.
using ByteSink = std::function<void(std::span<const std::uint8_t>)>;

// Writes the part to `out`: its header (the old one's uninterpreted bytes, the new fields), the
// lead-in copied from the WAV's first frames, then the rest encoded from a start state chosen
// for it, in pieces of bounded size. Throws platform::IoError when the WAV cannot be read or its
// data ends early, and whatever `out` throws.
void WritePart(audio::WavReader& wav, const PartLayout& layout,
               std::span<const std::uint8_t, bank::kStreamHeaderSize> oldHeader,
               const ByteSink& out);

}  // namespace sb0::edit
