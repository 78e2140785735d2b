// The SSE2 body's private lookup tables: difference and next step index per step index and code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "audio/adpcm_tables.h"

// Only adpcm_sse2.cc and adpcm_sse2_tables.cc include this. The stereo tables go by code, the
// mono ones by code byte.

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

// One code byte at one step index, both codes on the same channel: the high code's difference
// and the low code's difference at the step index the high code left.
struct ByteEntry {
  std::array<HalfDifference, 2> Differences;
};
inline constexpr std::size_t kByteRow = 256;
static_assert(sizeof(ByteEntry) == 8);
inline constexpr std::size_t kByteRowBytes = kByteRow * sizeof(ByteEntry);

// Where the next byte of a mono run looks depends on the step index and the two codes'
// magnitudes only: 64 cases per step index. Kept apart from the differences, this table is small
// enough to stay in the nearest cache, which the lookup chain needs on any signal.
inline constexpr std::size_t kPairRow = 64;
inline constexpr std::size_t kPairRowBytes = kPairRow * sizeof(std::uint16_t);
// A byte offset into the pair table, times this, is the offset of the same step index's row in
// the byte table.
inline constexpr std::size_t kByteRowPerPairRow = kByteRowBytes / kPairRowBytes;
static_assert(kByteRowPerPairRow * kPairRowBytes == kByteRowBytes);

using CodeTable = std::array<CodeEntry, kCodeRow*(kMaxStepIndex + 1)>;
using ByteTable = std::array<ByteEntry, kByteRow*(kMaxStepIndex + 1)>;
// Each entry: the byte offset of the next step index's row of this same table.
using PairTable = std::array<std::uint16_t, kPairRow*(kMaxStepIndex + 1)>;
// For each code byte: the column of its two magnitudes in the pair table.
using PairColumnTable = std::array<std::uint8_t, 256>;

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

// Made from the code table: few enough compile-time steps for every compiler's default limit.
constexpr ByteTable MakeByteTable(const CodeTable& codes) {
  ByteTable table{};
  for (std::size_t index = 0; index <= kMaxStepIndex; ++index) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      const CodeEntry& high = codes[index * kCodeRow + (byte >> 4)];
      const CodeEntry& low = codes[high.NextRow / sizeof(CodeEntry) + (byte & 0x0F)];
      table[index * kByteRow + byte].Differences = {high.Difference, low.Difference};
    }
  }
  return table;
}

constexpr std::size_t PairColumn(std::int32_t byte) {
  return static_cast<std::size_t>(((byte >> 4) & 7) * 8 + (byte & 7));
}

constexpr PairColumnTable MakePairColumnTable() {
  PairColumnTable table{};
  for (std::int32_t byte = 0; byte < 256; ++byte) {
    table[static_cast<std::size_t>(byte)] = static_cast<std::uint8_t>(PairColumn(byte));
  }
  return table;
}

// The sign bit does not move the step index, so the magnitudes stand for all 256 bytes.
constexpr PairTable MakePairTable(const CodeTable& codes) {
  PairTable table{};
  for (std::size_t index = 0; index <= kMaxStepIndex; ++index) {
    for (std::size_t high = 0; high < 8; ++high) {
      for (std::size_t low = 0; low < 8; ++low) {
        const std::size_t middle = codes[index * kCodeRow + high].NextRow / kCodeRowBytes;
        const std::size_t next = codes[middle * kCodeRow + low].NextRow / kCodeRowBytes;
        table[index * kPairRow + high * 8 + low] = static_cast<std::uint16_t>(next * kPairRowBytes);
      }
    }
  }
  return table;
}
static_assert(PairColumn(0xF7) == PairColumn(0x77) && PairColumn(0x7F) == 8 * 7 + 7);

// Defined once, in adpcm_sse2_tables.cc, where they are built at compile time.
extern const CodeTable kCodeTable;
extern const ByteTable kByteTable;
extern const PairTable kPairTable;
extern const PairColumnTable kPairColumnTable;

}  // namespace sb0::audio::detail
