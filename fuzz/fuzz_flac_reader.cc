// Fuzz target: the FLAC reader on any bytes, in memory. What it refuses it refuses with
// FlacFormatError only; what it takes has a format a WAV file can hold (1 to 8 channels, whole
// bytes of 8 to 32 bits, whole frames), and exactly the data bytes it announces come out, in
// chunks of an awkward size.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/flac/flac_reader.h"
#include "fuzz_input.h"

namespace {

namespace audio = sb0::audio;

void Check(bool ok, const char* what) { sb0::fuzz::Check(ok, "fuzz_flac_reader", what); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> input(data, size);
  std::size_t at = 0;
  const audio::ReadNext read = [&](std::span<std::uint8_t> buffer) {
    Check(!buffer.empty(), "an empty read");
    const std::size_t n = std::min(buffer.size(), input.size() - at);
    std::copy_n(input.begin() + static_cast<std::ptrdiff_t>(at), n, buffer.begin());
    at += n;
    return n;
  };
  std::optional<audio::FlacReader> reader;
  try {
    reader.emplace(audio::FlacReader::Open(read, [&] { at = 0; }));
  } catch (const audio::FlacFormatError&) {
    return 0;
  }
  const audio::WavSound& s = reader->Sound();
  Check(size >= 4 + 4 + 34, "taken without room for a STREAMINFO block");
  Check(s.FormatTag == audio::kWaveFormatPcm && !s.Float, "format tag");
  Check(s.Channels >= 1 && s.Channels <= 8, "channels");
  Check(s.BitsPerSample >= 8 && s.BitsPerSample <= 32 && s.BitsPerSample % 8 == 0, "bits");
  Check(reader->FlacBits() >= 4 && reader->FlacBits() <= s.BitsPerSample &&
            reader->FlacBits() + 8 > s.BitsPerSample,
        "the FLAC file's bits in whole bytes");
  Check(s.SampleRate > 0 && s.BlockAlign == s.Channels * s.BitsPerSample / 8 &&
            s.DataSize % s.BlockAlign == 0,
        "whole frames");
  std::uint64_t total = 0;
  std::vector<std::uint8_t> buffer(999);
  // The input does not change, so nothing fails after Open.
  while (const std::size_t got = reader->ReadData(buffer)) total += got;
  Check(total == s.DataSize, "the bytes that came out");
  return 0;
}
