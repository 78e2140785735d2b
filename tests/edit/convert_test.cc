// The sound converter on WAV files written here: exact paths bit for bit, the mean of channels
// and mono duplicated sample by sample, the dither's size and sameness, the output's length for
// rate pairs and tiny inputs, and the conversions it refuses.
#include "edit/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "convert_test_support.h"
#include "fixtures/files.h"
#include "fixtures/wav_files.h"

namespace sb0::edit {
namespace {

using testing::Bytes;
using testing::FloatFmt;
using testing::PcmFmt;

// Samples that reach both ends of a `bits`-bit range, and values between.
std::vector<std::int32_t> SomeSamples(std::size_t count, int bits, std::uint32_t seed) {
  // The shift is done in 64 bits because at 32 bits a plain int could not hold 1 << 31. For 8 bits
  // this gives high = 127 and low = -128.
  const std::int64_t high = (std::int64_t{1} << (bits - 1)) - 1, low = -high - 1;
  // The extremes come first, so that even a request for two samples, as one frame of stereo makes,
  // still gets both ends of the range.
  std::vector<std::int32_t> s{static_cast<std::int32_t>(low), static_cast<std::int32_t>(high), 0,
                              -1, 1};
  std::uint32_t x = seed;
  while (s.size() < count) {
    // Unsigned arithmetic wraps modulo 2^32 by definition, so a seed gives the same samples on any
    // platform and a failure can be repeated.
    x = x * 1664525u + 1013904223u;
    // The shift keeps the top `bits` bits, a value from 0 to 2^bits - 1, and adding low moves it
    // onto the signed range. For 8 bits, 0 becomes -128 and 255 becomes 127.
    const std::int64_t v = static_cast<std::int64_t>(x >> (32 - bits)) + low;
    s.push_back(static_cast<std::int32_t>(v));
  }
  // This matters when count is below the five fixed values: 2 keeps low and high, and 0 leaves the
  // vector empty, which the tests of empty sounds rely on.
  s.resize(count);
  return s;
}

TEST(SoundConverterTest, ExactPathsGiveTheSamplesBitForBit) {
  struct Case {
    const char* what;
    std::uint16_t channels, bits;  // of the input; its samples are SomeSamples
    PcmFormat target;
    // An output sample from the input frame: the value of output channel `c`.
    std::int64_t (*want)(const std::int32_t* frame, int c);
  };
  // The lambdas capture nothing, so they convert to the plain function pointer in Case.
  const auto same = [](const std::int32_t* f, int c) -> std::int64_t { return f[c]; };
  const auto mono = [](const std::int32_t* f, int) -> std::int64_t { return f[0]; };
  const Case cases[] = {
      {"the same format", 2, 16, {8000, 2, 16}, same},
      {"8-bit kept", 1, 8, {8000, 1, 8}, same},
      {"32-bit kept", 2, 32, {8000, 2, 32}, same},
      {"8 bits widened to 16",
       1,
       8,
       {8000, 1, 16},
       [](const std::int32_t* f, int) -> std::int64_t { return std::int64_t{f[0]} * 256; }},
      {"16 bits widened to 24",
       2,
       16,
       {8000, 2, 24},
       [](const std::int32_t* f, int c) -> std::int64_t { return std::int64_t{f[c]} * 256; }},
      {"16 bits widened to 32",
       1,
       16,
       {8000, 1, 32},
       [](const std::int32_t* f, int) -> std::int64_t { return std::int64_t{f[0]} * 65536; }},
      {"24 bits widened to 32",
       2,
       24,
       {8000, 2, 32},
       [](const std::int32_t* f, int c) -> std::int64_t { return std::int64_t{f[c]} * 256; }},
      {"mono duplicated to stereo", 1, 16, {8000, 2, 16}, mono},
      {"mono duplicated to 3 channels and widened",
       1,
       8,
       {8000, 3, 24},
       [](const std::int32_t* f, int) -> std::int64_t { return std::int64_t{f[0]} * 65536; }},
      {"stereo's mean in 24 bits",
       2,
       16,
       {8000, 1, 24},
       [](const std::int32_t* f, int) -> std::int64_t {
         // The mean is sum / 2, and widening from 16 to 24 bits multiplies by 256, so together the
         // sum is multiplied by 128. Samples 1 and 0 have the mean 0.5, which is exactly 128 here,
         // so no rounding or dither is called for.
         return (std::int64_t{f[0]} + f[1]) * 128;
       }},
      {"4 channels' mean in 16 bits from 8",
       4,
       8,
       {8000, 1, 16},
       [](const std::int32_t* f, int) -> std::int64_t {
         // A quarter of the sum times 256 is the sum times 64. A sum of 1 gives 64, still a whole
         // number, so the 16-bit result is exact.
         return (std::int64_t{f[0]} + f[1] + f[2] + f[3]) * 64;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::size_t frames = 1000;
    // SomeSamples fills the interleaved channels in one run, so the channels of a frame differ and
    // a swapped or dropped channel shows up.
    const std::vector<std::int32_t> in = SomeSamples(frames * c.channels, c.bits, 7);
    const Bytes file =
        testing::WavFile(PcmFmt(c.channels, 8000, c.bits), testing::IntSampleBytes(in, c.bits));
    const PcmFormat target = c.target;
    // A buffer of 1 byte ends inside any sample wider than 8 bits, and 3 bytes cut 16-bit and
    // 32-bit samples at changing places, so a sample has to carry over from one Read() to the
    // next.
    for (const std::size_t chunk : {1u, 3u, 4096u}) {
      SCOPED_TRACE(chunk);
      const Converted out = Convert(file, target, chunk);
      ASSERT_EQ(out.Frames, frames);
      const std::vector<std::int64_t> got = OutputSamples(out.Bytes, target.BitsPerSample);
      // The loops below index got by frame and channel, so a wrong length has to end the test
      // here, before they read past its end.
      ASSERT_EQ(got.size(), frames * target.Channels);
      // Mismatches are counted and reported once, since a broken path could otherwise print
      // thousands of failures.
      std::size_t wrong = 0;
      for (std::size_t f = 0; f < frames; ++f) {
        for (int ch = 0; ch < target.Channels; ++ch) {
          // The input frame starts at f times the input's channels, the output frame at f times
          // the target's. For mono to stereo, frame 5 is read at in[5] and compared with got[10]
          // and got[11].
          if (got[f * target.Channels + ch] != c.want(&in[f * c.channels], ch)) ++wrong;
        }
      }
      EXPECT_EQ(wrong, 0u);
    }
  }
}

// The error of each dithered sample against the exact value, in steps of the output; the
// dither's noise adds to rounding's, so the errors spread wider than rounding alone would.
struct ErrorSpread {
  double largest = 0, mean = 0, variance = 0;
};
// got is indexed over the length of exact, so it must be at least as long, and exact must not be
// empty because both sums are divided by its size.
ErrorSpread Spread(const std::vector<double>& exact, const std::vector<std::int64_t>& got) {
  ErrorSpread s;
  for (std::size_t i = 0; i < exact.size(); ++i) {
    const double e = static_cast<double>(got[i]) - exact[i];
    s.largest = std::max(s.largest, std::abs(e));
    s.mean += e;
    // Until the loop ends this field holds the sum of squares, not yet a variance.
    s.variance += e * e;
  }
  s.mean /= static_cast<double>(exact.size());
  // The variance is the mean of the squares less the square of the mean, so s.mean must already
  // have been divided. Errors of -1 and 1 give 1 - 0 = 1.
  s.variance = s.variance / static_cast<double>(exact.size()) - s.mean * s.mean;
  return s;
}

// Triangular dither of ±1 step with rounding: errors within 1.5 steps, centred, of variance
// 1/6 + 1/12. Rounding alone (1/12) or a dither twice as wide (2/3 + 1/12) falls outside.
TEST(SoundConverterTest, LostBitsAreDitheredWithinOneStepAndAlikeOnEveryRun) {
  const std::size_t frames = 20000;
  const std::vector<std::int32_t> in24 = SomeSamples(frames, 24, 3);
  std::vector<float> inFloat;
  std::vector<std::int32_t> in16 = SomeSamples(2 * frames, 16, 5);
  for (std::size_t i = 0; i < frames; ++i) {
    // The peak of 0.7 is about 22938 steps at 16 bits and 90 at 8 bits. That leaves room for the
    // dither, so no error is cut short by clipping.
    inFloat.push_back(static_cast<float>(std::sin(0.001 * static_cast<double>(i)) * 0.7));
  }
  struct Case {
    const char* what;
    Bytes file;
    PcmFormat target;
    std::vector<double> exact;  // in steps of the target
  };
  std::vector<double> from24, fromFloat, fromStereo, fromFloatTo8;
  // Dropping 8 bits makes one output step worth 256 input steps: a 24-bit sample of 384 lies at
  // 1.5.
  for (const std::int32_t s : in24) from24.push_back(s / 256.0);
  for (const float s : inFloat) fromFloat.push_back(double{s} * 32768);
  // OutputSamples takes the offset of 128 off 8-bit samples, so the exact values are centred on
  // zero here too.
  for (const float s : inFloat) fromFloatTo8.push_back(double{s} * 128);
  for (std::size_t i = 0; i < frames; ++i)
    fromStereo.push_back((in16[2 * i] + in16[2 * i + 1]) / 2.0);
  const Case cases[] = {
      {"24 bits to 16",
       testing::WavFile(PcmFmt(1, 8000, 24), testing::IntSampleBytes(in24, 24)),
       {8000, 1, 16},
       from24},
      {"float to 16",
       testing::WavFile(FloatFmt(1, 8000, 32), testing::Float32Bytes(inFloat)),
       {8000, 1, 16},
       fromFloat},
      {"float to 8",
       testing::WavFile(FloatFmt(1, 8000, 32), testing::Float32Bytes(inFloat)),
       {8000, 1, 8},
       fromFloatTo8},
      {"stereo's mean in 16 bits",
       testing::WavFile(PcmFmt(2, 8000, 16), testing::IntSampleBytes(in16, 16)),
       {8000, 1, 16},
       fromStereo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Converted first = Convert(c.file, c.target, 4096);
    const ErrorSpread s = Spread(c.exact, OutputSamples(first.Bytes, c.target.BitsPerSample));
    EXPECT_LE(s.largest, 1.5);
    // With a variance of 0.25 the mean of 20000 errors strays by about 0.5 / sqrt(20000) = 0.0035,
    // so 0.02 leaves wide room for chance but still catches a constant bias.
    EXPECT_NEAR(s.mean, 0.0, 0.02);
    EXPECT_NEAR(s.variance, 0.25, 0.03);
    // The second conversion also reads in pieces of 777 bytes, an odd number that splits 16-bit
    // samples, so the dither may depend neither on the run nor on where the reads end.
    EXPECT_EQ(Convert(c.file, c.target, 777).Bytes, first.Bytes) << "another run differs";
  }
}

TEST(SoundConverterTest, FloatIsClippedAndRoundedWithoutDitherInto24Bits) {
  // One step in 24 bits is 2^-23. -1.0 is exactly the lowest value, while 1.0 would be 8388608,
  // one above the highest, and is clipped to 8388607. NaN is expected to come out as 0.
  const std::vector<float> in32{0.5f, -0.5f, 1.0f, -1.0f, 1.5f, -2.0f, std::nanf(""), 0x1p-23f};
  // 2^-24 is half a step and is expected to become 1, and -2^-22 is exactly -2 steps. Values this
  // exact would show any dither added at 24 bits.
  const std::vector<double> in64{0.25, -1.0, 3.0, 0x1p-24, -0x1p-22};
  struct Case {
    const char* what;
    Bytes file;
    std::vector<std::int64_t> want;
  };
  const Case cases[] = {
      {"32-bit float",
       testing::WavFile(FloatFmt(1, 8000, 32), testing::Float32Bytes(in32)),
       {4194304, -4194304, 8388607, -8388608, 8388607, -8388608, 0, 1}},
      {"64-bit float, a half step rounded up",
       testing::WavFile(FloatFmt(1, 8000, 64), testing::Float64Bytes(in64)),
       {2097152, -8388608, 8388607, 1, -2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OutputSamples(Convert(c.file, {8000, 1, 24}, 4096).Bytes, 24), c.want);
  }
  // At 16 bits, full scale stays at the ends whatever the dither.
  const std::vector<std::int64_t> ends =
      OutputSamples(Convert(testing::WavFile(FloatFmt(1, 8000, 32),
                                             testing::Float32Bytes(std::vector<float>{1.5f, 1.0f})),
                            {8000, 1, 16}, 4096)
                        .Bytes,
                    16);
  EXPECT_EQ(ends, (std::vector<std::int64_t>{32767, 32767}));
}

// With a rate change the channels are still mixed before and duplicated after: stereo's output
// is that of a mono file of the means, mono duplicated is the mono output twice; and the bytes do
// not depend on the read sizes.
TEST(SoundConverterTest, ResampledChannelsAreMixedAndDuplicatedAsWithoutAndReadSizesDoNotMatter) {
  const std::size_t frames = 5000;
  const std::vector<std::int32_t> stereo = SomeSamples(2 * frames, 16, 11);
  std::vector<double> means;
  for (std::size_t f = 0; f < frames; ++f) {
    // One division takes the mean and scales to full scale: / 2 and / 32768 make / 65536. The
    // quotient is exact in a double, so no rounding enters before the converter.
    means.push_back((stereo[2 * f] + stereo[2 * f + 1]) / 65536.0);
  }
  const Bytes stereoFile =
      testing::WavFile(PcmFmt(2, 48000, 16), testing::IntSampleBytes(stereo, 16));
  // The file holds 64-bit floats because a mean can end in a half step, which a 16-bit file would
  // have to round.
  const Bytes meanFile = testing::WavFile(FloatFmt(1, 48000, 64), testing::Float64Bytes(means));
  const PcmFormat mono{44100, 1, 16};
  const Converted fromMeans = Convert(meanFile, mono, 4096);
  EXPECT_EQ(Convert(stereoFile, mono, 4096).Bytes, fromMeans.Bytes);

  const Converted twice = Convert(meanFile, {44100, 2, 16}, 4096);
  // The byte loop below needs exactly twice the mono output's bytes, so a different size stops the
  // test.
  ASSERT_EQ(twice.Bytes.size(), 2 * fromMeans.Bytes.size());
  std::size_t wrong = 0;
  for (std::size_t f = 0; f < fromMeans.Frames; ++f) {
    for (std::size_t i = 0; i < 4; ++i) {
      // A stereo frame has 4 bytes and a mono frame 2, and i % 2 picks the low or high byte. For
      // frame 5, bytes 20 to 23 are compared with bytes 10, 11, 10, 11.
      if (twice.Bytes[4 * f + i] != fromMeans.Bytes[2 * f + i % 2]) ++wrong;
    }
  }
  EXPECT_EQ(wrong, 0u);

  // The buffer is far larger than the output, which is about 2297 frames of 6 bytes, so this
  // conversion is the reference that no small buffer has cut up.
  const Converted whole = Convert(stereoFile, {22050, 2, 24}, 1 << 20);
  for (const std::size_t chunk : {1u, 2u, 3u, 4096u}) {
    SCOPED_TRACE(chunk);
    EXPECT_EQ(Convert(stereoFile, {22050, 2, 24}, chunk).Bytes, whole.Bytes);
  }
}

TEST(SoundConverterTest, OutputFramesAreTheInputsScaledAndRoundedAndAllComeOut) {
  struct Case {
    std::uint32_t from, to;
    std::size_t frames;
    std::uint64_t want;
  };
  // The wanted count is frames * to / from, rounded with halves upward: 3 frames at half the rate
  // are 1.5 and give 2, and 1000 * 44100 / 48000 = 918.75 gives 919. The last case has a ratio of
  // exactly 256, which is still accepted.
  const Case cases[] = {
      {44100, 22050, 44100, 22050}, {44100, 22050, 3, 2},         {44100, 22050, 1, 1},
      {44100, 22050, 0, 0},         {48000, 44100, 48000, 44100}, {48000, 44100, 1000, 919},
      {48000, 44100, 2, 2},         {22050, 44100, 5, 10},        {22050, 44100, 1, 2},
      {8000, 11025, 100, 138},      {8000, 11025, 1, 1},          {8000, 11025, 2, 3},
      {8000, 11025, 0, 0},          {11025, 8000, 9, 7},          {1000, 256000, 3, 768},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + ", " +
                 std::to_string(c.frames) + " frames");
    const Bytes file = testing::WavFile(
        PcmFmt(2, c.from, 16), testing::IntSampleBytes(SomeSamples(2 * c.frames, 16, 1), 16));
    const Converted out = Convert(file, {c.to, 1, 16}, 1000);
    EXPECT_EQ(out.Frames, c.want);
    EXPECT_EQ(out.Bytes.size(), c.want * 2);  // and Convert checked it against OutputBytes()
  }
}

// A constant signal stays that constant up to its last frame after any rate change: past the
// sound's end the resampler sees it go on as it ended, where silence there would make the last
// frames ring (by 6 % of the constant, 44100 -> 22050). 24 bits: no dither.
TEST(SoundConverterTest, TheLastFramesOfAResampledConstantAreTheConstant) {
  for (const auto& [from, to] :
       {std::pair{44100u, 22050u}, std::pair{22050u, 48000u}, std::pair{8000u, 11025u}}) {
    SCOPED_TRACE(std::to_string(from) + " -> " + std::to_string(to));
    const std::vector<std::int32_t> constant(3000, 1 << 22);  // half of full scale in 24 bits
    const Converted out =
        Convert(testing::WavFile(PcmFmt(1, from, 24), testing::IntSampleBytes(constant, 24)),
                {to, 1, 24}, 4096);
    const std::vector<std::int64_t> got = OutputSamples(out.Bytes, 24);
    // Without this, got.size() - 100 below would wrap around to a huge index if the output were
    // shorter than 100 frames.
    ASSERT_GT(got.size(), 200u);
    for (std::size_t i = got.size() - 100; i < got.size(); ++i) {
      EXPECT_NEAR(static_cast<double>(got[i]), 1 << 22, 1.0) << "frame " << i;
    }
  }
}

TEST(SoundConverterTest, RefusesConversionsItCannotMake) {
  struct Case {
    const char* what;
    std::uint16_t channels;
    std::uint32_t rate;
    PcmFormat target;
    std::string reason;
  };
  // The two rate cases lie just past the limit: 256001 / 1000 is 256.001. Together with the
  // accepted 1000 to 256000 in the test of output lengths they fix the boundary.
  const Case cases[] = {
      {"3 channels to 2", 3, 8000, {8000, 2, 16}, "3 channels cannot be made into 2"},
      {"2 channels to 3", 2, 8000, {8000, 3, 16}, "2 channels cannot be made into 3"},
      {"12 bits", 1, 8000, {8000, 1, 12}, "12 bits per sample"},
      {"64 bits", 1, 8000, {8000, 1, 64}, "64 bits per sample"},
      {"0 channels", 1, 8000, {8000, 0, 16}, "0 channels"},
      {"rate 0", 1, 8000, {0, 1, 16}, "sample rate of 0"},
      {"more than 256 times the rate", 1, 1000, {256001, 1, 16}, "more than 256 times apart"},
      {"less than 1/256 of the rate", 1, 256001, {1000, 1, 16}, "more than 256 times apart"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    // Twelve zero bytes are a whole number of 16-bit frames for 1, 2 and 3 channels (6, 3 and 2),
    // so the input itself is well formed in each case.
    testing::WriteFileBytes(dir / "in.wav",
                            testing::WavFile(PcmFmt(c.channels, c.rate, 16), Bytes(12, 0)));
    // The file is opened outside the try block, so an error in reading it cannot pass for the
    // refusal that the constructor must throw.
    audio::WavReader wav = audio::WavReader::Open(dir / "in.wav");
    try {
      SoundConverter converter(wav, c.target);
      ADD_FAILURE() << "made";
    } catch (const ConversionError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

TEST(SoundConverterTest, MatchesFormatOnlyForIntegerPcmOfTheSameFormat) {
  audio::WavSound pcm;
  pcm.FormatTag = audio::kWaveFormatPcm;
  pcm.Channels = 2;
  pcm.SampleRate = 22050;
  pcm.BitsPerSample = 16;
  audio::WavSound floats = pcm;
  floats.FormatTag = audio::kWaveFormatIeeeFloat;
  // The reader's Float flag is set along with the format tag, so that the description agrees with
  // itself.
  floats.Float = true;
  floats.BitsPerSample = 32;
  EXPECT_TRUE(MatchesFormat(pcm, {22050, 2, 16}));
  EXPECT_FALSE(MatchesFormat(pcm, {22051, 2, 16}));
  EXPECT_FALSE(MatchesFormat(pcm, {22050, 1, 16}));
  EXPECT_FALSE(MatchesFormat(pcm, {22050, 2, 24}));
  // Rate, channels and bits all equal the target here, so it is the float samples alone that must
  // make the answer false.
  EXPECT_FALSE(MatchesFormat(floats, {22050, 2, 32}));
  EXPECT_TRUE(IsIntegerPcm(pcm));
  EXPECT_FALSE(IsIntegerPcm(floats));
}

}  // namespace
}  // namespace sb0::edit
