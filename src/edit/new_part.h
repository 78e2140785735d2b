// A streamed part made from 16-bit PCM: its layout, worked out from the sound's length and the old
// part's header, and its bytes, the lead-in copied and the rest ADPCM-encoded.
#pragma once

#include <cstdint>
#include <functional>
#include <span>

#include "bank/records.h"

namespace sb0::edit {

// The new part's layout, known before anything is written.
struct PartLayout {
  bool Stereo = false;
  std::uint16_t Channels = 1;        // 1 or 2
  std::uint64_t Frames = 0;          // the sound's
  std::uint32_t LeadInFrames = 0;    // the old part's LeadInSamples, cut to the sound's frames
  std::uint64_t EncodedSamples = 0;  // after the lead-in, a mono count padded to even
  std::uint64_t DataSize = 0;        // 28 + lead-in bytes + code bytes
};

// The layout of a part of `frames` frames of 16-bit PCM in `channels` (1 or 2) channels that
// takes the place of `old`.
PartLayout LayOutPart(std::uint16_t channels, std::uint64_t frames, const bank::StreamHeader& old);

// Hands out the sound's 16-bit little-endian interleaved samples in order: fills up to
// buffer.size() bytes and returns the count, 0 when there are no more.
using PcmSource = std::function<std::size_t(std::span<std::uint8_t>)>;

// Takes the part's bytes in order, as they are made.
using ByteSink = std::function<void(std::span<const std::uint8_t>)>;

// Writes the part to `out`: its header (the old one's uninterpreted bytes, the new fields), the
// lead-in copied from the sound's first frames, then the rest encoded from a start state chosen
// for it, in pieces of bounded size. Reads exactly the layout's frames from `pcm`. Throws
// platform::IoError when the source ends early, and whatever `pcm` and `out` throw.
void WritePart(const PcmSource& pcm, const PartLayout& layout,
               std::span<const std::uint8_t, bank::kStreamHeaderSize> oldHeader,
               const ByteSink& out);

}  // namespace sb0::edit
