// The peak envelope.
#include "audio/peak_envelope.h"

#include <algorithm>
#include <limits>

namespace sb0::audio {

namespace {

// One sample of each container size: read from its little-endian bytes (8 bits unsigned, the
// rest signed) into the type its lowest and highest are kept in, and scaled to 16 bits.
template <std::size_t Bytes>
struct Sample;

template <>
struct Sample<1> {
  using Type = std::uint8_t;
  static Type At(const std::uint8_t* p) { return p[0]; }
  static std::int16_t To16(std::int32_t v) { return static_cast<std::int16_t>((v - 128) * 256); }
};
template <>
struct Sample<2> {
  using Type = std::int16_t;
  static Type At(const std::uint8_t* p) { return static_cast<std::int16_t>(p[0] | p[1] << 8); }
  static std::int16_t To16(std::int32_t v) { return static_cast<std::int16_t>(v); }
};
template <>
struct Sample<3> {
  using Type = std::int32_t;
  static Type At(const std::uint8_t* p) {
    // The top byte's sign reaches bit 31 by the shift up, and back down by the arithmetic one.
    const std::uint32_t raw =
        std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
    return static_cast<std::int32_t>(raw << 8) >> 8;
  }
  static std::int16_t To16(std::int32_t v) { return static_cast<std::int16_t>(v >> 8); }
};
template <>
struct Sample<4> {
  using Type = std::int32_t;
  static Type At(const std::uint8_t* p) {
    return static_cast<std::int32_t>(std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                                     std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24);
  }
  static std::int16_t To16(std::int32_t v) { return static_cast<std::int16_t>(v >> 16); }
};

// The lowest and highest sample of each channel over `samples` interleaved samples that start
// at channel 0, folded into low[channel] and high[channel]. Where the channel count divides the
// lane count, the samples are taken 16 at a time into lanes of their own, a loop the compiler
// turns into vector min and max; lane l then holds channel l % channels.
template <std::size_t Bytes>
void FoldMinMax(const std::uint8_t* data, std::size_t samples, std::size_t channels,
                std::int32_t* low, std::int32_t* high) {
  using S = Sample<Bytes>;
  using T = typename S::Type;
  constexpr std::size_t kLanes = 16;
  std::size_t i = 0;
  if (kLanes % channels == 0 && samples >= kLanes) {
    std::array<T, kLanes> lo{}, hi{};
    for (std::size_t l = 0; l < kLanes; ++l) lo[l] = hi[l] = S::At(data + l * Bytes);
    for (; i + kLanes <= samples; i += kLanes) {
      const std::uint8_t* at = data + i * Bytes;
      for (std::size_t l = 0; l < kLanes; ++l) {
        const T v = S::At(at + l * Bytes);
        lo[l] = std::min(lo[l], v);
        hi[l] = std::max(hi[l], v);
      }
    }
    for (std::size_t l = 0; l < kLanes; ++l) {
      const std::size_t c = l % channels;
      low[c] = std::min<std::int32_t>(low[c], lo[l]);
      high[c] = std::max<std::int32_t>(high[c], hi[l]);
    }
  }
  // The rest starts at a whole frame: i is 0 or a multiple of kLanes, which channels divides.
  for (std::size_t c = 0; i < samples; ++i) {
    const std::int32_t v = S::At(data + i * Bytes);
    low[c] = std::min(low[c], v);
    high[c] = std::max(high[c], v);
    if (++c == channels) c = 0;
  }
}

}  // namespace

PeakEnvelope::PeakEnvelope(PcmLayout layout, std::size_t maxBins)
    : maxBins_(std::max<std::size_t>(2, maxBins & ~std::size_t{1})) {
  const std::size_t bits = layout.BitsPerSample;
  const bool whole = bits >= 8 && bits <= 32 && bits % 8 == 0;
  if (!whole || layout.Channels == 0 || layout.Channels > kMaxChannels ||
      layout.BlockAlign != bits / 8 * layout.Channels) {
    return;
  }
  channels_ = layout.Channels;
  sampleBytes_ = bits / 8;
  frameBytes_ = layout.BlockAlign;
  low_.fill(std::numeric_limits<std::int32_t>::max());
  high_.fill(std::numeric_limits<std::int32_t>::min());
  // Room for every bin up front, so that adding bytes never asks for memory.
  lows_.reserve(maxBins_ * channels_);
  highs_.reserve(maxBins_ * channels_);
}

void PeakEnvelope::Add(std::span<const std::uint8_t> bytes) {
  if (!Draws()) return;
  if (carried_ != 0) {
    const std::size_t take = std::min(frameBytes_ - carried_, bytes.size());
    std::copy_n(bytes.begin(), take, carry_.begin() + static_cast<std::ptrdiff_t>(carried_));
    carried_ += take;
    bytes = bytes.subspan(take);
    if (carried_ < frameBytes_) return;
    AddFrames(carry_.data(), 1);
    carried_ = 0;
  }
  const std::uint64_t frames = bytes.size() / frameBytes_;
  AddFrames(bytes.data(), frames);
  const std::span<const std::uint8_t> rest = bytes.subspan(frames * frameBytes_);
  std::copy(rest.begin(), rest.end(), carry_.begin());
  carried_ = rest.size();
}

void PeakEnvelope::AddFrames(const std::uint8_t* data, std::uint64_t frames) {
  while (frames > 0) {
    // A full envelope makes room only once another bin is needed.
    if (inBin_ == 0 && lows_.size() == maxBins_ * channels_) JoinNeighbours();
    const std::uint64_t take = std::min(frames, binFrames_ - inBin_);
    const std::size_t samples = static_cast<std::size_t>(take) * channels_;
    switch (sampleBytes_) {
      case 1:
        FoldMinMax<1>(data, samples, channels_, low_.data(), high_.data());
        break;
      case 2:
        FoldMinMax<2>(data, samples, channels_, low_.data(), high_.data());
        break;
      case 3:
        FoldMinMax<3>(data, samples, channels_, low_.data(), high_.data());
        break;
      default:
        FoldMinMax<4>(data, samples, channels_, low_.data(), high_.data());
        break;
    }
    data += take * frameBytes_;
    frames -= take;
    frames_ += take;
    inBin_ += take;
    if (inBin_ == binFrames_) CloseBin();
  }
}

namespace {

std::int16_t To16(std::size_t sampleBytes, std::int32_t v) {
  switch (sampleBytes) {
    case 1:
      return Sample<1>::To16(v);
    case 2:
      return Sample<2>::To16(v);
    case 3:
      return Sample<3>::To16(v);
    default:
      return Sample<4>::To16(v);
  }
}

}  // namespace

void PeakEnvelope::CloseBin() {
  for (std::size_t c = 0; c < channels_; ++c) {
    lows_.push_back(To16(sampleBytes_, low_[c]));
    highs_.push_back(To16(sampleBytes_, high_[c]));
  }
  low_.fill(std::numeric_limits<std::int32_t>::max());
  high_.fill(std::numeric_limits<std::int32_t>::min());
  inBin_ = 0;
}

void PeakEnvelope::JoinNeighbours() {
  // Each pair of neighbours becomes one bin twice as wide.
  const std::size_t half = maxBins_ / 2;
  for (std::size_t b = 0; b < half; ++b) {
    for (std::size_t c = 0; c < channels_; ++c) {
      const std::size_t left = 2 * b * channels_ + c, right = left + channels_;
      lows_[b * channels_ + c] = std::min(lows_[left], lows_[right]);
      highs_[b * channels_ + c] = std::max(highs_[left], highs_[right]);
    }
  }
  lows_.resize(half * channels_);
  highs_.resize(half * channels_);
  binFrames_ *= 2;
}

Peaks PeakEnvelope::Result() const {
  Peaks peaks;
  if (!Draws()) return peaks;
  peaks.Channels = static_cast<std::uint16_t>(channels_);
  peaks.FramesPerBin = binFrames_;
  peaks.Frames = frames_;
  peaks.Low = lows_;
  peaks.High = highs_;
  if (inBin_ != 0) {
    for (std::size_t c = 0; c < channels_; ++c) {
      peaks.Low.push_back(To16(sampleBytes_, low_[c]));
      peaks.High.push_back(To16(sampleBytes_, high_[c]));
    }
  }
  return peaks;
}

}  // namespace sb0::audio
