// The product's ADPCM encoder: the decoder gives back exactly its reconstruction, in any piece
// size, and that reconstruction follows the signal.
#include "audio/adpcm_encoder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>
#include <vector>

#include "fixtures/adpcm_reference.h"

namespace sb0::audio {
namespace {

// A sweep from `from` to `to` Hz at `rate`, interleaved over `channels` (channel 1 a quarter
// cycle behind and quieter).
std::vector<std::int16_t> Sweep(std::size_t frames, int channels, double rate, double from,
                                double to, double amplitude) {
  std::vector<std::int16_t> out;
  double phase = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double f = from + (to - from) * static_cast<double>(i) / static_cast<double>(frames);
    phase += 2 * std::numbers::pi * f / rate;
    for (int c = 0; c < channels; ++c) {
      const double a = c == 0 ? amplitude : amplitude / 2;
      out.push_back(static_cast<std::int16_t>(std::lround(a * std::sin(phase - c * 1.5708))));
    }
  }
  return out;
}

// The root-mean-square difference between the signal and what the decoder makes of its codes.
double RmsError(const std::vector<std::int16_t>& signal, const std::vector<std::int16_t>& decoded) {
  double n = 0;
  for (std::size_t i = 0; i < signal.size(); ++i) {
    const double d = static_cast<double>(signal[i]) - decoded[i];
    n += d * d;
  }
  return std::sqrt(n / static_cast<double>(signal.size()));
}

double SnrDb(const std::vector<std::int16_t>& signal, const std::vector<std::int16_t>& decoded) {
  double s = 0, n = 0;
  for (std::size_t i = 0; i < signal.size(); ++i) {
    s += static_cast<double>(signal[i]) * signal[i];
    const double d = static_cast<double>(signal[i]) - decoded[i];
    n += d * d;
  }
  return 10 * std::log10(s / n);
}

// Decodes with the fixtures' plain decoder, which shares no table with the encoder.
std::vector<std::int16_t> Decode(const std::vector<std::uint8_t>& codes, std::size_t count,
                                 AdpcmState state, bool stereo) {
  std::vector<std::int16_t> out(count);
  testing::DecodeAdpcmReference(codes, out, static_cast<std::int32_t>(count), &state, stereo);
  return out;
}

struct Signal {
  const char* what;
  std::vector<std::int16_t> samples;
  bool stereo;
  double minSnr;
  // The largest root-mean-square error allowed, measured on the fixtures' decoder; 0: not
  // bounded. The bounds sit about 5% above what the encoder gives today: taking the highest code
  // of a tie, or judging a code by its value before the clamp, goes past them.
  double maxRmsError = 0;
};

// A sine of `amplitude` over `channels` (channel 1 a quarter cycle behind), cut at the 16-bit
// limits as an overdriven recording is.
std::vector<std::int16_t> ClippedSine(std::size_t frames, int channels, double rate,
                                      double frequency, double amplitude) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < frames; ++i) {
    const double phase = 2 * std::numbers::pi * frequency * static_cast<double>(i) / rate;
    for (int c = 0; c < channels; ++c) {
      const double v = amplitude * std::sin(phase - c * 1.5708);
      out.push_back(static_cast<std::int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0))));
    }
  }
  return out;
}

std::vector<Signal> Signals() {
  std::vector<std::int16_t> square;  // full-scale jumps that the clamp has to hold
  for (int i = 0; i < 4000; ++i) square.push_back((i / 50) % 2 ? 32767 : -32768);
  std::vector<std::int16_t> silence(1000, 0);
  return {
      {"mono sweep 50 Hz to 1.5 kHz at 22050", Sweep(22050, 1, 22050, 50, 1500, 12000), false, 30},
      {"stereo sweep 100 Hz to 3 kHz at 44100", Sweep(20000, 2, 44100, 100, 3000, 20000), true, 30},
      // Jumps the step cannot follow at once, and signals held at the clamp.
      {"full-scale square", square, false, -1, 18000},
      {"full-scale sine", ClippedSine(8000, 1, 22050, 440, 32767), false, -1, 260},
      {"mono sine at twice full scale, clipped", ClippedSine(8000, 1, 22050, 440, 65536), false, -1,
       1050},
      {"stereo sine at 1.5 times full scale, clipped", ClippedSine(8000, 2, 44100, 300, 49000),
       true, -1, 900},
      {"silence", silence, false, 0},
  };
}

TEST(AdpcmEncoderTest, DecoderGivesBackTheReconstructionThatFollowsTheSignal) {
  for (const Signal& s : Signals()) {
    SCOPED_TRACE(s.what);
    const AdpcmState start = ChooseAdpcmStart(s.samples, s.stereo);
    AdpcmState state = start;
    std::vector<std::uint8_t> codes((s.samples.size() + 1) / 2);
    EncodeAdpcm(s.samples, codes, state, s.stereo);
    AdpcmState decoderState = start;
    const std::vector<std::int16_t> decoded =
        Decode(codes, s.samples.size(), decoderState, s.stereo);
    // The encoder's end state is the decoder's: the last sample of each channel is its
    // predictor.
    AdpcmState endState = start;
    std::vector<std::int16_t> again(s.samples.size());
    DecodeAdpcm(codes, again, static_cast<std::int32_t>(again.size()), &endState, s.stereo);
    EXPECT_EQ(again, decoded);
    EXPECT_EQ(endState.Channels[0].Predictor, state.Channels[0].Predictor);
    EXPECT_EQ(endState.Channels[0].StepIndex, state.Channels[0].StepIndex);
    EXPECT_EQ(endState.Channels[1].Predictor, state.Channels[1].Predictor);
    EXPECT_EQ(endState.Channels[1].StepIndex, state.Channels[1].StepIndex);
    if (s.maxRmsError > 0) {
      EXPECT_LE(RmsError(s.samples, decoded), s.maxRmsError);
    }
    if (s.minSnr > 0) {
      EXPECT_GE(SnrDb(s.samples, decoded), s.minSnr) << SnrDb(s.samples, decoded);
    } else if (s.minSnr == 0) {
      for (const std::int16_t v : decoded) EXPECT_LE(std::abs(v), 1);
    }
  }
}

TEST(AdpcmEncoderTest, StartStateFollowsTheSignal) {
  // Loud fast signal: a small start step would lag for dozens of samples.
  const std::vector<std::int16_t> loud = Sweep(1000, 2, 8000, 3000, 3000, 30000);
  const AdpcmState start = ChooseAdpcmStart(loud, true);
  EXPECT_EQ(start.Channels[0].Predictor, loud[0]);
  EXPECT_EQ(start.Channels[1].Predictor, loud[1]);
  EXPECT_GT(start.Channels[0].StepIndex, 50);
  const AdpcmState quiet = ChooseAdpcmStart(std::vector<std::int16_t>(100, 5), false);
  EXPECT_EQ(quiet.Channels[0].Predictor, 5);
  EXPECT_EQ(quiet.Channels[0].StepIndex, 0);
  const AdpcmState none = ChooseAdpcmStart({}, true);
  EXPECT_EQ(none.Channels[0].Predictor, 0);
  EXPECT_EQ(none.Channels[1].StepIndex, 0);
}

TEST(AdpcmEncoderTest, PiecesOfEvenLengthEncodeAsOneCall) {
  const std::vector<std::int16_t> signal = Sweep(5001, 2, 22050, 200, 6000, 15000);
  AdpcmState whole{};
  whole.Channels[0] = {100, 200};  // an index above 88 is taken as 88, as the decoder takes it
  AdpcmState start = whole;
  std::vector<std::uint8_t> want((signal.size() + 1) / 2);
  EncodeAdpcm(signal, want, whole, true);
  for (const std::size_t piece : {2u, 4u, 4096u}) {
    SCOPED_TRACE(piece);
    AdpcmState state = start;
    std::vector<std::uint8_t> got(want.size());
    for (std::size_t at = 0; at < signal.size(); at += piece) {
      const std::size_t n = std::min(piece, signal.size() - at);
      EncodeAdpcm(std::span(signal).subspan(at, n), std::span(got).subspan(at / 2, (n + 1) / 2),
                  state, true);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(state.Channels[0].Predictor, whole.Channels[0].Predictor);
  }
}

}  // namespace
}  // namespace sb0::audio
