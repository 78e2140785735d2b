// The split decode: clamp-add maps that give each piece of a run its start state, then the
// serial decoder on every piece at once.
#include "audio/adpcm_on_cores.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstddef>

#include "audio/adpcm_kernels.h"
#include "audio/adpcm_tables.h"
#include "audio/core_pool.h"

namespace sb0::audio {

namespace {

// Both parts of a channel's state move by maps x -> clamp(x + a, lo, hi): the step index by the
// code's index adjustment within 0..88, the predictor by the code's signed difference within 16
// bits. A chain of such maps is again one, x -> clamp(x + Shift, Low, High), so a piece of codes
// is summed up by three numbers whatever its length. Shift is kept wide: it is the plain sum.
// min and max, which compile to conditional moves: the clamps fire at random on real data, so a
// branch on them would mispredict often.
inline std::int32_t Clamp(std::int32_t v, std::int32_t lo, std::int32_t hi) {
  return std::min(std::max(v, lo), hi);
}

struct ClampAdd {
  std::int64_t Shift = 0;
  std::int32_t Low = 0;
  std::int32_t High = 0;

  // Follows this map by y -> clamp(y + a, lo, hi). Clamping is monotonic, so the ends of the
  // range move as single values do.
  void Then(std::int32_t a, std::int32_t lo, std::int32_t hi) {
    Shift += a;
    Low = Clamp(Low + a, lo, hi);
    High = Clamp(High + a, lo, hi);
  }
  std::int32_t operator()(std::int32_t x) const {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(x + Shift, Low, High));
  }
};

constexpr std::int32_t kLowSample = -32768;
constexpr std::int32_t kHighSample = 32767;

// Per step index and code: the step index of the next code and the signed difference, so that
// the predictor pass links one code to the next by a single lookup.
constexpr std::size_t kCodes = 16;
constexpr auto kNextIndex = [] {
  std::array<std::uint8_t, (kMaxStepIndex + 1) * kCodes> t{};
  for (std::size_t i = 0; i <= kMaxStepIndex; ++i) {
    for (std::size_t c = 0; c < kCodes; ++c) {
      t[i * kCodes + c] =
          static_cast<std::uint8_t>(ClampStepIndex(static_cast<std::int32_t>(i) + kIndexTable[c]));
    }
  }
  return t;
}();
constexpr auto kSignedDifference = [] {
  std::array<std::int32_t, (kMaxStepIndex + 1) * kCodes> t{};
  for (std::size_t i = 0; i <= kMaxStepIndex; ++i) {
    for (std::size_t c = 0; c < kCodes; ++c) {
      t[i * kCodes + c] = AdpcmSignedDifference(static_cast<std::int32_t>(c), kStepTable[i]);
    }
  }
  return t;
}();

// Per step index and code byte: the step index after both codes of a mono byte, so that the
// index pass links one byte to the next by a single lookup and no clamp.
constexpr auto kNextIndexByByte = [] {
  std::array<std::uint8_t, (kMaxStepIndex + 1) * 256> t{};
  for (std::size_t i = 0; i <= kMaxStepIndex; ++i) {
    for (std::size_t b = 0; b < 256; ++b) {
      t[i * 256 + b] =
          kNextIndex[std::size_t{kNextIndex[i * kCodes + (b >> 4)]} * kCodes + (b & 0x0F)];
    }
  }
  return t;
}();

constexpr unsigned kMaxPieces = 128;

struct PieceMaps {
  std::array<ClampAdd, 2> Index{};
  std::array<ClampAdd, 2> Predictor{};
};

// One split run: the state after the first code byte, the bytes after it, the maps each piece
// finds, and the pieces each pass still has to hand out. `Asked` pieces, or one per participant
// when it is 0; every participant works the count out alike.
struct SplitRun {
  std::span<const std::uint8_t> Source;
  std::span<std::int16_t> Destination;
  AdpcmState Start;       // after the first byte
  std::size_t Bytes = 0;  // whole code bytes after the first one
  bool OddCode = false;   // a last code in the high half of one more byte
  bool Stereo = false;
  unsigned Asked = 0;
  std::array<PieceMaps, kMaxPieces> Maps;
  std::array<std::atomic<unsigned>, 3> Claimed{};
  AdpcmState End;
  MeetingPoint Meet;

  struct Cut {
    std::size_t First;  // the piece's first byte
    std::size_t Bytes;  // its whole bytes
  };
  Cut PieceAt(unsigned piece, unsigned pieces) const {
    const std::size_t first = 1 + Bytes * piece / pieces;
    return {first, 1 + Bytes * (piece + 1) / pieces - first};
  }

  // The state a piece starts from, its predictors included when `predictors` is set.
  AdpcmState StartOf(unsigned piece, bool predictors) const {
    AdpcmState s = Start;
    for (unsigned q = 0; q < piece; ++q) {
      for (std::size_t ch = 0; ch < (Stereo ? 2u : 1u); ++ch) {
        AdpcmChannelState& c = s.Channels[ch];
        c.StepIndex = Maps[q].Index[ch](c.StepIndex);
        if (predictors) c.Predictor = Maps[q].Predictor[ch](c.Predictor);
      }
    }
    return s;
  }

  // The passes walk kGroup pieces side by side in one loop: each piece's chain is one dependent
  // step after another, and the core has room for several such chains at once. The maps are
  // kept in locals and stored once, since the pieces' maps share cache lines and the code bytes
  // could alias them. A group short of pieces repeats its first one in the spare lanes.
  template <unsigned G, unsigned C>
  void ComposeIndexGroup(unsigned first, unsigned count, unsigned pieces) {
    std::array<const std::uint8_t*, G> bytes{};
    std::array<std::size_t, G> length{};
    std::array<std::array<std::int32_t, C>, G> low{}, high{};
    for (unsigned g = 0; g < G; ++g) {
      const Cut cut = PieceAt(first + (g < count ? g : 0), pieces);
      bytes[g] = Source.data() + cut.First;
      length[g] = cut.Bytes;
      for (unsigned ch = 0; ch < C; ++ch) high[g][ch] = kMaxStepIndex;
    }
    // The ends of the map are step indexes themselves, so they move by the index tables.
    const auto byte = [&](unsigned g, std::uint8_t b) {
      if constexpr (C == 1) {
        low[g][0] = kNextIndexByByte[static_cast<std::size_t>(low[g][0]) * 256 + b];
        high[g][0] = kNextIndexByByte[static_cast<std::size_t>(high[g][0]) * 256 + b];
      } else {
        low[g][0] = kNextIndex[static_cast<std::size_t>(low[g][0]) * kCodes + (b >> 4)];
        high[g][0] = kNextIndex[static_cast<std::size_t>(high[g][0]) * kCodes + (b >> 4)];
        low[g][1] = kNextIndex[static_cast<std::size_t>(low[g][1]) * kCodes + (b & 0x0F)];
        high[g][1] = kNextIndex[static_cast<std::size_t>(high[g][1]) * kCodes + (b & 0x0F)];
      }
    };
    const std::size_t common = *std::min_element(length.begin(), length.end());
    for (std::size_t i = 0; i < common; ++i) {
      for (unsigned g = 0; g < G; ++g) byte(g, bytes[g][i]);
    }
    for (unsigned g = 0; g < count; ++g) {
      for (std::size_t i = common; i < length[g]; ++i) byte(g, bytes[g][i]);
      // The shift is the plain sum of the adjustments, off the chain.
      std::array<std::int64_t, C> shift{};
      for (std::size_t i = 0; i < length[g]; ++i) {
        shift[0] += kIndexTable[bytes[g][i] >> 4];
        shift[C - 1] += kIndexTable[bytes[g][i] & 0x0F];
      }
      for (unsigned ch = 0; ch < C; ++ch) {
        Maps[first + g].Index[ch] = {shift[ch], low[g][ch], high[g][ch]};
      }
    }
  }

  template <unsigned G, unsigned C>
  void ComposePredictorGroup(unsigned first, unsigned count, unsigned pieces) {
    std::array<const std::uint8_t*, G> bytes{};
    std::array<std::size_t, G> length{};
    std::array<std::array<ClampAdd, C>, G> maps{};
    std::array<std::array<std::size_t, C>, G> row{};
    for (unsigned g = 0; g < G; ++g) {
      const unsigned piece = first + (g < count ? g : 0);
      const Cut cut = PieceAt(piece, pieces);
      bytes[g] = Source.data() + cut.First;
      length[g] = cut.Bytes;
      const AdpcmState start = StartOf(piece, false);
      for (unsigned ch = 0; ch < C; ++ch) {
        maps[g][ch] = {0, kLowSample, kHighSample};
        row[g][ch] = static_cast<std::size_t>(start.Channels[ch].StepIndex) * kCodes;
      }
    }
    const auto code = [](ClampAdd& map, std::size_t& at, std::size_t value) {
      const std::size_t cell = at + value;
      map.Then(kSignedDifference[cell], kLowSample, kHighSample);
      at = std::size_t{kNextIndex[cell]} * kCodes;
    };
    const auto byte = [&](unsigned g, std::uint8_t b) {
      code(maps[g][0], row[g][0], b >> 4);
      code(maps[g][C - 1], row[g][C - 1], b & 0x0F);
    };
    const std::size_t common = *std::min_element(length.begin(), length.end());
    for (std::size_t i = 0; i < common; ++i) {
      for (unsigned g = 0; g < G; ++g) byte(g, bytes[g][i]);
    }
    for (unsigned g = 0; g < count; ++g) {
      for (std::size_t i = common; i < length[g]; ++i) byte(g, bytes[g][i]);
      for (unsigned ch = 0; ch < C; ++ch) Maps[first + g].Predictor[ch] = maps[g][ch];
    }
  }

  static constexpr unsigned kGroup = 4;

  void ComposeIndexes(unsigned group, unsigned pieces) {
    const unsigned first = group * kGroup;
    const unsigned count = std::min(kGroup, pieces - 1 - first);
    if (Stereo) {
      ComposeIndexGroup<kGroup, 2>(first, count, pieces);
    } else {
      ComposeIndexGroup<kGroup, 1>(first, count, pieces);
    }
  }

  void ComposePredictors(unsigned group, unsigned pieces) {
    const unsigned first = group * kGroup;
    const unsigned count = std::min(kGroup, pieces - 1 - first);
    if (Stereo) {
      ComposePredictorGroup<kGroup / 2, 2>(first, std::min(count, kGroup / 2), pieces);
      if (count > kGroup / 2) {
        ComposePredictorGroup<kGroup / 2, 2>(first + kGroup / 2, count - kGroup / 2, pieces);
      }
    } else {
      ComposePredictorGroup<kGroup / 2, 1>(first, std::min(count, kGroup / 2), pieces);
      if (count > kGroup / 2) {
        ComposePredictorGroup<kGroup / 2, 1>(first + kGroup / 2, count - kGroup / 2, pieces);
      }
    }
  }

  void DecodePiece(unsigned piece, unsigned pieces) {
    AdpcmState s = StartOf(piece, true);
    const Cut cut = PieceAt(piece, pieces);
    const bool last = piece + 1 == pieces;
    const std::size_t extra = last && OddCode ? 1 : 0;
    const std::size_t codes = cut.Bytes * 2 + extra;
    DecodeAdpcm(Source.subspan(cut.First, cut.Bytes + extra),
                Destination.subspan(cut.First * 2, codes), static_cast<std::int32_t>(codes), &s,
                Stereo);
    if (last) End = s;
  }

  // Hands out the pieces below `end` of one pass until none is left.
  template <typename Work>
  void Pass(std::size_t pass, unsigned end, Work work) {
    for (;;) {
      const unsigned piece = Claimed[pass].fetch_add(1, std::memory_order_relaxed);
      if (piece >= end) return;
      work(piece);
    }
  }

  // What each participant does. The pieces before the last need maps, since the next piece
  // starts where one ends; the last piece's end is the run's end. Two groups a participant, so
  // that one held up by the system leaves some of its share to the others.
  void Work(unsigned workers) {
    const unsigned pieces = Asked ? Asked : std::min(workers * kGroup * 2, kMaxPieces);
    const unsigned groups = (pieces - 1 + kGroup - 1) / kGroup;
    Pass(0, groups, [&](unsigned g) { ComposeIndexes(g, pieces); });
    Meet.Arrive(workers);
    Pass(1, groups, [&](unsigned g) { ComposePredictors(g, pieces); });
    Meet.Arrive(workers);
    Pass(2, pieces, [&](unsigned p) { DecodePiece(p, pieces); });
  }
};

// Decodes the first byte serially, after which every state the run uses is in range (a step
// index given outside 0..88, a predictor given wide), then the rest in pieces on the pool; when
// the pool cannot give `minimum` threads, the rest serially.
void Split(std::span<const std::uint8_t> source, std::span<std::int16_t> destination, std::size_t n,
           AdpcmState& state, bool stereo, unsigned pieces, unsigned threads, unsigned minimum) {
  SplitRun run;
  run.Source = source;
  run.Destination = destination;
  run.Stereo = stereo;
  run.Asked = pieces;
  run.Start = state;
  DecodeAdpcm(source.first(1), destination.first(2), 2, &run.Start, stereo);
  run.Bytes = (n - 2) / 2;
  run.OddCode = (n - 2) % 2 != 0;
  const bool split =
      CorePool::Instance().Run(std::min(threads, kMaxPieces), minimum,
                               [&run](unsigned, unsigned workers) { run.Work(workers); });
  if (split) {
    state = run.End;
  } else {
    state = run.Start;
    DecodeAdpcm(source.subspan(1), destination.subspan(2), static_cast<std::int32_t>(n - 2), &state,
                stereo);
  }
}

}  // namespace

void DecodeAdpcmOnCores(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                        std::int32_t count, AdpcmState* state, bool stereo,
                        unsigned threads) noexcept {
  const std::size_t n = detail::UsableCount(source, destination, count);
  const std::size_t fit = n / static_cast<std::size_t>(kMinCodesPerThread);
  const auto wanted = static_cast<unsigned>(std::min<std::size_t>(threads, fit));
  const unsigned minimum = stereo ? kMinSplitThreadsStereo : kMinSplitThreads;
  if (wanted < minimum) {
    DecodeAdpcm(source, destination, count, state, stereo);
    return;
  }
  AdpcmState local{};
  Split(source, destination, n, state ? *state : local, stereo, 0, wanted, minimum);
}

namespace detail {

void DecodeAdpcmInPieces(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                         std::int32_t count, AdpcmState* state, bool stereo, unsigned pieces,
                         unsigned threads) noexcept {
  const std::size_t n = UsableCount(source, destination, count);
  pieces = std::clamp(pieces, 1u, kMaxPieces);
  if (n <= 2) {
    DecodeAdpcm(source, destination, count, state, stereo);
    return;
  }
  AdpcmState local{};
  Split(source, destination, n, state ? *state : local, stereo, pieces, std::max(threads, 1u), 1);
}

}  // namespace detail

}  // namespace sb0::audio
