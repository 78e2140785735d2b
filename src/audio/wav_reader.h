// Reading a WAV file that a user hands in (integer PCM or IEEE float): its fmt and data chunks,
// then its sample bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

#include "platform/file.h"

namespace sb0::audio {

// A WAV file that cannot be taken as PCM or float samples: not RIFF/WAVE, a compressed format, a
// header that is malformed or that the file ends inside. what() says which, in words for the user.
class WavFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::uint16_t kWaveFormatPcm = 0x0001;
inline constexpr std::uint16_t kWaveFormatIeeeFloat = 0x0003;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;

// What the fmt and data chunks say, as far as they are needed to copy or encode the samples.
struct WavSound {
  std::uint16_t FormatTag = 0;      // kWaveFormatPcm, kWaveFormatIeeeFloat or kWaveFormatExtensible
  bool Float = false;               // IEEE float samples (of 32 or 64 bits), not integer PCM
  std::uint16_t Channels = 0;       // 1 or more
  std::uint32_t SampleRate = 0;     // 1 or more
  std::uint16_t BitsPerSample = 0;  // the container's bits: 8, 16, 24, 32, ...
  std::uint16_t BlockAlign = 0;     // Channels * BitsPerSample / 8
  std::uint32_t DataOffset = 0;     // where the data chunk's bytes start in the file
  std::uint32_t DataSize = 0;       // the data chunk's length: whole frames, all in the file
};

// Reads `buffer.size()` bytes at `position`, or fewer where the input ends; returns the count.
using ReadAt = std::function<std::size_t(std::uint64_t position, std::span<std::uint8_t> buffer)>;

// Walks the RIFF chunks of an input of `length` bytes up to its data chunk. Requires "RIFF" ...
// "WAVE", a fmt chunk before the data chunk, format tag 1 (integer PCM: bits a non-zero multiple
// of 8) or 3 (IEEE float: 32 or 64 bits) or WAVE_FORMAT_EXTENSIBLE with the PCM or the float
// subformat under the same rules on bits, BlockAlign equal to Channels * bits / 8, a data chunk
// of whole frames that lies wholly in the input and starts below 2^31. Chunks other than fmt and
// data are skipped; the RIFF size is not trusted (writers of streams leave it 0). Throws
// WavFormatError; whatever `read` throws passes through.
WavSound ParseWav(const ReadAt& read, std::uint64_t length);

// A WAV file open for its samples. Every operation throws platform::IoError when the platform
// refuses it; Open also throws WavFormatError.
class WavReader {
 public:
  static WavReader Open(const std::string& name);

  const WavSound& Sound() const noexcept { return sound_; }
  platform::FileIdentity Identity() const { return file_.Identity(); }

  // The next data bytes: the buffer filled, or with the rest of the data chunk where that is
  // shorter; 0 once the data chunk is all read. A file that shrinks under the reader is an
  // IoError.
  std::size_t ReadData(std::span<std::uint8_t> buffer);

 private:
  WavReader() = default;
  platform::File file_;
  WavSound sound_;
  std::uint32_t left_ = 0;
};

}  // namespace sb0::audio
