// The IMA ADPCM step-size and index tables, and the per-code difference of this decoder.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace sb0::audio {

// The IMA ADPCM step-size table.
inline constexpr std::array<std::int32_t, 89> kStepTable{
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
static_assert(kStepTable.front() == 7 && kStepTable[8] == 16 && kStepTable.back() == 32767);

// The IMA ADPCM index table, indexed by the whole 4-bit code.
inline constexpr std::array<std::int32_t, 16> kIndexTable{-1, -1, -1, -1, 2, 4, 6, 8,
                                                          -1, -1, -1, -1, 2, 4, 6, 8};

inline constexpr std::int32_t kMaxStepIndex = 88;
static_assert(kStepTable.size() == kMaxStepIndex + 1);

// The unsigned difference a code adds to or subtracts from the predictor. This variant truncates
// once, after the product: ((m * 2 + 1) * step) / 8. The usual IMA form sums separately
// truncated shifts of the step and comes out smaller by 0 to 2, so it decodes to other samples.
constexpr std::int32_t AdpcmDifference(std::int32_t code, std::int32_t step) {
  return ((code & 7) * 2 + 1) * step / 8;
}
static_assert(AdpcmDifference(7, 7) == 13 && AdpcmDifference(1, 7) == 2 &&
              AdpcmDifference(7, 32767) == 61438);

// The difference with the code's sign applied: bit 3 set subtracts.
constexpr std::int32_t AdpcmSignedDifference(std::int32_t code, std::int32_t step) {
  return (code & 8) ? -AdpcmDifference(code, step) : AdpcmDifference(code, step);
}

constexpr std::int32_t ClampStepIndex(std::int32_t index) {
  return std::clamp(index, std::int32_t{0}, kMaxStepIndex);
}

constexpr std::int32_t ClampSample(std::int32_t sample) {
  return std::clamp(sample, std::int32_t{-32768}, std::int32_t{32767});
}

// predictor + difference as a 32-bit value that wraps: a predictor given near the 32-bit limits
// cannot overflow.
constexpr std::int32_t AddWrapping(std::int32_t predictor, std::int32_t difference) {
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(predictor) +
                                   static_cast<std::uint32_t>(difference));
}

}  // namespace sb0::audio
