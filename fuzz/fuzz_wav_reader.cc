// Fuzz target: the WAV reader's chunk walk on any bytes, in memory. What it takes is checked
// against the raw bytes: a data chunk wholly inside the input, whole frames, a PCM or float
// format; what it refuses it refuses with WavFormatError only. One input in eight that it takes
// is then converted to 16-bit mono at 8000 Hz, from a file, and exactly the frames announced must
// come out.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/wav_reader.h"
#include "edit/convert.h"
#include "fixtures/files.h"
#include "fuzz_input.h"

namespace {

namespace audio = sb0::audio;

void Check(bool ok, const char* what) { sb0::fuzz::Check(ok, "fuzz_wav_reader", what); }

using sb0::fuzz::Le32;

// The converter reads a file: one scratch file for every input.
const std::string& ScratchWav() {
  static const sb0::testing::TempDir dir;
  static const std::string path = dir / "in.wav";
  return path;
}

// The 32-bit FNV-1a hash of the bytes.
std::uint32_t Fnv1a(std::span<const std::uint8_t> bytes) {
  std::uint32_t hash = 2166136261u;
  for (const std::uint8_t b : bytes) hash = (hash ^ b) * 16777619u;
  return hash;
}

void CheckConversion(std::span<const std::uint8_t> input, const audio::WavSound& s) {
  namespace edit = sb0::edit;
  constexpr edit::PcmFormat kTarget{8000, 1, 16};
  sb0::testing::WriteFileBytes(ScratchWav(), input);
  audio::WavReader wav = audio::WavReader::Open(ScratchWav());
  Check(wav.Sound().DataSize == s.DataSize && wav.Sound().Float == s.Float, "the file reads alike");
  std::optional<edit::SoundConverter> converter;
  try {
    converter.emplace(wav, kTarget);
  } catch (const edit::ConversionError&) {
    // Only rates more than 256 times apart from the target's are refused.
    Check(s.SampleRate > 8000u * 256 || s.SampleRate * 256ull < 8000, "a conversion refused");
    return;
  }
  // round(frames * 8000 / rate), half up: frames * 16000 stays far below 2^64.
  const std::uint64_t frames = s.DataSize / s.BlockAlign;
  const std::uint64_t want = (frames * 16000 + s.SampleRate) / (2ull * s.SampleRate);
  Check(converter->OutputFrames() == want, "output frames");
  Check(converter->OutputBytes() == want * 2, "output bytes");
  std::uint64_t total = 0;
  std::vector<std::uint8_t> buffer(999);
  while (const std::size_t got = converter->Read(buffer)) total += got;
  Check(total == want * 2, "the bytes that came out");
}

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
  Check(s.FormatTag == audio::kWaveFormatPcm || s.FormatTag == audio::kWaveFormatIeeeFloat ||
            s.FormatTag == audio::kWaveFormatExtensible,
        "format tag");
  Check(s.FormatTag != audio::kWaveFormatPcm || !s.Float, "PCM taken as float");
  Check(s.FormatTag != audio::kWaveFormatIeeeFloat || s.Float, "float taken as PCM");
  Check(!s.Float || s.BitsPerSample == 32 || s.BitsPerSample == 64, "float bits");
  Check(s.Channels > 0 && s.SampleRate > 0 && s.BitsPerSample > 0 && s.BitsPerSample % 8 == 0,
        "format fields");
  Check(s.BlockAlign == s.Channels * (s.BitsPerSample / 8) && s.DataSize % s.BlockAlign == 0,
        "whole frames");
  // At the quality the converter always resamples with, a conversion costs some hundreds of
  // microseconds whatever the sound's length (its filter's set-up and delay), ten times the rest:
  // it is made for one input in eight, picked by a hash of all its bytes, so that no byte the
  // fuzzer favours (a zero at the end) decides it.
  if (Fnv1a(input) % 8 == 0) CheckConversion(input, s);
  return 0;
}
