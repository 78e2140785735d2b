// The peak envelope against a plain reckoning of each bin from the signal's own values, for every
// container size and channel layouts on both sides of the vector path, fed in chunks of many
// sizes.
#include "audio/peak_envelope.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace sb0::audio {
namespace {

// A signal as the values of its samples, frame-major, in the container's own range (8 bits:
// 0..255, unsigned), with the bytes a WAV file holds for it.
struct Signal {
  int bytesPerSample = 2;
  int channels = 1;
  std::vector<std::int64_t> values;

  std::size_t Frames() const { return values.size() / channels; }
  PcmLayout Layout() const {
    return {static_cast<std::uint16_t>(channels), static_cast<std::uint16_t>(8 * bytesPerSample),
            static_cast<std::uint16_t>(bytesPerSample * channels)};
  }
  std::vector<std::uint8_t> Bytes() const {
    std::vector<std::uint8_t> bytes;
    for (const std::int64_t v : values) {
      const auto raw = static_cast<std::uint64_t>(v);
      for (int k = 0; k < bytesPerSample; ++k)
        bytes.push_back(static_cast<std::uint8_t>(raw >> 8 * k));
    }
    return bytes;
  }
  // The documented scale: 8 bits centred on 128, the rest their top 16 bits.
  std::int16_t To16(std::int64_t v) const {
    if (bytesPerSample == 1) return static_cast<std::int16_t>((v - 128) * 256);
    return static_cast<std::int16_t>(v >> (8 * bytesPerSample - 16));
  }
};

Signal MakeSignal(int bytesPerSample, int channels, std::size_t frames,
                  const std::function<double(std::size_t frame, int channel)>& wave) {
  Signal s{bytesPerSample, channels, {}};
  const double top = std::ldexp(1.0, 8 * bytesPerSample - 1) - 1;
  for (std::size_t f = 0; f < frames; ++f) {
    for (int c = 0; c < channels; ++c) {
      const auto v = static_cast<std::int64_t>(std::lround(wave(f, c) * top));
      s.values.push_back(bytesPerSample == 1 ? v + 128 : v);
    }
  }
  return s;
}

// The bin width the envelope must end with: the narrowest power of two that fits the frames in
// maxBins bins.
std::uint64_t WidthFor(std::size_t frames, std::size_t maxBins) {
  std::uint64_t width = 1;
  while ((frames + width - 1) / width > maxBins) width *= 2;
  return width;
}

// Each bin's lowest and highest over its frames, reckoned from the values.
Peaks Expected(const Signal& s, std::size_t maxBins) {
  Peaks p;
  p.Channels = static_cast<std::uint16_t>(s.channels);
  p.Frames = s.Frames();
  p.FramesPerBin = WidthFor(s.Frames(), maxBins);
  for (std::size_t start = 0; start < s.Frames(); start += p.FramesPerBin) {
    const std::size_t end = std::min<std::size_t>(s.Frames(), start + p.FramesPerBin);
    for (int c = 0; c < s.channels; ++c) {
      std::int64_t lo = INT64_MAX, hi = INT64_MIN;
      for (std::size_t f = start; f < end; ++f) {
        lo = std::min(lo, s.values[f * s.channels + c]);
        hi = std::max(hi, s.values[f * s.channels + c]);
      }
      p.Low.push_back(s.To16(lo));
      p.High.push_back(s.To16(hi));
    }
  }
  return p;
}

Peaks EnvelopeInChunks(const Signal& s, const std::vector<std::uint8_t>& bytes, std::size_t chunk,
                       std::size_t maxBins) {
  PeakEnvelope envelope(s.Layout(), maxBins);
  for (std::size_t at = 0; at < bytes.size(); at += chunk) {
    envelope.Add(std::span(bytes).subspan(at, std::min(chunk, bytes.size() - at)));
  }
  return envelope.Result();
}

void ExpectPeaks(const Peaks& got, const Peaks& want) {
  EXPECT_EQ(got.Channels, want.Channels);
  EXPECT_EQ(got.Frames, want.Frames);
  EXPECT_EQ(got.FramesPerBin, want.FramesPerBin);
  EXPECT_EQ(got.Low, want.Low);
  EXPECT_EQ(got.High, want.High);
}

TEST(PeakEnvelopeTest, EachBinHoldsItsFramesLowestAndHighestPerChannel) {
  // Different waves per channel, so that a channel mixed up with another shows; ramps and bursts
  // put the extremes in one frame of a bin, where an off-by-one bin edge moves them.
  const auto sine = [](std::size_t f, int c) { return std::sin(0.013 * f * (c + 1) + c); };
  const auto bursts = [](std::size_t f, int c) {
    return f % 977 == static_cast<std::size_t>(c) ? (c % 2 ? -1.0 : 1.0) : 0.01 * c;
  };
  const auto ramp = [](std::size_t f, int c) {
    return (c % 2 ? -1.0 : 1.0) * static_cast<double>(f % 1000) / 999.0;
  };
  struct Case {
    const char* what;
    int bytes, channels;
    std::size_t frames, maxBins;
    std::function<double(std::size_t, int)> wave;
  };
  const Case cases[] = {
      {"16-bit mono sine", 2, 1, 10000, 128, sine},
      {"16-bit stereo, channels apart", 2, 2, 10001, 128, ramp},
      {"16-bit stereo bursts", 2, 2, 40000, 64, bursts},
      {"8-bit unsigned mono", 1, 1, 5000, 128, sine},
      {"8-bit unsigned stereo bursts", 1, 2, 9999, 128, bursts},
      {"24-bit stereo", 3, 2, 7000, 128, ramp},
      {"32-bit mono bursts", 4, 1, 6000, 32, bursts},
      {"16-bit, 3 channels (no lanes)", 2, 3, 4000, 128, sine},
      {"16-bit, 4 channels", 2, 4, 3000, 128, bursts},
      {"16-bit, 6 channels (no lanes)", 2, 6, 2500, 128, ramp},
      {"8-bit, 8 channels", 1, 8, 2000, 128, bursts},
      {"fewer frames than bins: one a frame", 2, 2, 50, 128, sine},
      {"exactly maxBins frames", 2, 1, 128, 128, ramp},
      {"twice maxBins frames", 2, 1, 256, 128, ramp},
      {"one frame", 2, 2, 1, 128, sine},
      {"full scale", 2, 1, 300, 128, [](std::size_t f, int) { return f % 2 ? 1.0 : -1.0; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Signal s = MakeSignal(c.bytes, c.channels, c.frames, c.wave);
    if (std::string(c.what) == "full scale") s.values[5] = -32768;  // the lowest a sample holds
    const std::vector<std::uint8_t> bytes = s.Bytes();
    const Peaks want = Expected(s, c.maxBins);
    if (c.frames > c.maxBins) {
      EXPECT_GT(want.Bins(), c.maxBins / 2);
      EXPECT_LE(want.Bins(), c.maxBins);
    }
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{7},
                                    std::size_t{4096}, bytes.size() + 1}) {
      SCOPED_TRACE("chunks of " + std::to_string(chunk));
      ExpectPeaks(EnvelopeInChunks(s, bytes, chunk, c.maxBins), want);
    }
  }
}

TEST(PeakEnvelopeTest, ScalesEachContainerToSixteenBits) {
  struct Case {
    const char* what;
    int bytes;
    std::vector<std::int64_t> values;  // low, high
    std::int16_t wantLow, wantHigh;
  };
  const Case cases[] = {
      {"8-bit: 128 is silence", 1, {128, 128}, 0, 0},
      {"8-bit extremes", 1, {0, 255}, -32768, 32512},
      {"16-bit extremes", 2, {-32768, 32767}, -32768, 32767},
      {"24-bit extremes", 3, {-8388608, 8388607}, -32768, 32767},
      {"24-bit: the top 16 bits", 3, {-256, 511}, -1, 1},
      {"32-bit extremes", 4, {INT32_MIN, INT32_MAX}, -32768, 32767},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Signal s{c.bytes, 1, c.values};
    PeakEnvelope envelope(s.Layout());
    envelope.Add(s.Bytes());
    const Peaks p = envelope.Result();
    ASSERT_EQ(p.Bins(), 2u);
    EXPECT_EQ(*std::min_element(p.Low.begin(), p.Low.end()), c.wantLow);
    EXPECT_EQ(*std::max_element(p.High.begin(), p.High.end()), c.wantHigh);
  }
}

TEST(PeakEnvelopeTest, ATrailingPartOfAFrameCountsForNothing) {
  const Signal s = MakeSignal(2, 2, 10, [](std::size_t f, int) { return f * 0.05; });
  std::vector<std::uint8_t> bytes = s.Bytes();
  bytes.insert(bytes.end(), {0xFF, 0x7F, 0xFF});  // a loud left sample and half a right one
  const Peaks p = EnvelopeInChunks(s, bytes, 3, 128);
  ExpectPeaks(p, Expected(s, 128));
}

TEST(PeakEnvelopeTest, LayoutsWithoutAnEnvelope) {
  struct Case {
    const char* what;
    PcmLayout layout;
  };
  const Case cases[] = {
      {"no channels", {0, 16, 0}},
      {"12 bits", {1, 12, 1}},
      {"4 bits", {2, 4, 0}},
      {"40 bits", {1, 40, 5}},
      {"more channels than drawn", {9, 16, 18}},
      {"block align that wrapped (65535 channels)", {65535, 16, 65534}},
      {"block align other than the samples'", {2, 16, 2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PeakEnvelope envelope(c.layout);
    EXPECT_FALSE(envelope.Draws());
    envelope.Add(std::vector<std::uint8_t>(100, 0x40));
    const Peaks p = envelope.Result();
    EXPECT_EQ(p.Channels, 0);
    EXPECT_EQ(p.Bins(), 0u);
  }
  const PeakEnvelope empty(PcmLayout{1, 16, 2});
  EXPECT_TRUE(empty.Draws());
  EXPECT_EQ(empty.Result().Bins(), 0u);
  EXPECT_EQ(empty.Result().Frames, 0u);
}

}  // namespace
}  // namespace sb0::audio
