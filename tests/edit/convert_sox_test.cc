// The converter's resampling against sox's, an independent resampler run as a program: tones
// across the passband of both rates, converted by both, must agree to a signal-to-noise ratio
// that only a right ratio, alignment and filter reach. Skipped where sox is not installed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <numbers>
#include <string>
#include <vector>

#include "convert_test_support.h"
#include "edit/convert.h"
#include "fixtures/files.h"
#include "fixtures/run_process.h"
#include "fixtures/wav_files.h"

namespace sb0::edit {
namespace {

using testing::Bytes;

// The samples of a WAV file sox wrote, found by walking its chunks here.
std::vector<std::int64_t> SoxSamples(const Bytes& file, int bits) {
  for (std::size_t at = 12; at + 8 <= file.size();) {
    const std::size_t size =
        file[at + 4] | file[at + 5] << 8 | file[at + 6] << 16 | std::size_t{file[at + 7]} << 24;
    if (std::equal(file.begin() + static_cast<std::ptrdiff_t>(at),
                   file.begin() + static_cast<std::ptrdiff_t>(at) + 4, "data")) {
      const auto body = file.begin() + static_cast<std::ptrdiff_t>(at) + 8;
      return OutputSamples(
          Bytes(body, body + static_cast<std::ptrdiff_t>(std::min(size, file.size() - at - 8))),
          bits);
    }
    at += 8 + size + (size & 1);
  }
  ADD_FAILURE() << "no data chunk in sox's output";
  return {};
}

// A raised-cosine fade over the first and last tenth: a sound cut off at full level would ring
// in each resampler as its own filter length makes it, far outside the passband.
double Fade(std::size_t frame, std::size_t frames) {
  const double ramp = static_cast<double>(frames) / 10;
  const double edge = static_cast<double>(std::min(frame, frames - 1 - frame));
  return edge >= ramp ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge / ramp);
}

// Our output against sox's, both 16-bit: the power of sox's samples over the power of the
// difference, in dB, over the frames both have.
double SnrDb(const std::vector<std::int64_t>& ours, const std::vector<std::int64_t>& sox) {
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < std::min(ours.size(), sox.size()); ++i) {
    const auto s = static_cast<double>(sox[i]), d = static_cast<double>(ours[i]) - s;
    signal += s * s;
    noise += d * d;
  }
  return 10 * std::log10(signal / std::max(noise, 1e-9));
}

// Our 16-bit output keeps triangular dither, sox's (-D) only rounding: that noise alone bounds
// the ratio near 84 dB for these tones, and the agreement measured is 81-84 dB. At 24 bits,
// where neither dithers, the two filters' own differences show: 85-136 dB measured. A filter of
// less quality (libsamplerate's medium sinc agrees to 67-71 dB at either width), a ratio off by
// one part in 10^4, a shift by a frame or channels crossed fall below these.
double RequiredSnrDb(int bits) { return bits == 16 ? 75 : 80; }

TEST(SoundConverterSoxTest, ResamplingAgreesWithSox) {
  const std::string sox = testing::FindOnPath("sox");
  if (sox.empty()) GTEST_SKIP() << "sox is not installed";
  struct Case {
    std::uint32_t from, to;
    std::uint16_t channels, bits;
  };
  const Case cases[] = {
      {44100, 22050, 1, 16}, {22050, 44100, 1, 16}, {48000, 44100, 2, 16}, {8000, 11025, 1, 16},
      {44100, 8000, 2, 16},  {44100, 22050, 1, 24}, {22050, 44100, 1, 24}, {48000, 44100, 2, 24},
      {8000, 11025, 1, 24},  {44100, 8000, 2, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to) + ", " +
                 std::to_string(c.channels) + " channels, " + std::to_string(c.bits) + " bits");
    // Four tones per channel between 2 % and 85 % of the lower Nyquist frequency, each channel
    // its own, faded in and out, as 32-bit float so that the input itself adds no rounding.
    const double nyquist = std::min(c.from, c.to) / 2.0;
    const std::size_t frames = c.from / 2;
    std::vector<float> in;
    for (std::size_t f = 0; f < frames; ++f) {
      for (int ch = 0; ch < c.channels; ++ch) {
        double v = 0;
        for (const double share : {0.02, 0.15, 0.4, 0.85}) {
          const double hz = nyquist * share * (ch == 0 ? 1.0 : 0.93);
          v += 0.2 * std::sin(2 * std::numbers::pi * hz * static_cast<double>(f) / c.from);
        }
        in.push_back(static_cast<float>(v * Fade(f, frames)));
      }
    }
    const Bytes file =
        testing::WavFile(testing::FloatFmt(c.channels, c.from, 32), testing::Float32Bytes(in));
    const PcmFormat target{c.to, c.channels, c.bits};
    const std::vector<std::int64_t> ours = OutputSamples(Convert(file, target, 4096).Bytes, c.bits);

    testing::TempDir dir;
    testing::WriteFileBytes(dir / "in.wav", file);
    const testing::ProcessResult run =
        testing::RunProcess({sox, "-D", dir / "in.wav", "-b", std::to_string(c.bits),
                             dir / "sox.wav", "rate", "-v", std::to_string(c.to)});
    ASSERT_TRUE(run.Exited && run.ExitStatus == 0) << run.Stderr;
    const std::vector<std::int64_t> theirs =
        SoxSamples(testing::ReadFileBytes(dir / "sox.wav"), c.bits);
    EXPECT_EQ(ours.size(), theirs.size());
    const double snr = SnrDb(ours, theirs);
    EXPECT_GE(snr, RequiredSnrDb(c.bits));
    ::testing::Test::RecordProperty("snr_" + std::to_string(c.from) + "_" + std::to_string(c.to),
                                    std::to_string(snr));
  }
}

}  // namespace
}  // namespace sb0::edit
