// make_flac_bench_inputs: writes the banks of bench/flac-extract, which sets one FLAC extraction
// against a WAV extraction followed by the flac tool.
//
//   make_flac_bench_inputs DIR [BANKS] [SOUNDS] [SECONDS]
//
// Writes DIR/b000.sb0 ... : BANKS banks (default 8) of SOUNDS in-bank sounds (default 8) of
// SECONDS seconds (default 10) each, half 16-bit stereo at 44100 Hz and half 16-bit mono at
// 22050 Hz, each a few tones that glide under a little noise, so that they compress about as
// sound does. Prints the bytes of sample data it wrote.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <numbers>
#include <string>

#include "fixtures/bank_builder.h"

namespace {

using sb0::testing::Bytes;

// A sound of `frames` frames: three tones whose pitch glides, their levels wandering, under
// noise some 40 dB down; 16-bit little-endian, the channels a little apart.
Bytes Sound(std::size_t frames, int channels, double rate, std::uint32_t seed) {
  Bytes out;
  out.reserve(frames * static_cast<std::size_t>(channels) * 2);
  std::uint32_t noise = seed * 2654435761u + 1;
  double phase[3] = {0, 0, 0};
  const double base[3] = {110.0 * (1 + seed % 5), 330.0 + 7 * (seed % 11), 1250.0 + 13 * seed};
  for (std::size_t i = 0; i < frames; ++i) {
    const double t = static_cast<double>(i) / rate;
    double value = 0;
    for (int k = 0; k < 3; ++k) {
      phase[k] += 2 * std::numbers::pi * base[k] * (1 + 0.05 * std::sin(0.3 * t + k)) / rate;
      value += (0.3 - 0.08 * k) * (0.6 + 0.4 * std::sin(0.7 * t * (k + 1))) * std::sin(phase[k]);
    }
    for (int c = 0; c < channels; ++c) {
      noise = noise * 1664525u + 1013904223u;
      const double hiss = (static_cast<double>(noise >> 8) / (1 << 24) - 0.5) * 0.02;
      const double v = (c == 0 ? value : 0.8 * value) + hiss;
      const auto sample = static_cast<std::int16_t>(std::lround(std::clamp(v, -1.0, 1.0) * 30000));
      out.push_back(static_cast<std::uint8_t>(sample & 0xFF));
      out.push_back(static_cast<std::uint8_t>((static_cast<std::uint16_t>(sample) >> 8) & 0xFF));
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: make_flac_bench_inputs DIR [BANKS] [SOUNDS] [SECONDS]\n");
    return 2;
  }
  const std::string dir = argv[1];
  const int banks = argc > 2 ? std::atoi(argv[2]) : 8;
  const int sounds = argc > 3 ? std::atoi(argv[3]) : 8;
  const double seconds = argc > 4 ? std::atof(argv[4]) : 10;
  std::uint64_t bytes = 0;
  try {
    for (int b = 0; b < banks; ++b) {
      sb0::testing::BankBuilder bank;
      for (int s = 0; s < sounds; ++s) {
        const bool stereo = s % 2 == 0;
        const double rate = stereo ? 44100 : 22050;
        const Bytes data = Sound(static_cast<std::size_t>(seconds * rate), stereo ? 2 : 1, rate,
                                 static_cast<std::uint32_t>(b * sounds + s + 1));
        bytes += data.size();
        bank.AddInBankSound("sound_" + std::to_string(s) + ".wav", data,
                            {16, stereo ? 2 : 1, static_cast<std::int32_t>(rate)});
      }
      char name[32];
      std::snprintf(name, sizeof name, "/b%03d.sb0", b);
      bank.WriteTo(dir + name);
    }
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "make_flac_bench_inputs: %s\n", failure.what());
    return 1;
  }
  std::printf("sample_bytes=%llu\n", static_cast<unsigned long long>(bytes));
  return 0;
}
