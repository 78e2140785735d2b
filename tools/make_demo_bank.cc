// make_demo_bank: writes a small bank and its stream file, to try the tool on.
//
//   make_demo_bank DIR   writes DIR/demo.sb0 and DIR/demo.str
//
// The bank holds two in-bank sounds (16-bit PCM tones), two streamed parts of one format that the
// tool joins into one group file, a skipped entry, and a stereo streamed part of its own.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <numbers>
#include <string>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/stream_parts.h"

namespace {

using sb0::testing::Bytes;
constexpr std::int32_t kRate = 22050;

std::vector<std::int16_t> Tone(double hz, double seconds, int channels) {
  const auto frames = static_cast<std::size_t>(seconds * kRate);
  std::vector<std::int16_t> samples;
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / kRate;
    for (int c = 0; c < channels; ++c) {
      const double f = hz * (c + 1);
      samples.push_back(static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * f * t)));
    }
  }
  return samples;
}

// A streamed part: a lead-in of `leadIn` frames, then the rest ADPCM-coded from the lead-in's
// last frame.
Bytes StreamPart(const std::vector<std::int16_t>& samples, int channels, std::size_t leadIn) {
  const std::size_t leadInSamples = leadIn * static_cast<std::size_t>(channels);
  sb0::audio::AdpcmState start;
  if (leadInSamples > 0) {
    start.Channels[0].Predictor = samples[leadInSamples - static_cast<std::size_t>(channels)];
    if (channels == 2) start.Channels[1].Predictor = samples[leadInSamples - 1];
  }
  return sb0::testing::StreamPartBytes(
      sb0::testing::EncodedPart(samples, channels == 2, leadIn, start));
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_demo_bank DIR\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/";

  sb0::testing::BankBuilder bank;
  bank.SetHeaderFiller(0, 0);
  Bytes stream;
  const auto add = [&](sb0::testing::EntrySpec e) {
    e.Filler = 0;
    bank.AddEntry(e);
  };
  auto inBank = [&](const std::string& name, double hz) {
    const Bytes pcm = sb0::testing::SampleBytes(Tone(hz, 0.5, 1));
    const std::size_t at = bank.AddInBankSound(name, pcm, {16, 1, kRate});
    bank.Entry(at).Filler = 0;
  };
  auto streamed = [&](double hz, int channels) {
    const Bytes part = StreamPart(Tone(hz, 1.0, channels), channels, 64);
    const std::size_t at =
        bank.AddStreamPart("demo.str", static_cast<std::uint32_t>(stream.size()),
                           static_cast<std::uint32_t>(part.size()), {16, channels, kRate});
    bank.Entry(at).Filler = 0;
    stream.insert(stream.end(), part.begin(), part.end());
  };
  inBank("beep.wav", 880);
  streamed(330, 1);
  streamed(440, 1);
  sb0::testing::EntrySpec marker;
  marker.Kind = 0;
  marker.Name = "marker";
  add(marker);
  streamed(220, 2);
  inBank("boop.wav", 440);

  try {
    bank.WriteTo(dir + "demo.sb0");
    sb0::testing::WriteFileBytes(dir + "demo.str", stream);
  } catch (const std::exception&) {
    std::fprintf(stderr, "make_demo_bank: cannot write into %s\n", argv[1]);
    return 1;
  }
  return 0;
}
