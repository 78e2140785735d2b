// The decoder's two bodies, a portable scalar one and an SSE2 one, and what they share. Both
// have the signature and behaviour of DecodeAdpcm; the tests run the same cases against each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/adpcm.h"
#include "audio/adpcm_fast_tables.h"

namespace sb0::audio::detail {

// Scalar, for every target. Exact for any predictor in the given state.
void DecodeAdpcmPortable(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                         std::int32_t count, AdpcmState* state, bool stereo) noexcept;

// 16-bit saturating adds on SSE2, which every x86-64 target has. Hands a call whose state holds
// a predictor outside 16 bits to the portable body. Where SSE2 is missing it is the portable body.
void DecodeAdpcmSse2(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                     std::int32_t count, AdpcmState* state, bool stereo) noexcept;

#if defined(__SSE2__) || defined(_M_X64)
inline constexpr bool kHaveSse2 = true;
#else
inline constexpr bool kHaveSse2 = false;
#endif

// The number of codes a call decodes: none for a count of zero or less, and never more than the
// spans hold, so that no call reads or writes outside them.
inline std::size_t UsableCount(std::span<const std::uint8_t> source,
                               std::span<const std::int16_t> destination, std::int32_t count) {
  if (count <= 0) return 0;
  std::size_t n = static_cast<std::size_t>(count);
  if (n > destination.size()) n = destination.size();
  if (n > source.size() * 2) n = source.size() * 2;
  return n;
}

// Brings the step index of each channel that receives a code into 0..88 before its first lookup;
// a channel that receives none keeps its values.
inline void ClampUsedStepIndexes(AdpcmState& state, std::size_t count, bool stereo) {
  state.Channels[0].StepIndex = ClampStepIndex(state.Channels[0].StepIndex);
  if (stereo && count >= 2) {
    state.Channels[1].StepIndex = ClampStepIndex(state.Channels[1].StepIndex);
  }
}

// One code on one channel whose step index is already in 0..88.
inline std::int16_t DecodeOneCode(AdpcmChannelState& channel, std::uint32_t code) {
  const CodeEntry& e = kCodeTable[static_cast<std::size_t>(channel.StepIndex) * kCodeRow + code];
  channel.StepIndex = static_cast<std::int32_t>(e.NextRow / kCodeRowBytes);
  const std::int32_t sample = ClampSample(
      AddWrapping(channel.Predictor, std::int32_t{e.Difference.First} + e.Difference.Second));
  channel.Predictor = sample;
  return static_cast<std::int16_t>(sample);
}

}  // namespace sb0::audio::detail
