// Fuzz target: the WAV reader's chunk walk on any bytes, in memory. What it takes is checked
// against the raw bytes: a data chunk wholly inside the input, whole frames, a PCM format; what
// it refuses it refuses with WavFormatError only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>

#include "audio/wav_reader.h"
#include "fuzz_input.h"

namespace {

namespace audio = sb0::audio;

void Check(bool ok, const char* what) { sb0::fuzz::Check(ok, "fuzz_wav_reader", what); }

using sb0::fuzz::Le32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  const audio::ReadAt read = [input](std::uint64_t at, std::span<std::uint8_t> buffer) {
    Check(!buffer.empty(), "an empty read");
    if (at >= input.size()) return std::size_t{0};
    const std::size_t n = std::min<std::size_t>(buffer.size(), input.size() - at);
    std::memcpy(buffer.data(), input.data() + at, n);
    return n;
  };
  audio::WavSound s;
  try {
    s = audio::ParseWav(read, size);
  } catch (const audio::WavFormatError&) {
    return 0;
  }
  Check(size >= 12 && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WAVE", 4) == 0,
        "taken without RIFF/WAVE");
  Check(s.DataOffset >= 20 && std::uint64_t{s.DataOffset} + s.DataSize <= size,
        "data outside the input");
  Check(std::memcmp(data + s.DataOffset - 8, "data", 4) == 0 &&
            Le32(data + s.DataOffset - 4) == s.DataSize,
        "data chunk header");
  Check(s.FormatTag == audio::kWaveFormatPcm || s.FormatTag == audio::kWaveFormatExtensible,
        "format tag");
  Check(s.Channels > 0 && s.SampleRate > 0 && s.BitsPerSample > 0 && s.BitsPerSample % 8 == 0,
        "format fields");
  Check(s.BlockAlign == s.Channels * (s.BitsPerSample / 8) && s.DataSize % s.BlockAlign == 0,
        "whole frames");
  return 0;
}
