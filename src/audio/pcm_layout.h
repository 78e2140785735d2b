// How a sound's data bytes split into frames and samples, and how fast they play: the format
// fields of its WAV header, for whatever reads or writes the data in another form.
#pragma once

#include <cstdint>

namespace sb0::audio {

struct PcmLayout {
  std::uint16_t Channels = 0;
  std::uint16_t BitsPerSample = 0;  // 8: unsigned bytes; 16, 24, 32: signed little-endian
  std::uint16_t BlockAlign = 0;     // the bytes of one frame
  std::uint32_t SampleRate = 0;
  friend bool operator==(const PcmLayout&, const PcmLayout&) = default;
};

}  // namespace sb0::audio
