// The decoder's two bodies, a portable scalar one and an SSE2 one. Both have the signature and
// behaviour of DecodeAdpcm; the tests run the same cases against each.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "audio/adpcm.h"

namespace sb0::audio::detail {

// Scalar, for every target: the algorithm as written, one code at a time, nothing precomputed.
void DecodeAdpcmPortable(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                         std::int32_t count, AdpcmState* state, bool stereo) noexcept;

// 16-bit saturating adds on SSE2, which every x86-64 target has. Hands a call whose state holds
// a predictor outside 16 bits, and the odd last code of a call, to the portable body. Where SSE2
// is missing it is the portable body.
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

}  // namespace sb0::audio::detail
