// The decoder's derived lookup tables: the signed difference and the next step index, ready made
// for each step index and code (stereo, odd tails) or code byte (mono).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "audio/adpcm_tables.h"

namespace sb0::audio::detail {

// A signed difference d is kept as two halves a + b of the same sign as d, each within 16 bits,
// because d itself reaches 61438 at step index 88. Adding a and then b with 16-bit saturation
// gives exactly clamp(predictor + d): once the first add saturates, the second cannot undo it.
struct HalfDifference {
  std::int16_t First = 0;
  std::int16_t Second = 0;
};

constexpr HalfDifference SplitDifference(std::int32_t d) {
  const std::int32_t first = d / 2;
  return {static_cast<std::int16_t>(first), static_cast<std::int16_t>(d - first)};
}

// Rows are found by their byte offset from the start of the table, so that the link from one
// lookup to the next is a single load with no arithmetic on it: that link is the decoder's
// critical path.
template <typename Entry>
const Entry& EntryAt(const Entry* table, std::size_t byteOffset) {
  return *reinterpret_cast<const Entry*>(reinterpret_cast<const unsigned char*>(table) +
                                         byteOffset);
}

// One code at one step index: its difference and where the next code of the channel looks.
struct CodeEntry {
  HalfDifference Difference;
  std::uint32_t NextRow = 0;  // byte offset of the row of the next step index
};
inline constexpr std::size_t kCodeRow = 16;
static_assert(sizeof(CodeEntry) == 8);
inline constexpr std::size_t kCodeRowBytes = kCodeRow * sizeof(CodeEntry);

// One code byte at one step index, both codes on the same channel: the high code's difference,
// the low code's difference at the step index the high code left, and where the next byte looks.
struct ByteEntry {
  std::array<HalfDifference, 2> Differences;
  std::uint32_t NextRow = 0;  // byte offset of the row of the next step index
  std::uint32_t Unused = 0;   // keeps entries 16 bytes, one aligned load apart
};
inline constexpr std::size_t kByteRow = 256;
static_assert(sizeof(ByteEntry) == 16);
inline constexpr std::size_t kByteRowBytes = kByteRow * sizeof(ByteEntry);

using CodeTable = std::array<CodeEntry, kCodeRow*(kMaxStepIndex + 1)>;
using ByteTable = std::array<ByteEntry, kByteRow*(kMaxStepIndex + 1)>;

constexpr CodeTable MakeCodeTable() {
  CodeTable table{};
  for (std::int32_t index = 0; index <= kMaxStepIndex; ++index) {
    for (std::int32_t code = 0; code < 16; ++code) {
      CodeEntry& e = table[static_cast<std::size_t>(index * 16 + code)];
      e.Difference = SplitDifference(AdpcmSignedDifference(code, kStepTable[index]));
      e.NextRow =
          static_cast<std::uint32_t>(ClampStepIndex(index + kIndexTable[code]) * kCodeRowBytes);
    }
  }
  return table;
}

constexpr ByteTable MakeByteTable() {
  ByteTable table{};
  for (std::int32_t index = 0; index <= kMaxStepIndex; ++index) {
    for (std::int32_t byte = 0; byte < 256; ++byte) {
      const std::int32_t high = byte >> 4;
      const std::int32_t low = byte & 0x0F;
      const std::int32_t middle = ClampStepIndex(index + kIndexTable[high]);
      ByteEntry& e = table[static_cast<std::size_t>(index * 256 + byte)];
      e.Differences[0] = SplitDifference(AdpcmSignedDifference(high, kStepTable[index]));
      e.Differences[1] = SplitDifference(AdpcmSignedDifference(low, kStepTable[middle]));
      e.NextRow =
          static_cast<std::uint32_t>(ClampStepIndex(middle + kIndexTable[low]) * kByteRowBytes);
    }
  }
  return table;
}

// Defined once, in adpcm_fast_tables.cc, where they are built at compile time.
extern const CodeTable kCodeTable;
extern const ByteTable kByteTable;

}  // namespace sb0::audio::detail
