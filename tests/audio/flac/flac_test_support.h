// What the FLAC tests share: sound to encode, the encoder run over a byte target held in memory,
// and FLAC files decoded and taken apart with libFLAC's own decoder and metadata, so that what
// the encoder wrote is read by the library itself and not by the reader under test.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/flac/flac_encoder.h"

namespace sb0::testing {

using Bytes = std::vector<std::uint8_t>;

// PCM of a layout: a slow tone under noise, so that it compresses as sound does, with the
// format's extremes and zero crossings in its first frames. In the WAV data's bytes.
Bytes TestPcm(const audio::PcmLayout& layout, std::size_t frames, std::uint32_t seed);

// The layout of integer PCM of whole bytes: block align channels * bits / 8.
audio::PcmLayout Layout(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits);

// The encoder run over `pcm`, Append'ed `chunk` bytes at a time. With `rewritable`, the target
// takes the header's completion; without, it is a stream that cannot go back.
struct Encoded {
  Bytes File;
  audio::FlacWritten Written;
  std::size_t Writes = 0;  // calls of the target's Write
};
Encoded Encode(const audio::PcmLayout& layout, std::span<const std::uint8_t> pcm,
               const audio::FlacSettings& settings, bool rewritable, std::size_t chunk = 1 << 16);

// A FLAC file as libFLAC reads it.
struct DecodedFlac {
  std::string Error;  // libFLAC's complaint; empty when the file decoded whole
  unsigned Channels = 0, Bits = 0, Rate = 0;
  std::uint64_t TotalInHeader = 0;
  std::array<std::uint8_t, 16> Md5{};
  bool Md5Checked = false;              // a signature was there and libFLAC compared it
  std::vector<std::int32_t> Samples;    // interleaved
  std::vector<std::string> Tags;        // "NAME=value", in order
  std::vector<std::string> BlockTypes;  // the metadata blocks in order ("STREAMINFO", ...)
  std::uint32_t PaddingBytes = 0;
  std::size_t SeekPoints = 0, Placeholders = 0;
};
DecodedFlac DecodeFlac(std::span<const std::uint8_t> file);

// Decoded samples as a WAV file's data bytes: whole bytes, 8-bit unsigned, little-endian.
Bytes WavDataOf(const std::vector<std::int32_t>& samples, unsigned bits);

// A FLAC file made by libFLAC directly from 32-bit samples of any bits (4 to 32), for what the
// product's encoder never writes. `totalInHeader`: whether STREAMINFO gets the frame count.
Bytes LibFlacFile(unsigned channels, unsigned bits, unsigned rate,
                  const std::vector<std::int32_t>& samples, bool totalInHeader = true);

// The body of a WAV file's data chunk, found by walking its chunks.
Bytes WavDataChunk(std::span<const std::uint8_t> wav);

}  // namespace sb0::testing
