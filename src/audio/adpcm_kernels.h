// The decoder's bodies: a portable scalar one, an SSE2 one and an AVX2 one. All have the signature
// and behaviour of DecodeAdpcm; the tests run the same cases against each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/adpcm.h"
#include "audio/adpcm_tables.h"

namespace sb0::audio::detail {

// Scalar, for every target: the algorithm as written, one code at a time, nothing precomputed.
void DecodeAdpcmPortable(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                         std::int32_t count, AdpcmState* state, bool stereo) noexcept;

// 16-bit saturating adds on SSE2, which every x86-64 target has. Hands a call whose state holds
// a predictor outside 16 bits, and the odd last code of a call, to the portable body. Where SSE2
// is missing it is the portable body.
void DecodeAdpcmSse2(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                     std::int32_t count, AdpcmState* state, bool stereo) noexcept;

// Decodes a long run as 32 pieces side by side, whose start states come from composing each
// piece's step index and predictor maps: past the latency of the serial chains. Hands a call too
// short for one block of pieces, the rest after the last block, and a call whose state holds a
// predictor outside 16 bits, to the SSE2 body. Runs only where HaveAvx2(); on a target other
// than x86 with GCC or Clang it is the SSE2 body.
void DecodeAdpcmAvx2(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                     std::int32_t count, AdpcmState* state, bool stereo) noexcept;

// Whether the processor and the system run AVX2 code.
bool HaveAvx2() noexcept;

#if defined(__SSE2__) || defined(_M_X64)
inline constexpr bool kHaveSse2 = true;
#else
inline constexpr bool kHaveSse2 = false;
#endif

#if defined(__GNUC__) && defined(__x86_64__)
#define SB0_ADPCM_AVX2 1
#else
#define SB0_ADPCM_AVX2 0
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

// The SIMD bodies keep predictors in 16-bit lanes; a wider one (never one from a stream header)
// takes the exact path.
inline bool StateFits16(const AdpcmState& state, bool stereo) {
  const auto fits = [](std::int32_t v) { return v >= -32768 && v <= 32767; };
  return fits(state.Channels[0].Predictor) && (!stereo || fits(state.Channels[1].Predictor));
}

// Brings the step index of each channel that receives one of `count` codes into 0..88 before its
// first lookup; a channel that receives none keeps its values.
inline void ClampUsedStepIndexes(AdpcmState& state, std::size_t count, bool stereo) {
  state.Channels[0].StepIndex = ClampStepIndex(state.Channels[0].StepIndex);
  if (stereo && count >= 2) {
    state.Channels[1].StepIndex = ClampStepIndex(state.Channels[1].StepIndex);
  }
}

}  // namespace sb0::audio::detail
