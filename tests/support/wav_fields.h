// WAV header fields read back from a written file, for assertions.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace sb0::testing {

// The fields of a 44-byte RIFF/WAVE header, read back from a file's first bytes.
struct WavFields {
  std::string Riff, Wave, Fmt, Data;  // the four tags
  std::uint32_t RiffSize = 0;
  std::uint32_t FmtSize = 0;
  std::uint16_t FormatTag = 0;
  std::uint16_t Channels = 0;
  std::uint32_t SampleRate = 0;
  std::uint32_t ByteRate = 0;
  std::uint16_t BlockAlign = 0;
  std::uint16_t BitsPerSample = 0;
  std::uint32_t DataSize = 0;
};

// Parses the first 44 bytes; adds a test failure when there are fewer.
WavFields ParseWavHeader(std::span<const std::uint8_t> file);

}  // namespace sb0::testing
