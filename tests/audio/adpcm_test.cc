// The ADPCM decoder: the published IMA tables and every body's use of them, worked cases against
// every body, long runs that the AVX2 body decodes in pieces, the SIMD bodies against the
// portable one and the fixtures' reference, chunked decoding, and the encoder round trip.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "audio/adpcm.h"
#include "audio/adpcm_kernels.h"
#include "audio/adpcm_tables.h"
#include "fixtures/adpcm_encoder.h"
#include "fixtures/adpcm_reference.h"

namespace sb0::audio {

// Found by argument lookup, so outside the unnamed namespace.
bool operator==(const AdpcmChannelState& a, const AdpcmChannelState& b) {
  return a.Predictor == b.Predictor && a.StepIndex == b.StepIndex;
}
bool operator==(const AdpcmState& a, const AdpcmState& b) { return a.Channels == b.Channels; }

// GoogleTest finds this by argument lookup, so a failed comparison prints predictor/index per
// channel, such as {13/8, -13/8}, instead of raw bytes.
void PrintTo(const AdpcmState& s, std::ostream* os) {
  *os << "{" << s.Channels[0].Predictor << "/" << s.Channels[0].StepIndex << ", "
      << s.Channels[1].Predictor << "/" << s.Channels[1].StepIndex << "}";
}

namespace {

using DecodeFn = void (*)(std::span<const std::uint8_t>, std::span<std::int16_t>, std::int32_t,
                          AdpcmState*, bool) noexcept;

struct Decoder {
  const char* name;
  DecodeFn decode;
};

// The AVX2 body only where the processor runs it; the shipped decoder is then that body.
const std::vector<Decoder> kDecoders = [] {
  std::vector<Decoder> d{{"portable", &detail::DecodeAdpcmPortable},
                         {"sse2", &detail::DecodeAdpcmSse2},
                         {"shipped", &DecodeAdpcm}};
  if (detail::HaveAvx2()) d.push_back({"avx2", &detail::DecodeAdpcmAvx2});
  return d;
}();

AdpcmState State(std::int32_t p0, std::int32_t i0, std::int32_t p1 = 0, std::int32_t i1 = 0) {
  AdpcmState s;
  s.Channels[0] = {p0, i0};
  s.Channels[1] = {p1, i1};
  return s;
}

// Fills output buffers before a decode, so that a place the decoder must not write can be checked
// afterwards. No expected sample in kCases has this value.
constexpr std::int16_t kUntouched = 0x5A5A;

struct DecodeCase {
  const char* what;
  std::vector<std::uint8_t> in;
  // Samples over both channels together, not frames: a stereo count of 3 gives two samples to
  // channel 0 and one to channel 1.
  std::int32_t count;
  bool stereo;
  std::optional<AdpcmState> start;  // none: decode without a state
  // Places after these must keep kUntouched, so an empty list means that nothing may be written.
  std::vector<std::int16_t> want;
  // Set only along with `start`, since the test asserts that there is a state to compare.
  std::optional<AdpcmState> end;
};

const std::int32_t kMin32 = std::numeric_limits<std::int32_t>::min();
const std::int32_t kMax32 = std::numeric_limits<std::int32_t>::max();

// The high half of a byte is decoded first, and in stereo it belongs to channel 0. A code's
// difference is (2 * low three bits + 1) * step / 8, and the index moves only afterwards. Bytes
// 0x12 0x34 from step 7 thus give 21/8 = 2, 35/8 = 4, 49/8 = 6 and 63/8 = 7, which add up to 2, 6,
// 12, 19; codes 1 to 3 hold the index at 0 and code 4 raises it to 2. At index 88, code 7 gives 15
// * 32767 / 8 = 61438.
const DecodeCase kCases[] = {
    {"0x7F mono without state: +13 at step 7, then -30 at step 16",
     {0x7F},
     2,
     false,
     std::nullopt,
     {13, -17},
     std::nullopt},
    {"0x7F stereo: each channel gets one code at step 7",
     {0x7F},
     2,
     true,
     State(0, 0),
     {13, -13},
     State(13, 8, -13, 8)},
    {"product then divide: 2 6 12 19 (shift-and-add gives 1 4 8 15)",
     {0x12, 0x34},
     4,
     false,
     State(0, 0),
     {2, 6, 12, 19},
     State(19, 2)},
    {"zero bytes at step index 0 stay silent",
     {0x00, 0x00},
     4,
     false,
     State(0, 0),
     {0, 0, 0, 0},
     State(0, 0)},
    {"zero bytes at step index 3: 1 2 3 3 3 3 as the index falls to 0",
     {0x00, 0x00, 0x00},
     6,
     false,
     State(0, 3),
     {1, 2, 3, 3, 3, 3},
     State(3, 0)},
    {"clamps at 32767 and stays at index 88",
     {0x77, 0x77},
     4,
     false,
     State(32000, 88),
     {32767, 32767, 32767, 32767},
     State(32767, 88)},
    {"clamps at -32768", {0xFF}, 2, false, State(-32000, 88), {-32768, -32768}, State(-32768, 88)},
    {"index 88 mono, both signs: the whole 61438 swing",
     {0x7F, 0xF7},
     4,
     false,
     State(-32768, 88),
     {28670, -32768, -32768, 28670},
     State(28670, 88)},
    {"index 88 stereo, both signs: 61438 up on channel 0, down on channel 1",
     {0x7F, 0x7F},
     4,
     true,
     State(-32768, 88, 32767, 88),
     {28670, -28671, 32767, -32768},
     State(32767, 88, -32768, 88)},
    {"count 0 reads and writes nothing",
     {0x7F},
     0,
     false,
     State(5, 6, 7, 8),
     {},
     State(5, 6, 7, 8)},
    {"negative count reads and writes nothing",
     {0x7F},
     -3,
     true,
     State(5, 6, 7, 8),
     {},
     State(5, 6, 7, 8)},
    {"stereo odd count: the last low code is not decoded",
     {0x01, 0x23},
     3,
     true,
     State(0, 0),
     {0, 2, 4},
     State(4, 0, 2, 0)},
    {"stereo count 1 leaves channel 1 as given, index included",
     {0x70},
     1,
     true,
     State(0, 0, 1234, 200),
     {13},
     State(13, 8, 1234, 200)},
    {"mono leaves channel 1 as given, index included",
     {0x12, 0x34},
     4,
     false,
     State(0, 0, -777, -9),
     {2, 6, 12, 19},
     State(19, 2, -777, -9)},
    {"mono odd count decodes the high half of the last byte",
     {0x12, 0x3F},
     3,
     false,
     State(0, 0),
     {2, 6, 12},
     State(12, 0)},
    {"step index above 88 is used as 88",
     {0x70},
     1,
     false,
     State(-32768, 200),
     {28670},
     State(28670, 88)},
    {"negative step index is used as 0", {0x70}, 1, false, State(0, -5), {13}, State(13, 8)},
    {"a predictor wider than 16 bits is used whole",
     {0xF8},
     2,
     false,
     State(40000, 0),
     {32767, 32765},
     State(32765, 7)},
    {"a predictor at the 32-bit limits wraps before the clamp",
     {0x19},
     2,
     true,
     State(kMax32, 0, kMin32, 0),
     {-32768, 32767},
     State(-32768, 0, 32767, 0)},
};

// The published IMA ADPCM tables, written out here so that a changed value in the product's own
// tables shows.
constexpr std::array<std::int32_t, 89> kPublishedSteps{
    7,     8,     9,     10,    11,    12,    13,    14,    16,    17,    19,   21,    23,
    25,    28,    31,    34,    37,    41,    45,    50,    55,    60,    66,   73,    80,
    88,    97,    107,   118,   130,   143,   157,   173,   190,   209,   230,  253,   279,
    307,   337,   371,   408,   449,   494,   544,   598,   658,   724,   796,  876,   963,
    1060,  1166,  1282,  1411,  1552,  1707,  1878,  2066,  2272,  2499,  2749, 3024,  3327,
    3660,  4026,  4428,  4871,  5358,  5894,  6484,  7132,  7845,  8630,  9493, 10442, 11487,
    12635, 13899, 15289, 16818, 18500, 20350, 22385, 24623, 27086, 29794, 32767};
// Bit 3 of a code is only the sign, so the second half repeats the first: magnitudes 0 to 3 lower
// the index by 1, magnitudes 4 to 7 raise it by 2 to 8.
constexpr std::array<std::int32_t, 16> kPublishedIndexChanges{-1, -1, -1, -1, 2, 4, 6, 8,
                                                              -1, -1, -1, -1, 2, 4, 6, 8};

// One code, worked out from the published tables: the product-then-divide difference, its sign
// from bit 3, the sum clamped to 16 bits, the next index clamped to the table.
AdpcmChannelState PublishedStep(AdpcmChannelState from, std::int32_t code) {
  // The index must already lie within 0 to 88, as nothing clamps it before this lookup.
  const std::int32_t step = kPublishedSteps[static_cast<std::size_t>(from.StepIndex)];
  // Multiplying first keeps what dividing the step first would lose: code 1 at step 7 gives 21/8 =
  // 2, not 0. The largest product, 15 * 32767 = 491505, fits in 32 bits.
  const std::int32_t magnitude = ((code & 7) * 2 + 1) * step / 8;
  const std::int32_t sample =
      std::clamp(from.Predictor + ((code & 8) ? -magnitude : magnitude), -32768, 32767);
  return {
      sample,
      std::clamp(from.StepIndex + kPublishedIndexChanges[static_cast<std::size_t>(code)], 0, 88)};
}

// Every step index with every code, on each body's paths: a lone code (the odd tail), a byte of
// two codes in mono (the byte tables) and a byte of one code per channel in stereo.
TEST(AdpcmTables, AreThePublishedOnesAndEveryBodyDecodesWithThem) {
  EXPECT_EQ(kStepTable, kPublishedSteps);
  EXPECT_EQ(kIndexTable, kPublishedIndexChanges);
  for (const Decoder& d : kDecoders) {
    for (std::int32_t index = 0; index <= 88; ++index) {
      for (std::int32_t code = 0; code < 16; ++code) {
        SCOPED_TRACE(std::string(d.name) + ": step index " + std::to_string(index) + ", code " +
                     std::to_string(code));
        // From predictor 0 the first sample is the bare difference. The second step goes on from
        // the first one's predictor and index, as the low half of a mono byte must.
        const AdpcmChannelState first = PublishedStep({0, index}, code);
        const AdpcmChannelState second = PublishedStep(first, code);
        const auto p1 = static_cast<std::int16_t>(first.Predictor);
        const auto p2 = static_cast<std::int16_t>(second.Predictor);
        // Both halves carry the same code, 0x77 for code 7, so both stereo channels must give p1.
        // The order of the halves is therefore left to kCases.
        const std::uint8_t byte = static_cast<std::uint8_t>(code << 4 | code);

        std::array<std::int16_t, 2> out{kUntouched, kUntouched};
        AdpcmState state = State(0, index);
        // With a count of 1 the low half must be ignored: out[1] stays as it was and the state
        // stops after one code.
        d.decode(std::span(&byte, 1), out, 1, &state, false);
        ASSERT_EQ(out, (std::array<std::int16_t, 2>{p1, kUntouched})) << "one code";
        ASSERT_EQ(state, State(first.Predictor, first.StepIndex)) << "one code";

        // Decoding moves the state on, so it is set again before each call.
        state = State(0, index);
        d.decode(std::span(&byte, 1), out, 2, &state, false);
        ASSERT_EQ(out, (std::array<std::int16_t, 2>{p1, p2})) << "mono byte";
        ASSERT_EQ(state, State(second.Predictor, second.StepIndex)) << "mono byte";

        state = State(0, index, 0, index);
        d.decode(std::span(&byte, 1), out, 2, &state, true);
        ASSERT_EQ(out, (std::array<std::int16_t, 2>{p1, p1})) << "stereo byte";
        ASSERT_EQ(state, State(first.Predictor, first.StepIndex, first.Predictor, first.StepIndex))
            << "stereo byte";
      }
    }
  }
}

TEST(AdpcmDecode, WorkedCasesOnEveryBody) {
  for (const Decoder& d : kDecoders) {
    for (const DecodeCase& c : kCases) {
      SCOPED_TRACE(std::string(d.name) + ": " + c.what);
      // At least two places lie beyond the expected samples. The decoder gets the whole buffer as
      // its span, so the span does not stop it from writing there.
      std::vector<std::int16_t> out(std::max<std::size_t>(c.want.size(), 1) + 2, kUntouched);
      std::optional<AdpcmState> state = c.start;
      d.decode(c.in, out, c.count, state ? &*state : nullptr, c.stereo);
      std::vector<std::int16_t> want = c.want;
      // Padding with the marker lets one comparison check both the decoded samples and the places
      // that must stay untouched.
      want.resize(out.size(), kUntouched);
      EXPECT_EQ(out, want);
      if (c.end) {
        ASSERT_TRUE(state.has_value());
        EXPECT_EQ(*state, *c.end);
      }
    }
  }
}

TEST(AdpcmDecode, NeverGoesOutsideTheSpans) {
  for (const Decoder& d : kDecoders) {
    SCOPED_TRACE(d.name);
    for (const bool stereo : {false, true}) {
      // Three samples of room for a count of 10 over 4 bytes.
      const std::vector<std::uint8_t> codes{0x12, 0x34, 0x56, 0x78};
      std::vector<std::int16_t> out(4, kUntouched);
      AdpcmState cut;
      // The bytes hold eight codes, so the three-sample span is the tightest limit. The fourth
      // place lies past the span but inside the vector, where a stray write can be seen.
      d.decode(codes, std::span(out).first(3), 10, &cut, stereo);
      std::vector<std::int16_t> whole(4, kUntouched);
      AdpcmState full;
      // The portable body is asked for just the three samples that fit, so the comparison also
      // shows that codes cut off by the span do not move the state.
      detail::DecodeAdpcmPortable(codes, std::span(whole).first(3), 3, &full, stereo);
      EXPECT_EQ(out, whole);
      EXPECT_EQ(cut, full);
      EXPECT_EQ(out[3], kUntouched);

      // One source byte holds two codes, whatever the count says.
      std::vector<std::int16_t> room(6, kUntouched);
      d.decode(std::span(codes).first(1), room, 5, nullptr, stereo);
      // Without a state, decoding starts from predictor 0 at step 7. Byte 0x12 gives 2 and then 2
      // + 4 = 6 in mono; in stereo, code 2 starts channel 1 from 0 and gives 4.
      EXPECT_EQ(room[1], stereo ? 4 : 6);
      EXPECT_EQ(room[2], kUntouched);
    }
  }
}

// Uniform codes push the step index up by 2 a code on average, so it soon sits at 88. With
// `wandering`, small magnitudes come five times in six and the index walks over the whole table.
std::vector<std::uint8_t> RandomBytes(std::mt19937& rng, std::size_t n, bool wandering = false) {
  // std::uniform_int_distribution is not specified for 8-bit types, so bytes are drawn as int and
  // narrowed below.
  std::uniform_int_distribution<int> byte(0, 255);
  std::uniform_int_distribution<int> sixth(0, 5);
  std::uniform_int_distribution<int> bits(0, 3);
  const auto code = [&] {
    const int sign = bits(rng) & 1 ? 8 : 0;
    // One draw in six takes a magnitude of 4 to 7, which raises the index by 5 on average; the
    // other five lower it by 1 each. The two balance, so the index does not drift to either end.
    return sign | (sixth(rng) == 0 ? 4 + bits(rng) : bits(rng));
  };
  std::vector<std::uint8_t> bytes(n);
  for (auto& b : bytes) {
    b = static_cast<std::uint8_t>(wandering ? code() << 4 | code() : byte(rng));
  }
  return bytes;
}

std::int32_t RandomStepIndex(std::mt19937& rng) {
  // Four draws in six are valid indexes. One comes from a range mostly outside the table, and one
  // is a 32-bit limit, where moving the index before clamping it could overflow.
  switch (std::uniform_int_distribution<int>(0, 5)(rng)) {
    case 0:
      return std::uniform_int_distribution<std::int32_t>(-300, 400)(rng);
    case 1:
      return std::uniform_int_distribution<int>(0, 1)(rng) ? kMin32 : kMax32;
    default:
      return std::uniform_int_distribution<std::int32_t>(0, 88)(rng);
  }
}

std::int32_t RandomPredictor(std::mt19937& rng) {
  if (std::uniform_int_distribution<int>(0, 9)(rng) == 0) {
    return std::uniform_int_distribution<std::int32_t>(kMin32, kMax32)(rng);
  }
  return std::uniform_int_distribution<std::int32_t>(-32768, 32767)(rng);
}

TEST(AdpcmDecode, SseAndShippedBodiesEqualThePortableOneOnRandomInput) {
  // The fixed seed repeats the same trials with the same standard library, so the trial number in
  // a failure is enough to find its input again.
  std::mt19937 rng(20261222);
  std::size_t codesCompared = 0;
  for (int trial = 0; trial < 600; ++trial) {
    // Stereo alternates and the kind of bytes changes every two trials, so four trials cover each
    // pairing. With short runs every 5 and a missing state every 7, all combinations come round
    // within 140 trials.
    const bool stereo = trial % 2 == 1;
    // Mostly long runs, some of a few codes to reach the odd tails and tiny counts.
    const std::size_t bytes = trial % 5 == 0
                                  ? std::uniform_int_distribution<std::size_t>(0, 4)(rng)
                                  : std::uniform_int_distribution<std::size_t>(1, 16000)(rng);
    const std::vector<std::uint8_t> codes = RandomBytes(rng, bytes, trial % 4 >= 2);
    // Taking one off gives an odd count, which leaves the last low code undecoded. With no bytes
    // nothing is taken off, as 0 - 1 would wrap in unsigned arithmetic.
    const auto count = static_cast<std::int32_t>(
        bytes * 2 - std::uniform_int_distribution<std::size_t>(0, bytes > 0 ? 1 : 0)(rng));
    const AdpcmState start = State(RandomPredictor(rng), RandomStepIndex(rng), RandomPredictor(rng),
                                   RandomStepIndex(rng));
    // Without a state both copies keep `start`, so those trials compare only the samples.
    const bool withState = trial % 7 != 3;

    std::vector<std::int16_t> want(static_cast<std::size_t>(count));
    AdpcmState wantState = start;
    detail::DecodeAdpcmPortable(codes, want, count, withState ? &wantState : nullptr, stereo);
    for (const Decoder& d : kDecoders) {
      if (d.decode == &detail::DecodeAdpcmPortable) continue;
      std::vector<std::int16_t> got(want.size());
      AdpcmState gotState = start;
      d.decode(codes, got, count, withState ? &gotState : nullptr, stereo);
      ASSERT_EQ(got, want) << d.name << " trial " << trial;
      ASSERT_EQ(gotState, wantState) << d.name << " trial " << trial;
    }
    codesCompared += want.size();
  }
  // Keeps the comparison from shrinking unnoticed. The 480 long trials average about 16000
  // samples, some 7.7 million in all, counted once per trial and not per body.
  EXPECT_GT(codesCompared, 4'000'000u);
}

// Runs long enough for the AVX2 body's blocks of 32 pieces (512 code bytes and more), with
// answers that follow from the algorithm in closed form. Lengths cut blocks of every size and
// leave a tail and an odd code to the SSE2 body.
struct LongCase {
  const char* what;
  std::uint8_t byte;  // every code byte of the run
  std::size_t bytes;
  bool oddCount;  // one code less: the high half of the last byte only
  bool stereo;
  AdpcmState start;
  std::vector<std::int16_t> head;  // the first samples; every later one repeats the last of these
  AdpcmState end;
};

TEST(AdpcmDecode, LongRunsOnEveryBody) {
  const LongCase cases[] = {
      {"zero bytes at step index 3 fall to index 0 and stay at 3",
       0x00,
       2048 * 3 + 512 + 5,
       false,
       false,
       State(0, 3),
       {1, 2, 3},
       State(3, 0)},
      {"code 7 from 32000 at index 88 stays clamped at 32767",
       0x77,
       2048 + 1024,
       true,
       false,
       State(32000, 88),
       {32767},
       State(32767, 88)},
      {"code 7 climbs the table from index 0 and then the predictor sits at the top",
       0x77,
       4096 + 16 * 32,
       false,
       false,
       State(-32768, 0),
       {-32755, -32725, -32662, -32526, -32232, -31601, -30244, -27334, -21096, -7724, 20942,
        32767},
       State(32767, 88)},
      {"stereo 0x7F at index 88: channel 0 up to 32767, channel 1 down to -32768",
       0x7F,
       2048 * 2 + 777,
       false,
       true,
       State(-32768, 88, 32767, 88),
       {28670, -28671, 32767, -32768},
       State(32767, 88, -32768, 88)},
      {"stereo odd count: channel 1 keeps the state of its last decoded code",
       0x7F,
       2048 + 512,
       true,
       true,
       State(-32768, 88, 32767, 88),
       {28670, -28671, 32767, -32768},
       State(32767, 88, -32768, 88)},
  };
  for (const Decoder& d : kDecoders) {
    for (const LongCase& c : cases) {
      SCOPED_TRACE(std::string(d.name) + ": " + c.what);
      const std::vector<std::uint8_t> codes(c.bytes, c.byte);
      const std::size_t count = c.bytes * 2 - (c.oddCount ? 1 : 0);
      std::vector<std::int16_t> want = c.head;
      if (c.stereo) {
        // The head is whole frames; the last frame repeats.
        while (want.size() < count) want.push_back(want[want.size() - 2]);
      } else {
        want.resize(count, c.head.back());
      }
      want.resize(count);
      std::vector<std::int16_t> out(count + 1, kUntouched);
      AdpcmState state = c.start;
      d.decode(codes, std::span(out).first(count), static_cast<std::int32_t>(count), &state,
               c.stereo);
      EXPECT_EQ(out.back(), kUntouched);
      out.pop_back();
      EXPECT_EQ(out, want);
      EXPECT_EQ(state, c.end);
    }
  }
}

// A chirp per channel whose slope, at its steepest, carries the predictor across more than half
// the 16-bit range within one piece of the AVX2 body (64 code bytes: 128 mono codes, 64 a
// channel in stereo), so that a piece's predictor map sums to more than 16 bits can hold; and a
// square wave driven beyond the range, so that the clamps fire and the maps collapse.
std::vector<std::int16_t> ChirpAndSquare(std::size_t frames, int channels) {
  std::vector<std::int16_t> s;
  double phase[2] = {0, 0.5};
  for (std::size_t i = 0; i < frames; ++i) {
    const double where = static_cast<double>(i) / static_cast<double>(frames);
    for (int c = 0; c < channels; ++c) {
      if (where < 0.7) {
        const double period = (c == 0 ? 420.0 : 300.0) - 320.0 * where;
        phase[c] += 2 * std::numbers::pi / period;
        s.push_back(static_cast<std::int16_t>(std::lround(32500.0 * std::sin(phase[c]))));
      } else {
        s.push_back((i / (c == 0 ? 90 : 70)) % 2 ? 32767 : -32768);
      }
    }
  }
  return s;
}

TEST(AdpcmDecode, EveryBodyMatchesTheFixturesReferenceOnSignals) {
  std::mt19937 rng(34);
  for (const bool stereo : {false, true}) {
    const int channels = stereo ? 2 : 1;
    const std::vector<std::int16_t> signal = ChirpAndSquare(40000 / channels, channels);
    AdpcmState encoder = State(0, 0);
    const std::vector<std::uint8_t> chirp = tools::EncodeAdpcm(signal, encoder, stereo);
    const std::vector<std::uint8_t> wandering = RandomBytes(rng, 9000, true);
    const std::vector<std::uint8_t> uniform = RandomBytes(rng, 9000);
    for (const std::vector<std::uint8_t>* codes : {&chirp, &wandering, &uniform}) {
      for (const AdpcmState start :
           {State(0, 0), State(-32768, 88, 32767, 88), State(12345, 40, -23456, 7)}) {
        // Every start offset of the first block within a piece, and an odd count.
        for (const std::size_t skip : {0u, 1u, 37u}) {
          const auto in = std::span(*codes).subspan(skip);
          const auto count = static_cast<std::int32_t>(in.size() * 2 - skip % 2);
          std::vector<std::int16_t> want(static_cast<std::size_t>(count));
          AdpcmState wantState = start;
          testing::DecodeAdpcmReference(in, want, count, &wantState, stereo);
          for (const Decoder& d : kDecoders) {
            SCOPED_TRACE(std::string(d.name) + (stereo ? " stereo" : " mono") + ", skip " +
                         std::to_string(skip));
            std::vector<std::int16_t> got(want.size());
            AdpcmState gotState = start;
            d.decode(in, got, count, &gotState, stereo);
            ASSERT_EQ(got, want);
            ASSERT_EQ(gotState, wantState);
          }
        }
      }
    }
  }
}

TEST(AdpcmDecode, ChunksOfWholeBytesGiveWhatOneCallGives) {
  std::mt19937 rng(7);
  // 10007 is not a multiple of 2, 3 or 4096, so those chunk sizes end with a shorter piece, for
  // 4096 one of 1815 bytes.
  const std::vector<std::uint8_t> codes = RandomBytes(rng, 10007, true);
  for (const bool stereo : {false, true}) {
    const AdpcmState start = State(-1200, 40, 3000, 12);
    std::vector<std::int16_t> whole(codes.size() * 2);
    AdpcmState wholeState = start;
    DecodeAdpcm(codes, whole, static_cast<std::int32_t>(whole.size()), &wholeState, stereo);
    for (const std::size_t chunk : {1u, 2u, 3u, 4096u}) {
      SCOPED_TRACE(std::to_string(chunk) + (stereo ? " stereo" : " mono"));
      std::vector<std::int16_t> pieces(whole.size());
      AdpcmState state = start;
      for (std::size_t at = 0; at < codes.size(); at += chunk) {
        const std::size_t n = std::min(chunk, codes.size() - at);
        // Each byte yields two samples, so the output offset is twice the byte offset. In stereo a
        // chunk of whole bytes also starts on channel 0, and `state` carries both channels from
        // call to call.
        DecodeAdpcm(std::span(codes).subspan(at, n), std::span(pieces).subspan(at * 2, n * 2),
                    static_cast<std::int32_t>(n * 2), &state, stereo);
      }
      EXPECT_EQ(pieces, whole);
      EXPECT_EQ(state, wholeState);
    }
  }
}

// A tone per channel, interleaved.
std::vector<std::int16_t> Tones(std::size_t frames, int channels) {
  std::vector<std::int16_t> s;
  for (std::size_t i = 0; i < frames; ++i) {
    for (int c = 0; c < channels; ++c) {
      // Different pitches make swapped channels show as a large error.
      const double hz = c == 0 ? 440.0 : 1250.0;
      const double t = static_cast<double>(i) / 22050.0;
      s.push_back(static_cast<std::int16_t>(
          std::lround(12000.0 * std::sin(2 * std::numbers::pi * hz * t))));
    }
  }
  return s;
}

TEST(AdpcmEncode, DecodedToneFollowsTheSignal) {
  for (const int channels : {1, 2}) {
    SCOPED_TRACE(channels);
    // An odd number of mono samples leaves the last low half 0.
    const std::vector<std::int16_t> signal = Tones(channels == 1 ? 22051 : 22050, channels);
    AdpcmState encoderState = State(0, 0);
    const std::vector<std::uint8_t> codes = tools::EncodeAdpcm(signal, encoderState, channels == 2);
    ASSERT_EQ(codes.size(), (signal.size() + 1) / 2);
    if (channels == 1) {
      EXPECT_EQ(codes.back() & 0x0F, 0);
    }

    std::vector<std::int16_t> decoded(signal.size());
    AdpcmState decoderState = State(0, 0);
    // The count is the number of samples, not twice the number of bytes, so the filler code is not
    // decoded and cannot move the state past the encoder's.
    DecodeAdpcm(codes, decoded, static_cast<std::int32_t>(decoded.size()), &decoderState,
                channels == 2);
    EXPECT_EQ(decoderState, encoderState);
    // Past the first codes, where the step grows from its smallest value to the tone's slope.
    int worst = 0;
    double squares = 0;
    for (std::size_t i = 200; i < signal.size(); ++i) {
      const int error = decoded[i] - signal[i];
      worst = std::max(worst, std::abs(error));
      // The leading double makes the whole product double; as int, the square of an error above
      // 46340 would overflow.
      squares += double{1.0} * error * error;
    }
    // A 12000 amplitude tone has an rms of about 8485, so the limit of 300 below is a ratio of
    // about 28.
    const double rms = std::sqrt(squares / static_cast<double>(signal.size() - 200));
    // Of a 12000 amplitude tone: about 30 dB of signal to noise, the most 4 bits give here.
    EXPECT_LT(rms, 300);
    EXPECT_LT(worst, 1000);
  }
}

}  // namespace
}  // namespace sb0::audio
