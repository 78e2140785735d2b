// The peak envelope of a sound: each stretch's lowest and highest sample per channel, made from
// its data bytes as they go by, in chunks of any size, without knowing the length up front.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "audio/pcm_layout.h"

namespace sb0::audio {

// The envelope: FramesPerBin frames a bin (the last bin may hold fewer), bin-major, each sample
// scaled to 16 bits (8-bit data is unsigned: 128 is silence; 24 and 32 bits keep their top 16).
struct Peaks {
  std::uint16_t Channels = 0;  // 0: the layout has no envelope
  std::uint64_t FramesPerBin = 0;
  std::uint64_t Frames = 0;       // the whole frames seen
  std::vector<std::int16_t> Low;  // [bin * Channels + channel]
  std::vector<std::int16_t> High;

  std::size_t Bins() const noexcept { return Channels == 0 ? 0 : Low.size() / Channels; }
};

// Bins start one frame wide; when MaxBins are full and another is needed, neighbours are joined
// and bins become twice as wide, so a sound of more than MaxBins frames ends with more than
// MaxBins / 2 bins and at most MaxBins, all of one width but the last; a shorter one has a bin
// per frame. The result depends only on the bytes, never
// on how they were cut into chunks. A trailing part of a frame counts for nothing.
class PeakEnvelope {
 public:
  static constexpr std::size_t kMaxChannels = 8;
  static constexpr std::size_t kDefaultMaxBins = 128;

  // A layout is drawn when its samples are whole bytes of 8 to 32 bits, it has 1 to
  // kMaxChannels channels and its block align is their product; any other gets an empty
  // envelope. `maxBins` is even, 2 or more. Takes its memory here (throws std::bad_alloc): Add
  // never allocates.
  explicit PeakEnvelope(PcmLayout layout, std::size_t maxBins = kDefaultMaxBins);

  bool Draws() const noexcept { return channels_ != 0; }

  // The next data bytes of the file.
  void Add(std::span<const std::uint8_t> bytes);

  // The envelope of the bytes so far.
  Peaks Result() const;

 private:
  void AddFrames(const std::uint8_t* data, std::uint64_t frames);
  void CloseBin();
  void JoinNeighbours();

  std::size_t channels_ = 0;
  std::size_t sampleBytes_ = 0;
  std::size_t frameBytes_ = 0;
  std::size_t maxBins_;

  std::array<std::uint8_t, 32> carry_{};  // the start of a frame the last chunk cut
  std::size_t carried_ = 0;

  std::uint64_t binFrames_ = 1;  // the width of a bin
  std::uint64_t inBin_ = 0;      // frames in the open bin
  std::uint64_t frames_ = 0;
  std::array<std::int32_t, kMaxChannels> low_{}, high_{};  // the open bin's, full scale
  std::vector<std::int16_t> lows_, highs_;                 // the closed bins', 16-bit scale
};

}  // namespace sb0::audio
