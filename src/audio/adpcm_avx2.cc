// The AVX2 body of the decoder: a run cut into 32 pieces decoded side by side, one piece per byte
// lane, the pieces' start states found by composing clamp-add maps.
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>

#include "audio/adpcm_kernels.h"
#include "audio/adpcm_tables.h"

#if SB0_ADPCM_AVX2
#include <immintrin.h>
#endif

namespace sb0::audio::detail {

#if SB0_ADPCM_AVX2

// The serial decoder is bound by the latency of two chains: the step index, and the predictor,
// whose next value needs the step index. Both move by maps x -> clamp(x + a, lo, hi), and a chain
// of such maps is again one, x -> clamp(x + Shift, Low, High), with Low and High the images of
// the ends of the range and Shift the plain sum. So a block of the run is cut into 32 pieces, and
//   1. each piece's step index map is composed, 32 pieces in the 32 byte lanes of a register;
//   2. the maps, chained one piece after another, give each piece its start step index;
//   3. each piece is walked from there: the differences it adds, kept for step 5, and its
//      predictor map, in 16-bit lanes;
//   4. the predictor maps, chained, give each piece its start predictor;
//   5. each piece adds its differences to its predictor, 16-bit saturating adds, and the samples
//      are turned back from lanes into the order of the run.
// Steps 1, 3 and 5 have no chain across lanes; steps 2 and 4 are 32 scalar steps a block.

namespace {

#define SB0_AVX2_INLINE __attribute__((target("avx2"), always_inline)) inline

using Vec = __m256i;

constexpr std::size_t kLanes = 32;
// A lane's bytes are moved into lanes 16 at a time, and the samples out of lanes 4 at a time.
constexpr std::size_t kLaneColumn = 16;
// The bytes of one piece: a block's kept differences (4 bytes a code) stay in the nearest cache.
constexpr std::size_t kMaxLaneBytes = 64;
// The smallest block is worth its two chained steps; anything shorter goes to the SSE2 body.
constexpr std::size_t kMinBlockBytes = kLanes * kLaneColumn;

// Step indexes are kept biased by 39 in signed bytes, so 88 is 127: a saturating add then clamps
// at the top of the table, and one maximum at the bottom.
constexpr std::int32_t kIndexBias = 127 - kMaxStepIndex;

// A 16-entry byte table for _mm256_shuffle_epi8, which looks up within each 128-bit half.
using ByteTable = std::array<std::uint8_t, 32>;

template <typename Entry>
constexpr ByteTable ByCode(Entry entry) {
  ByteTable t{};
  for (std::size_t code = 0; code < 16; ++code) {
    t[code] = t[code + 16] = static_cast<std::uint8_t>(entry(static_cast<std::int32_t>(code)));
  }
  return t;
}

// The step index change of each code.
alignas(32) constexpr ByteTable kIndexChange = ByCode([](std::int32_t code) {
  return kIndexTable[static_cast<std::size_t>(code)];
});
// 2m + 1 for the code's magnitude m, in the upper four bits: the high byte of a 16-bit lane whose
// value is (2m + 1) << 12, so that the high half of its product with 2 * step is
// (2m + 1) * step / 8.
alignas(32) constexpr ByteTable kMultiplier = ByCode([](std::int32_t code) {
  return ((code & 7) * 2 + 1) << 4;
});
// The high half of 2 * step times that is the difference, for every step and magnitude.
constexpr bool HighHalfIsTheDifference() {
  for (const std::int32_t step : kStepTable) {
    for (std::int32_t code = 0; code < 8; ++code) {
      const std::uint32_t product =
          static_cast<std::uint32_t>(2 * step) *
          (std::uint32_t{kMultiplier[static_cast<std::size_t>(code)]} << 8);
      if (product >> 16 != static_cast<std::uint32_t>(AdpcmDifference(code, step))) return false;
    }
  }
  return true;
}
static_assert(HighHalfIsTheDifference());

// The sign to give the difference: -1 where bit 3 is set, +1 where not.
alignas(32) constexpr ByteTable kSign = ByCode([](std::int32_t code) { return code & 8 ? -1 : 1; });

// 2 * step for the biased step indexes 39..127, split into bytes and into the 16-entry chunks
// starting at 32, 48, ..., 112 that one shuffle looks up. 2 * step stays below 256 up to step
// index 29 (biased 68), so the high bytes need only the chunks from 64 on.
constexpr std::size_t kFirstChunk = 2;
constexpr std::size_t kChunks = 6;
constexpr std::size_t kFirstHighChunk = 4;
constexpr std::array<ByteTable, kChunks> StepChunks(bool high) {
  std::array<ByteTable, kChunks> t{};
  for (std::size_t c = 0; c < kChunks; ++c) {
    for (std::size_t e = 0; e < 16; ++e) {
      const auto index = static_cast<std::int32_t>((kFirstChunk + c) * 16 + e) - kIndexBias;
      const std::int32_t twice = index >= 0 ? 2 * kStepTable[static_cast<std::size_t>(index)] : 0;
      t[c][e] = t[c][e + 16] = static_cast<std::uint8_t>(high ? twice >> 8 : twice & 0xFF);
    }
  }
  return t;
}
alignas(32) constexpr std::array<ByteTable, kChunks> kStepLow = StepChunks(false);
alignas(32) constexpr std::array<ByteTable, kChunks> kStepHigh = StepChunks(true);
static_assert(kIndexBias == 39 && (kFirstChunk + kChunks) * 16 == 128 &&
              kFirstChunk * 16 <= kIndexBias);
static_assert(2 * kStepTable[29] < 256 && 2 * kStepTable[30] >= 256 &&
              kFirstHighChunk * 16 <= 30 + kIndexBias);

SB0_AVX2_INLINE Vec Load(const void* at) { return _mm256_load_si256(static_cast<const Vec*>(at)); }
SB0_AVX2_INLINE void Store(void* at, Vec v) { _mm256_store_si256(static_cast<Vec*>(at), v); }

// The 16-bit lanes that _mm256_unpacklo_epi8 and _mm256_unpackhi_epi8 make of the 32 byte lanes:
// the low register holds lanes 0..7 and 16..23, the high one 8..15 and 24..31. Arrays of 16-bit
// lane values are kept in this order: the low register's 16 lanes, then the high one's.
constexpr std::size_t WordSlot(std::size_t lane) {
  const std::size_t half = lane / 16;  // 128-bit half of the byte register
  const std::size_t within = lane % 16;
  return (within / 8) * 16 + half * 8 + within % 8;
}
static_assert(WordSlot(0) == 0 && WordSlot(7) == 7 && WordSlot(16) == 8 && WordSlot(8) == 16 &&
              WordSlot(24) == 24 && WordSlot(31) == 31);

// Moves 16 bytes of each of the 32 pieces into lanes: out[k] holds byte `first + k` of every
// piece, piece j in byte lane j. A 16 x 16 byte transposition in each 128-bit half.
SB0_AVX2_INLINE void TransposeColumn(const std::uint8_t* pieces, std::size_t laneBytes,
                                     std::size_t first, Vec* out) {
  Vec a[16];
  for (std::size_t i = 0; i < 16; ++i) {
    const auto* low = pieces + i * laneBytes + first;
    const auto* high = pieces + (i + 16) * laneBytes + first;
    a[i] = _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(low))),
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(high)), 1);
  }
  Vec b[16];
  for (std::size_t i = 0; i < 8; ++i) {
    b[2 * i] = _mm256_unpacklo_epi8(a[2 * i], a[2 * i + 1]);
    b[2 * i + 1] = _mm256_unpackhi_epi8(a[2 * i], a[2 * i + 1]);
  }
  for (std::size_t q = 0; q < 4; ++q) {
    a[4 * q] = _mm256_unpacklo_epi16(b[4 * q], b[4 * q + 2]);
    a[4 * q + 1] = _mm256_unpackhi_epi16(b[4 * q], b[4 * q + 2]);
    a[4 * q + 2] = _mm256_unpacklo_epi16(b[4 * q + 1], b[4 * q + 3]);
    a[4 * q + 3] = _mm256_unpackhi_epi16(b[4 * q + 1], b[4 * q + 3]);
  }
  for (std::size_t h = 0; h < 2; ++h) {
    for (std::size_t t = 0; t < 4; ++t) {
      b[8 * h + 2 * t] = _mm256_unpacklo_epi32(a[8 * h + t], a[8 * h + 4 + t]);
      b[8 * h + 2 * t + 1] = _mm256_unpackhi_epi32(a[8 * h + t], a[8 * h + 4 + t]);
    }
  }
  for (std::size_t g = 0; g < 8; ++g) {
    out[2 * g] = _mm256_unpacklo_epi64(b[g], b[8 + g]);
    out[2 * g + 1] = _mm256_unpackhi_epi64(b[g], b[8 + g]);
  }
}

// The high and low codes of 32 code bytes, one per byte lane.
struct Codes {
  Vec High;
  Vec Low;
};
SB0_AVX2_INLINE Codes SplitCodes(Vec bytes) {
  const Vec nibble = _mm256_set1_epi8(0x0F);
  return {_mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble), _mm256_and_si256(bytes, nibble)};
}

SB0_AVX2_INLINE Vec Lookup(const ByteTable& table, Vec codes) {
  return _mm256_shuffle_epi8(Load(table.data()), codes);
}

SB0_AVX2_INLINE Vec NextIndex(Vec index, Vec change) {
  return _mm256_max_epi8(_mm256_adds_epi8(index, change), _mm256_set1_epi8(kIndexBias));
}

// A step index map per lane: the images of the bottom and top of the table (biased) and the sum
// of the changes. While Low < High the sum lies within -88..88, so that bytes hold it exactly;
// once Low == High the map is constant and the sum no longer matters.
struct IndexMaps {
  Vec Low;
  Vec High;
  Vec Shift;

  SB0_AVX2_INLINE static IndexMaps Identity() {
    return {_mm256_set1_epi8(kIndexBias), _mm256_set1_epi8(kIndexBias + kMaxStepIndex),
            _mm256_setzero_si256()};
  }
  SB0_AVX2_INLINE void Then(Vec codes) {
    const Vec change = Lookup(kIndexChange, codes);
    Shift = _mm256_add_epi8(Shift, change);
    Low = NextIndex(Low, change);
    High = NextIndex(High, change);
  }
};

struct IndexMapValues {
  alignas(32) std::array<std::int8_t, kLanes> Low;
  alignas(32) std::array<std::int8_t, kLanes> High;
  alignas(32) std::array<std::int8_t, kLanes> Shift;
};

// Step 1: `transposed` holds laneBytes registers of code bytes.
template <bool Stereo>
SB0_AVX2_INLINE void ComposeIndexMaps(const Vec* transposed, std::size_t laneBytes,
                                      std::array<IndexMapValues, 2>& out) {
  std::array<IndexMaps, Stereo ? 2 : 1> maps;
  for (IndexMaps& m : maps) m = IndexMaps::Identity();
  for (std::size_t k = 0; k < laneBytes; ++k) {
    const Codes codes = SplitCodes(transposed[k]);
    maps[0].Then(codes.High);
    maps[Stereo ? 1 : 0].Then(codes.Low);
  }
  for (std::size_t c = 0; c < maps.size(); ++c) {
    Store(out[c].Low.data(), maps[c].Low);
    Store(out[c].High.data(), maps[c].High);
    Store(out[c].Shift.data(), maps[c].Shift);
  }
}

// Step 2 for one channel: each lane's start index (biased); returns the index after the block.
std::int32_t ChainIndexMaps(const IndexMapValues& maps, std::int32_t index,
                            std::array<std::int8_t, kLanes>& starts) {
  index += kIndexBias;
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    starts[lane] = static_cast<std::int8_t>(index);
    index = std::clamp<std::int32_t>(index + maps.Shift[lane], maps.Low[lane], maps.High[lane]);
  }
  return index - kIndexBias;
}

// 2 * step for 32 biased step indexes, low and high bytes. Each chunk's shuffle answers for every
// lane, and a lane takes the answer of the highest chunk at or below its index: the sign bit of
// index + 128 - chunk start tells.
struct TwiceStep {
  Vec Low;
  Vec High;
};
SB0_AVX2_INLINE TwiceStep LookUpTwiceStep(Vec index) {
  Vec low = Lookup(kStepLow[0], index);
  Vec high = _mm256_setzero_si256();
  for (std::size_t c = 1; c < kChunks; ++c) {
    const auto start = static_cast<std::int32_t>((kFirstChunk + c) * 16);
    const Vec atOrAbove = _mm256_add_epi8(index, _mm256_set1_epi8(static_cast<char>(128 - start)));
    low = _mm256_blendv_epi8(low, Lookup(kStepLow[c], index), atOrAbove);
    if (kFirstChunk + c >= kFirstHighChunk) {
      high = _mm256_blendv_epi8(high, Lookup(kStepHigh[c], index), atOrAbove);
    }
  }
  return {low, high};
}

// A predictor map per 16-bit lane: the images of -32768 and 32767, and the sum of the signed
// differences modulo 2^16. While Low < High the sum lies within High - 32767 .. Low + 32768, a
// range of fewer than 2^16 values, so the residue gives it back.
struct PredictorMaps {
  Vec Low;
  Vec High;
  Vec Shift;

  SB0_AVX2_INLINE static PredictorMaps Identity() {
    return {_mm256_set1_epi16(-32768), _mm256_set1_epi16(32767), _mm256_setzero_si256()};
  }
};

struct PredictorMapValues {
  alignas(32) std::array<std::int16_t, kLanes> Low;
  alignas(32) std::array<std::int16_t, kLanes> High;
  alignas(32) std::array<std::int16_t, kLanes> Shift;
};

// The differences of one code of each lane, kept for step 5 as two halves of the same sign, each
// within 16 bits: saturating adds of the two give exactly clamp(predictor + difference), since
// once the first saturates the second cannot undo it. Four registers: the low and the high word
// register (see WordSlot), first halves then second halves.
struct KeptDifferences {
  Vec Halves[4];
};

SB0_AVX2_INLINE void AddHalves(Vec twiceStep, Vec multiplier, Vec sign, PredictorMaps& maps,
                               Vec* kept) {
  const Vec difference = _mm256_mulhi_epu16(twiceStep, multiplier);
  const Vec half = _mm256_srli_epi16(difference, 1);
  const Vec first = _mm256_sign_epi16(half, sign);
  const Vec second = _mm256_sign_epi16(_mm256_sub_epi16(difference, half), sign);
  maps.Shift = _mm256_add_epi16(maps.Shift, _mm256_sign_epi16(difference, sign));
  maps.Low = _mm256_adds_epi16(_mm256_adds_epi16(maps.Low, first), second);
  maps.High = _mm256_adds_epi16(_mm256_adds_epi16(maps.High, first), second);
  Store(kept, first);
  Store(kept + 1, second);
}

// One code in each of the 32 lanes at their step indexes: its differences, kept, and the index
// and predictor maps moved on.
SB0_AVX2_INLINE void WalkCode(Vec codes, Vec& index, std::array<PredictorMaps, 2>& maps,
                              Vec* kept) {
  const TwiceStep step = LookUpTwiceStep(index);
  const Vec multiplier = Lookup(kMultiplier, codes);
  const Vec sign = Lookup(kSign, codes);
  index = NextIndex(index, Lookup(kIndexChange, codes));
  const Vec zero = _mm256_setzero_si256();
  AddHalves(_mm256_unpacklo_epi8(step.Low, step.High), _mm256_unpacklo_epi8(zero, multiplier),
            _mm256_unpacklo_epi8(sign, sign), maps[0], kept);
  AddHalves(_mm256_unpackhi_epi8(step.Low, step.High), _mm256_unpackhi_epi8(zero, multiplier),
            _mm256_unpackhi_epi8(sign, sign), maps[1], kept + 2);
}

// Step 3: per code byte, the kept differences of its high code, then of its low code.
template <bool Stereo>
SB0_AVX2_INLINE void WalkPieces(const Vec* transposed, std::size_t laneBytes,
                                const std::array<std::array<std::int8_t, kLanes>, 2>& startIndex,
                                KeptDifferences* kept, std::array<PredictorMapValues, 2>& out) {
  Vec index[Stereo ? 2 : 1];
  std::array<std::array<PredictorMaps, 2>, Stereo ? 2 : 1> maps;
  for (std::size_t c = 0; c < maps.size(); ++c) {
    index[c] = Load(startIndex[c].data());
    maps[c] = {PredictorMaps::Identity(), PredictorMaps::Identity()};
  }
  for (std::size_t k = 0; k < laneBytes; ++k) {
    const Codes codes = SplitCodes(transposed[k]);
    WalkCode(codes.High, index[0], maps[0], kept[2 * k].Halves);
    WalkCode(codes.Low, index[Stereo ? 1 : 0], maps[Stereo ? 1 : 0], kept[2 * k + 1].Halves);
  }
  for (std::size_t c = 0; c < maps.size(); ++c) {
    for (std::size_t w = 0; w < 2; ++w) {
      Store(out[c].Low.data() + 16 * w, maps[c][w].Low);
      Store(out[c].High.data() + 16 * w, maps[c][w].High);
      Store(out[c].Shift.data() + 16 * w, maps[c][w].Shift);
    }
  }
}

// Step 4 for one channel: each lane's start predictor, in word slots; returns the predictor after
// the block.
std::int32_t ChainPredictorMaps(const PredictorMapValues& maps, std::int32_t predictor,
                                std::array<std::int16_t, kLanes>& starts) {
  for (std::size_t lane = 0; lane < kLanes; ++lane) {
    const std::size_t slot = WordSlot(lane);
    starts[slot] = static_cast<std::int16_t>(predictor);
    const std::int32_t low = maps.Low[slot];
    const std::int32_t high = maps.High[slot];
    // The one sum with this residue in High - 32767 .. High + 32768; where Low == High any sum
    // gives the same, constant, map.
    const std::int32_t bottom = high - 32767;
    const std::int32_t shift =
        bottom + static_cast<std::uint16_t>(static_cast<std::uint16_t>(maps.Shift[slot]) -
                                            static_cast<std::uint16_t>(bottom));
    predictor = std::clamp(predictor + shift, low, high);
  }
  return predictor;
}

// Four consecutive code bytes of the 8 lanes in `rows` (first sample, second sample as one 32-bit
// value; the low 128-bit half holds lanes lanes[0..3], the high one lanes[4..7]) written to the
// lanes' pieces.
SB0_AVX2_INLINE void StoreFour(const Vec* rows, const std::size_t* lanes, std::int16_t* pieces,
                               std::size_t laneBytes, std::size_t k) {
  const Vec t0 = _mm256_unpacklo_epi32(rows[0], rows[1]);
  const Vec t1 = _mm256_unpackhi_epi32(rows[0], rows[1]);
  const Vec t2 = _mm256_unpacklo_epi32(rows[2], rows[3]);
  const Vec t3 = _mm256_unpackhi_epi32(rows[2], rows[3]);
  const Vec column[4] = {_mm256_unpacklo_epi64(t0, t2), _mm256_unpackhi_epi64(t0, t2),
                         _mm256_unpacklo_epi64(t1, t3), _mm256_unpackhi_epi64(t1, t3)};
  for (std::size_t c = 0; c < 4; ++c) {
    auto* low = pieces + 2 * (lanes[c] * laneBytes + k);
    auto* high = pieces + 2 * (lanes[c + 4] * laneBytes + k);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(low), _mm256_castsi256_si128(column[c]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(high), _mm256_extracti128_si256(column[c], 1));
  }
}

// Step 5 for the lanes of one word register `w` (0: lanes 0..7 and 16..23, 1: lanes 8..15 and
// 24..31).
template <bool Stereo>
SB0_AVX2_INLINE void WriteSamples(const KeptDifferences* kept, std::size_t laneBytes,
                                  const std::array<std::array<std::int16_t, kLanes>, 2>& starts,
                                  std::size_t w, std::int16_t* pieces) {
  constexpr std::size_t kChannels = Stereo ? 2 : 1;
  Vec predictor[kChannels];
  for (std::size_t c = 0; c < kChannels; ++c) predictor[c] = Load(starts[c].data() + 16 * w);
  const std::size_t base = 8 * w;
  const std::size_t firstLanes[8] = {base,      base + 1,  base + 2,  base + 3,
                                     base + 16, base + 17, base + 18, base + 19};
  const std::size_t secondLanes[8] = {base + 4,  base + 5,  base + 6,  base + 7,
                                      base + 20, base + 21, base + 22, base + 23};
  for (std::size_t k = 0; k < laneBytes; k += 4) {
    Vec first[4];
    Vec second[4];
    for (std::size_t t = 0; t < 4; ++t) {
      const Vec* high = kept[2 * (k + t)].Halves + 2 * w;
      const Vec* low = kept[2 * (k + t) + 1].Halves + 2 * w;
      Vec& p0 = predictor[0];
      p0 = _mm256_adds_epi16(_mm256_adds_epi16(p0, Load(high)), Load(high + 1));
      const Vec a = p0;
      Vec& p1 = predictor[Stereo ? 1 : 0];
      p1 = _mm256_adds_epi16(_mm256_adds_epi16(p1, Load(low)), Load(low + 1));
      first[t] = _mm256_unpacklo_epi16(a, p1);
      second[t] = _mm256_unpackhi_epi16(a, p1);
    }
    StoreFour(first, firstLanes, pieces, laneBytes, k);
    StoreFour(second, secondLanes, pieces, laneBytes, k);
  }
}

// One block of 32 pieces of `laneBytes` code bytes each.
template <bool Stereo>
__attribute__((target("avx2"))) void DecodeBlock(const std::uint8_t* source,
                                                 std::int16_t* destination, std::size_t laneBytes,
                                                 AdpcmState& state) {
  Vec transposed[kMaxLaneBytes];
  KeptDifferences kept[2 * kMaxLaneBytes];
  for (std::size_t first = 0; first < laneBytes; first += kLaneColumn) {
    TransposeColumn(source, laneBytes, first, transposed + first);
  }
  constexpr std::size_t kChannels = Stereo ? 2 : 1;

  std::array<IndexMapValues, 2> indexMaps;
  ComposeIndexMaps<Stereo>(transposed, laneBytes, indexMaps);
  alignas(32) std::array<std::array<std::int8_t, kLanes>, 2> startIndex;
  std::array<std::int32_t, 2> endIndex{};
  for (std::size_t c = 0; c < kChannels; ++c) {
    endIndex[c] = ChainIndexMaps(indexMaps[c], state.Channels[c].StepIndex, startIndex[c]);
  }

  std::array<PredictorMapValues, 2> predictorMaps;
  WalkPieces<Stereo>(transposed, laneBytes, startIndex, kept, predictorMaps);
  alignas(32) std::array<std::array<std::int16_t, kLanes>, 2> startPredictor;
  for (std::size_t c = 0; c < kChannels; ++c) {
    state.Channels[c].Predictor =
        ChainPredictorMaps(predictorMaps[c], state.Channels[c].Predictor, startPredictor[c]);
    state.Channels[c].StepIndex = endIndex[c];
  }

  for (std::size_t w = 0; w < 2; ++w) {
    WriteSamples<Stereo>(kept, laneBytes, startPredictor, w, destination);
  }
}

// Whole blocks from the start of the run; returns the code bytes done.
template <bool Stereo>
std::size_t DecodeBlocks(const std::uint8_t* source, std::int16_t* destination, std::size_t bytes,
                         AdpcmState& state) {
  std::size_t done = 0;
  while (bytes - done >= kMinBlockBytes) {
    const std::size_t laneBytes =
        std::min(kMaxLaneBytes, (bytes - done) / kLanes / kLaneColumn * kLaneColumn);
    DecodeBlock<Stereo>(source + done, destination + 2 * done, laneBytes, state);
    done += kLanes * laneBytes;
  }
  return done;
}

#undef SB0_AVX2_INLINE

}  // namespace

void DecodeAdpcmAvx2(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                     std::int32_t count, AdpcmState* state, bool stereo) noexcept {
  const std::size_t n = UsableCount(source, destination, count);
  AdpcmState local{};
  AdpcmState& s = state ? *state : local;
  std::size_t done = 0;  // code bytes
  if (n / 2 >= kMinBlockBytes && StateFits16(s, stereo)) {
    ClampUsedStepIndexes(s, n, stereo);
    done = stereo ? DecodeBlocks<true>(source.data(), destination.data(), n / 2, s)
                  : DecodeBlocks<false>(source.data(), destination.data(), n / 2, s);
  }
  // The rest, the odd last code among it, and every run too short for a block.
  DecodeAdpcmSse2(source.subspan(done), destination.subspan(2 * done),
                  static_cast<std::int32_t>(n - 2 * done), &s, stereo);
}

bool HaveAvx2() noexcept {
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

#else

void DecodeAdpcmAvx2(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                     std::int32_t count, AdpcmState* state, bool stereo) noexcept {
  DecodeAdpcmSse2(source, destination, count, state, stereo);
}

bool HaveAvx2() noexcept { return false; }

#endif

}  // namespace sb0::audio::detail
