// WAV header fields for assertions.
#include "support/wav_fields.h"

#include <gtest/gtest.h>

namespace sb0::testing {

namespace {

// Reads a WAV header back into fields a test can compare. ParseWavHeader checks the length once,
// then takes each field from its fixed offset through Le32, Le16 and a tag reader, none of which
// checks bounds.
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

}  // namespace

WavFields ParseWavHeader(std::span<const std::uint8_t> file) {
  WavFields f;
  if (file.size() < 44) {
    ADD_FAILURE() << "a WAV file of " << file.size() << " bytes has no whole header";
    // Default fields, so the caller's comparisons see empty tags and zeros.
    return f;
  }
  auto tag = [&](std::size_t at) { return std::string(file.begin() + at, file.begin() + at + 4); };
  f.Riff = tag(0);
  f.RiffSize = Le32(file, 4);
  f.Wave = tag(8);
  f.Fmt = tag(12);
  f.FmtSize = Le32(file, 16);
  f.FormatTag = Le16(file, 20);
  f.Channels = Le16(file, 22);
  f.SampleRate = Le32(file, 24);
  f.ByteRate = Le32(file, 28);
  f.BlockAlign = Le16(file, 32);
  f.BitsPerSample = Le16(file, 34);
  // With another chunk after fmt, this shows that chunk's tag.
  f.Data = tag(36);
  f.DataSize = Le32(file, 40);
  return f;
}

}  // namespace sb0::testing
