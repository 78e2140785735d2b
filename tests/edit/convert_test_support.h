// What the converter's tests share: a conversion of a WAV file's bytes read out whole, checked
// against the length the converter announced, and the output's samples as numbers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "edit/convert.h"
#include "fixtures/files.h"

namespace sb0::edit {

struct Converted {
  std::uint64_t Frames = 0;  // OutputFrames()
  testing::Bytes Bytes;      // everything Read() gave, in reads of `chunk` bytes
};

inline Converted Convert(const testing::Bytes& wavFile, const PcmFormat& target,
                         std::size_t chunk) {
  testing::TempDir dir;
  testing::WriteFileBytes(dir / "in.wav", wavFile);
  audio::WavReader wav = audio::WavReader::Open(dir / "in.wav");
  SoundConverter converter(wav, target);
  EXPECT_EQ(converter.Target(), target);
  EXPECT_EQ(converter.OutputBytes(),
            converter.OutputFrames() * target.Channels * (target.BitsPerSample / 8u));
  Converted out{converter.OutputFrames(), {}};
  testing::Bytes buffer(chunk);
  while (const std::size_t got = converter.Read(buffer)) {
    out.Bytes.insert(out.Bytes.end(), buffer.begin(),
                     buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }
  EXPECT_EQ(out.Bytes.size(), converter.OutputBytes());
  EXPECT_EQ(converter.Read(buffer), 0u) << "more after the end";
  return out;
}

// Little-endian signed samples of `bits` (8-bit ones unsigned around 128).
inline std::vector<std::int64_t> OutputSamples(const testing::Bytes& b, int bits) {
  std::vector<std::int64_t> s;
  const std::size_t width = static_cast<std::size_t>(bits) / 8;
  for (std::size_t at = 0; at + width <= b.size(); at += width) {
    if (bits == 8) {
      s.push_back(std::int64_t{b[at]} - 128);
      continue;
    }
    std::uint64_t u = 0;
    for (std::size_t i = 0; i < width; ++i) u |= std::uint64_t{b[at + i]} << (8 * i);
    const int shift = 64 - bits;
    s.push_back(static_cast<std::int64_t>(u << shift) >> shift);
  }
  return s;
}

}  // namespace sb0::edit
