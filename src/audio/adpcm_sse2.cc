// The SSE2 body of the decoder: the clamped predictor update as 16-bit saturating adds.
#include <cstddef>
#include <cstdint>

#include "audio/adpcm_kernels.h"
#include "audio/adpcm_sse2_tables.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace sb0::audio::detail {

#if defined(__SSE2__) || defined(_M_X64)

namespace {

// A code (or byte) picks its column of a table before the row is known. Left to itself the
// compiler folds the column into the row offset (row + column * size, then + table), which puts
// two additions on the lookup chain; handing it the column as a finished pointer leaves the
// chain one load.
template <typename Entry>
const Entry* Settled(const Entry* column) {
#if defined(__GNUC__)
  asm("" : "+r"(column));
#endif
  return column;
}

// The two halves of a difference side by side in the low 32 bits.
__m128i LoadHalves(const HalfDifference& d) { return _mm_loadu_si32(&d); }

// Lane 0 carries the predictor; the other lanes are don't-care. One pair-table load links a byte
// to the next; the differences of both codes hang off that chain, and the predictor's own chain
// is four saturating adds per byte.
void DecodeMono(const std::uint8_t* source, std::int16_t* destination, std::size_t count,
                AdpcmChannelState& channel) {
  const std::size_t bytes = count / 2;
  const ByteEntry* table = kByteTable.data();
  const std::uint16_t* pairs = kPairTable.data();
  std::size_t row = static_cast<std::size_t>(channel.StepIndex) * kPairRowBytes;
  __m128i predictor = _mm_cvtsi32_si128(channel.Predictor);
  for (std::size_t i = 0; i < bytes; ++i) {
    const std::uint8_t byte = source[i];
    const ByteEntry& e = EntryAt(table, row * kByteRowPerPairRow + byte * sizeof(ByteEntry));
    row = EntryAt(Settled(pairs + kPairColumnTable[byte]), row);
    const __m128i high = LoadHalves(e.Differences[0]);
    const __m128i low = LoadHalves(e.Differences[1]);
    predictor = _mm_adds_epi16(predictor, high);
    predictor = _mm_adds_epi16(predictor, _mm_srli_epi32(high, 16));
    const __m128i first = predictor;
    predictor = _mm_adds_epi16(predictor, low);
    predictor = _mm_adds_epi16(predictor, _mm_srli_epi32(low, 16));
    _mm_storeu_si32(destination + 2 * i, _mm_unpacklo_epi16(first, predictor));
  }
  channel.Predictor = static_cast<std::int16_t>(_mm_cvtsi128_si32(predictor));
  channel.StepIndex = static_cast<std::int32_t>(row / kPairRowBytes);
}

// Lane 0 carries channel 0, lane 1 channel 1, so a frame is one 32-bit store. The two channels'
// lookup chains are independent and run side by side.
void DecodeStereo(const std::uint8_t* source, std::int16_t* destination, std::size_t count,
                  AdpcmState& state) {
  const std::size_t frames = count / 2;
  if (frames > 0) {
    AdpcmChannelState& left = state.Channels[0];
    AdpcmChannelState& right = state.Channels[1];
    const CodeEntry* table = kCodeTable.data();
    std::size_t row0 = static_cast<std::size_t>(left.StepIndex) * kCodeRowBytes;
    std::size_t row1 = static_cast<std::size_t>(right.StepIndex) * kCodeRowBytes;
    __m128i predictors = _mm_cvtsi32_si128(
        static_cast<std::int32_t>((static_cast<std::uint32_t>(left.Predictor) & 0xFFFF) |
                                  static_cast<std::uint32_t>(right.Predictor) << 16));
    for (std::size_t i = 0; i < frames; ++i) {
      const std::uint8_t byte = source[i];
      const CodeEntry& e0 = EntryAt(Settled(table + (byte >> 4)), row0);
      const CodeEntry& e1 = EntryAt(Settled(table + (byte & 0x0F)), row1);
      row0 = e0.NextRow;
      row1 = e1.NextRow;
      // [first0, first1, second0, second1]
      const __m128i halves =
          _mm_unpacklo_epi16(LoadHalves(e0.Difference), LoadHalves(e1.Difference));
      predictors = _mm_adds_epi16(predictors, halves);
      predictors = _mm_adds_epi16(predictors, _mm_srli_epi64(halves, 32));
      _mm_storeu_si32(destination + 2 * i, predictors);
    }
    const auto both = static_cast<std::uint32_t>(_mm_cvtsi128_si32(predictors));
    left = {static_cast<std::int16_t>(both & 0xFFFF),
            static_cast<std::int32_t>(row0 / kCodeRowBytes)};
    right = {static_cast<std::int16_t>(both >> 16),
             static_cast<std::int32_t>(row1 / kCodeRowBytes)};
  }
}

}  // namespace

void DecodeAdpcmSse2(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                     std::int32_t count, AdpcmState* state, bool stereo) noexcept {
  const std::size_t n = UsableCount(source, destination, count);
  if (n == 0) return;
  AdpcmState local{};
  AdpcmState& s = state ? *state : local;
  if (!StateFits16(s, stereo)) {
    DecodeAdpcmPortable(source, destination, count, &s, stereo);
    return;
  }
  ClampUsedStepIndexes(s, n, stereo);
  if (stereo) {
    DecodeStereo(source.data(), destination.data(), n, s);
  } else {
    DecodeMono(source.data(), destination.data(), n, s.Channels[0]);
  }
  // An odd count ends on channel 0 in both modes, with the high half of the last byte; in stereo
  // its low code is not decoded.
  if (n % 2 != 0) {
    DecodeAdpcmPortable(source.subspan(n / 2, 1), destination.subspan(n - 1, 1), 1, &s, stereo);
  }
}

#else

void DecodeAdpcmSse2(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                     std::int32_t count, AdpcmState* state, bool stereo) noexcept {
  DecodeAdpcmPortable(source, destination, count, state, stereo);
}

#endif

}  // namespace sb0::audio::detail
