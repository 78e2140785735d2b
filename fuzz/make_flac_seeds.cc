// Writes the seed corpus of the FLAC reader's fuzz target, files made by the product's own
// encoder from the fixtures' samples:  make_flac_seeds DIR  ->  DIR/flac_reader
// Short sounds (one or two frames each, so that a mutation reaches every part of a file) in
// each sample width, one to six channels, the three compression levels that pick different
// predictors, and a stream's file without frame count or MD5.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "audio/flac/flac_encoder.h"
#include "fixtures/files.h"
#include "fixtures/wav_files.h"

namespace {

namespace audio = sb0::audio;
using sb0::testing::Bytes;

// A tone with a little of the fixtures' pattern over it, in the WAV data's bytes.
Bytes Pcm(unsigned channels, unsigned bits, std::size_t frames) {
  const Bytes pattern = sb0::testing::PatternBytes(frames * channels, 3);
  const double top = std::ldexp(1.0, static_cast<int>(bits) - 1) - 1;
  std::vector<std::int32_t> samples;
  for (std::size_t i = 0; i < frames * channels; ++i) {
    const double tone = 0.7 * std::sin(0.05 * static_cast<double>(i / channels) + i % channels);
    samples.push_back(
        static_cast<std::int32_t>(std::lround(top * (tone + (pattern[i] - 128) / 4096.0))));
  }
  return sb0::testing::IntSampleBytes(samples, static_cast<int>(bits));
}

Bytes Encode(unsigned channels, unsigned bits, std::size_t frames, int level, bool stream) {
  const auto blockAlign = static_cast<std::uint16_t>(channels * bits / 8);
  const audio::PcmLayout layout{.Channels = static_cast<std::uint16_t>(channels),
                                .BitsPerSample = static_cast<std::uint16_t>(bits),
                                .BlockAlign = blockAlign,
                                .SampleRate = 44100};
  audio::FlacSettings settings;
  settings.CompressionLevel = level;
  if (!stream) settings.Frames = frames;
  settings.HoldBytes = 0;
  settings.Tags = {{"TITLE", "seed"}};
  Bytes file;
  audio::FlacTarget target;
  target.Write = [&](std::span<const std::uint8_t> b) {
    file.insert(file.end(), b.begin(), b.end());
  };
  if (!stream) {
    target.Rewrite = [&](std::uint64_t at, std::span<const std::uint8_t> b) {
      std::copy(b.begin(), b.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    };
  }
  audio::FlacEncoder encoder(layout, settings, target);
  encoder.Append(Pcm(channels, bits, frames));
  encoder.Finish();
  return file;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_flac_seeds DIR\n");
    return 2;
  }
  const std::string dir = std::string(argv[1]) + "/flac_reader";
  std::filesystem::create_directories(dir);
  struct Seed {
    const char* name;
    unsigned channels, bits;
    std::size_t frames;
    int level;
    bool stream;
  };
  const Seed seeds[] = {
      {"mono8", 1, 8, 300, 5, false},
      {"stereo16", 2, 16, 300, 5, false},
      {"stereo16-level0", 2, 16, 300, 0, false},
      {"stereo16-level8", 2, 16, 300, 8, false},
      {"six24", 6, 24, 120, 5, false},
      {"stereo32", 2, 32, 200, 5, false},
      {"two-frames", 1, 16, 4200, 5, false},
      {"stream", 2, 16, 300, 5, true},
      {"empty", 1, 16, 0, 5, false},
  };
  for (const Seed& s : seeds) {
    sb0::testing::WriteFileBytes(dir + "/" + s.name + ".flac",
                                 Encode(s.channels, s.bits, s.frames, s.level, s.stream));
  }
  return 0;
}
