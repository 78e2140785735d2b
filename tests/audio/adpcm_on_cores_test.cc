// The split decoder against the serial one: tabled runs that drive each part of the state to its
// limits, a seeded sweep over lengths, cuts and threads, the threshold, and the shared pool.
//
// Each faulty variant below was planted once in adpcm_on_cores.cc and failed the rows named
// (and the sweep):
// - the ends of a predictor map moved without their clamp: "rails", "stereo, channel 1 at its
//   limits", the wide predictor and odd count rows;
// - the shift of a mono index map summing the high codes only: "floor", "index above 88, pieces
//   of a few bytes";
// - the pieces started from the given state instead of decoding the first byte serially:
//   "index above 88, pieces of a few bytes", "index below 0 and above 88, stereo",
//   "wide predictor, pieces of a few bytes";
// - the low half of a stereo byte composed into channel 0: every stereo row;
// - the odd last code left to no piece: "odd count" rows, "three codes", "index above 88 in the
//   given state", the wide predictor rows;
// - a piece's start folded from the maps up to and including its own: every row;
// - the bytes of a piece longer than the others in its group left out of its index map: most
//   rows, since cuts of uneven length come with most piece counts.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <thread>
#include <vector>

#include "audio/adpcm.h"
#include "audio/adpcm_on_cores.h"
#include "audio/core_pool.h"
#include "fixtures/adpcm_reference.h"

namespace sb0::audio {
namespace {

AdpcmState State(std::int32_t p0, std::int32_t i0, std::int32_t p1 = 0, std::int32_t i1 = 0) {
  AdpcmState s;
  s.Channels[0] = {p0, i0};
  s.Channels[1] = {p1, i1};
  return s;
}

struct Result {
  std::vector<std::int16_t> Samples;
  AdpcmState End;
};

constexpr std::int16_t kUntouched = 0x5A5A;

// Decodes `codes` with `decode` into a destination one sample longer than `count`, so a write
// past the count shows.
template <typename Body>
Result Decode(const std::vector<std::uint8_t>& codes, std::int32_t count, AdpcmState start,
              Body decode) {
  Result r{std::vector<std::int16_t>(static_cast<std::size_t>(count) + 1, kUntouched), start};
  decode(std::span<const std::uint8_t>(codes), std::span<std::int16_t>(r.Samples), count, &r.End);
  return r;
}

Result Serial(const std::vector<std::uint8_t>& codes, std::int32_t count, AdpcmState start,
              bool stereo) {
  return Decode(codes, count, start, [&](auto in, auto out, std::int32_t n, AdpcmState* s) {
    DecodeAdpcm(in, out, n, s, stereo);
  });
}

Result Pieces(const std::vector<std::uint8_t>& codes, std::int32_t count, AdpcmState start,
              bool stereo, unsigned pieces, unsigned threads) {
  return Decode(codes, count, start, [&](auto in, auto out, std::int32_t n, AdpcmState* s) {
    detail::DecodeAdpcmInPieces(in, out, n, s, stereo, pieces, threads);
  });
}

void ExpectSame(const Result& got, const Result& want) {
  ASSERT_EQ(got.Samples.size(), want.Samples.size());
  for (std::size_t i = 0; i < want.Samples.size(); ++i) {
    ASSERT_EQ(got.Samples[i], want.Samples[i]) << "sample " << i;
  }
  for (std::size_t ch = 0; ch < 2; ++ch) {
    EXPECT_EQ(got.End.Channels[ch].Predictor, want.End.Channels[ch].Predictor) << "channel " << ch;
    EXPECT_EQ(got.End.Channels[ch].StepIndex, want.End.Channels[ch].StepIndex) << "channel " << ch;
  }
}

std::vector<std::uint8_t> RandomCodes(std::mt19937& rng, std::size_t bytes) {
  std::vector<std::uint8_t> v(bytes);
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto& b : v) b = static_cast<std::uint8_t>(byte(rng));
  return v;
}

// Long stretches of one byte, so that both state parts sit at their limits across piece cuts:
// 0x77 drives the predictor to 32767 and the index to 88, 0xFF to -32768, 0x00/0x88 walk the
// index down to 0 while the predictor creeps.
std::vector<std::uint8_t> Stretches(std::size_t bytes) {
  const std::uint8_t pattern[] = {0x77, 0x00, 0xFF, 0x88, 0x70, 0x0F, 0x33, 0xCC};
  std::vector<std::uint8_t> v(bytes);
  for (std::size_t i = 0; i < bytes; ++i) v[i] = pattern[(i / 97) % std::size(pattern)];
  return v;
}

// 40 bytes of codes 1 and 2 (index -1 each) hold the index at 0; 24 bytes of codes 4 and 8
// (+2, -1) lift it again, so the floor's clamp decides where the lift starts.
std::vector<std::uint8_t> Floor() {
  std::vector<std::uint8_t> v(900);
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = i % 64 < 40 ? 0x12 : 0x48;
  return v;
}

const std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
const std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

struct Case {
  const char* what;
  std::vector<std::uint8_t> codes;
  std::int32_t count;
  bool stereo;
  AdpcmState start;
};

std::vector<Case> Cases() {
  std::mt19937 rng(24);
  const auto random = RandomCodes(rng, 5001);
  // 0x7F adds to channel 0 and subtracts from channel 1: a predictor at either 32-bit limit
  // wraps on its first code.
  auto wrapping = random;
  wrapping[0] = 0x7F;
  return {
      {"rails: stretches that hold the predictor at both limits", Stretches(4000), 8000, false,
       State(0, 0)},
      {"rails, stereo", Stretches(4000), 8000, true, State(100, 10, -100, 50)},
      {"floor: the index walked down to 0, held there, then up", Floor(), 1800, false,
       State(30000, 88)},
      {"index above 88 in the given state", random, 10001, false, State(5, 200)},
      {"index above 88, pieces of a few bytes", random, 41, false, State(5, 200)},
      {"index below 0 and above 88, stereo", random, 40, true, State(5, -7, -9, 300)},
      {"wide predictor: beyond 16 bits, both signs, the first sum wrapping", wrapping, 9999, true,
       State(kMax32, 40, kMin32, 3)},
      {"wide predictor, pieces of a few bytes", wrapping, 41, true, State(kMax32, 40, kMin32, 3)},
      {"wide predictor, mono", random, 9000, false, State(-1000000, 60)},
      {"odd count, mono", random, 10001, false, State(-3, 7)},
      {"odd count, stereo: the last byte's low code stays undecoded", random, 9001, true,
       State(1, 1, 2, 2)},
      {"three codes: one byte after the first", random, 3, false, State(0, 0)},
      {"stereo, channel 1 at its limits while channel 0 moves", Stretches(3000), 6000, true,
       State(-32768, 0, 32767, 88)},
  };
}

TEST(AdpcmOnCoresTest, PiecesGiveTheSerialResultForEveryCutAndThreadCount) {
  for (const Case& c : Cases()) {
    SCOPED_TRACE(c.what);
    const Result want = Serial(c.codes, c.count, c.start, c.stereo);
    for (const unsigned pieces : {1u, 2u, 3u, 4u, 7u, 8u, 64u}) {
      for (const unsigned threads : {1u, 2u, 3u, 4u, 8u}) {
        SCOPED_TRACE(::testing::Message() << pieces << " pieces on " << threads << " threads");
        ExpectSame(Pieces(c.codes, c.count, c.start, c.stereo, pieces, threads), want);
      }
    }
  }
}

// The serial decoder is the product; the plain decoder of the fixtures keeps the rows honest
// should both share a fault.
TEST(AdpcmOnCoresTest, PiecesAgreeWithThePlainDecoder) {
  const std::vector<Case> cases = Cases();
  for (const Case& c : {cases[0], cases[3], cases[6], cases[9]}) {
    SCOPED_TRACE(c.what);
    const Result want = Decode(c.codes, c.count, c.start, [&](auto in, auto out, auto n, auto* s) {
      testing::DecodeAdpcmReference(in, out, n, s, c.stereo);
    });
    ExpectSame(Pieces(c.codes, c.count, c.start, c.stereo, 5, 4), want);
  }
}

TEST(AdpcmOnCoresTest, SeededSweepOverLengthsStatesAndCuts) {
  std::mt19937 rng(2026);
  std::uniform_int_distribution<int> predictor(-40000, 40000);
  std::uniform_int_distribution<int> index(-3, 95);
  std::uniform_int_distribution<unsigned> pieces(1, 20);
  std::uniform_int_distribution<unsigned> threads(1, 8);
  std::uniform_int_distribution<int> length(0, 3000);
  for (int round = 0; round < 400; ++round) {
    const auto count = length(rng);
    const bool stereo = round % 2 == 1;
    // Every fourth run comes from stretches that hit the limits; the rest is noise.
    const auto codes = round % 4 < 2 ? RandomCodes(rng, static_cast<std::size_t>(count + 1) / 2)
                                     : Stretches(static_cast<std::size_t>(count + 1) / 2);
    const AdpcmState start = State(predictor(rng), index(rng), predictor(rng), index(rng));
    const unsigned p = pieces(rng);
    const unsigned t = threads(rng);
    SCOPED_TRACE(::testing::Message() << "round " << round << ": " << count << " codes, " << p
                                      << " pieces, " << t << " threads");
    ExpectSame(Pieces(codes, count, start, stereo, p, t), Serial(codes, count, start, stereo));
  }
}

TEST(AdpcmOnCoresTest, WithoutStateBothChannelsStartAtZero) {
  std::mt19937 rng(7);
  const auto codes = RandomCodes(rng, 1000);
  std::vector<std::int16_t> want(2000), got(2000);
  DecodeAdpcm(codes, want, 2000, nullptr, true);
  detail::DecodeAdpcmInPieces(codes, got, 2000, nullptr, true, 6, 3);
  EXPECT_EQ(got, want);
}

TEST(AdpcmOnCoresTest, CountIsCutToTheSpans) {
  std::mt19937 rng(8);
  const auto codes = RandomCodes(rng, 500);  // 1000 codes held, 4000 asked for
  const Result want = Serial(codes, 4000, State(0, 0), false);
  ExpectSame(Pieces(codes, 4000, State(0, 0), false, 4, 4), want);
  EXPECT_EQ(want.Samples[1000], kUntouched);
}

// Above the threshold the public decoder splits, below it decodes serially; both give the
// serial result at any thread count, mono and stereo, around each threshold.
TEST(AdpcmOnCoresTest, LongRunsOnAnyThreadCount) {
  std::mt19937 rng(99);
  const std::int32_t mono = kMinCodesPerThread * static_cast<std::int32_t>(kMinSplitThreads);
  const std::int32_t stereo =
      kMinCodesPerThread * static_cast<std::int32_t>(kMinSplitThreadsStereo);
  for (const std::int32_t count :
       {mono - 1, mono, mono + 1, stereo - 1, stereo + 3, (1 << 21) + 1}) {
    const auto codes = count > (1 << 20)
                           ? Stretches(static_cast<std::size_t>(count + 1) / 2)
                           : RandomCodes(rng, static_cast<std::size_t>(count + 1) / 2);
    for (const bool isStereo : {false, true}) {
      const Result want = Serial(codes, count, State(123, 45, -6, 7), isStereo);
      for (const unsigned threads : {1u, 2u, 4u, 8u, 16u, 1000u}) {
        SCOPED_TRACE(::testing::Message()
                     << count << " codes, stereo " << isStereo << ", " << threads << " threads");
        ExpectSame(Decode(codes, count, State(123, 45, -6, 7),
                          [&](auto in, auto out, std::int32_t n, AdpcmState* s) {
                            DecodeAdpcmOnCores(in, out, n, s, isStereo, threads);
                          }),
                   want);
      }
    }
  }
}

// Callers that share the pool get helpers only while some are idle, and each still gets the
// serial result.
TEST(AdpcmOnCoresTest, ConcurrentCallersShareThePool) {
  std::mt19937 rng(5);
  const auto codes = RandomCodes(rng, 1 << 19);
  const std::int32_t count = 1 << 20;
  const Result want = Serial(codes, count, State(0, 0), false);
  std::vector<Result> got(6);
  std::vector<std::thread> callers;
  for (std::size_t i = 0; i < got.size(); ++i) {
    callers.emplace_back([&, i] {
      for (int round = 0; round < 3; ++round) {
        got[i] = Decode(codes, count, State(0, 0), [&](auto in, auto out, auto n, auto* s) {
          DecodeAdpcmOnCores(in, out, n, s, false, 8);
        });
      }
    });
  }
  for (auto& t : callers) t.join();
  for (const Result& r : got) ExpectSame(r, want);
}

TEST(CorePoolTest, RunsEachWorkerOnceAndRefusesWhenTooFewAreIdle) {
  CorePool& pool = CorePool::Instance();
  std::vector<int> seen(8, 0);
  unsigned workers = 0;
  ASSERT_TRUE(pool.Run(8, 1, [&](unsigned w, unsigned n) {
    seen[w] += 1;  // each worker writes its own slot
    if (w == 0) workers = n;
  }));
  ASSERT_GE(workers, 1u);
  EXPECT_LE(workers, std::min(8u, pool.Capacity() + 1));
  for (unsigned w = 0; w < 8; ++w) EXPECT_EQ(seen[w], w < workers ? 1 : 0) << "worker " << w;

  bool ran = false;
  EXPECT_FALSE(
      pool.Run(pool.Capacity() + 2, pool.Capacity() + 2, [&](unsigned, unsigned) { ran = true; }));
  EXPECT_FALSE(ran);
}

}  // namespace
}  // namespace sb0::audio
