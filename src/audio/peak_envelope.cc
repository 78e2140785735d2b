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

// The lowest and highest sample of each channel over `frames` frames, folded into low[channel]
// and high[channel]. For one or two channels (`Channels`, known at compile time), a plain loop
// over the frames in the samples' own type, which the compiler turns into vector min and max; a
// lane trick that gathered the samples 16 at a time ran up to ten times slower on the short bins
// of short sounds. Any other count goes sample by sample.
template <std::size_t Bytes, std::size_t Channels>
void FoldFrames(const std::uint8_t* data, std::size_t frames, std::int32_t* low,
                std::int32_t* high) {
  using S = Sample<Bytes>;
  using T = typename S::Type;
  std::array<T, Channels> lo, hi;
  lo.fill(std::numeric_limits<T>::max());
  hi.fill(std::numeric_limits<T>::min());
  for (std::size_t f = 0; f < frames; ++f) {
    for (std::size_t c = 0; c < Channels; ++c) {
      const T v = S::At(data + (f * Channels + c) * Bytes);
      lo[c] = std::min(lo[c], v);
      hi[c] = std::max(hi[c], v);
    }
  }
  for (std::size_t c = 0; c < Channels; ++c) {
    low[c] = std::min<std::int32_t>(low[c], lo[c]);
    high[c] = std::max<std::int32_t>(high[c], hi[c]);
  }
}

template <std::size_t Bytes>
void FoldFramesOf(const std::uint8_t* data, std::size_t frames, std::size_t channels,
                  std::int32_t* low, std::int32_t* high) {
  if (channels == 1) return FoldFrames<Bytes, 1>(data, frames, low, high);
  if (channels == 2) return FoldFrames<Bytes, 2>(data, frames, low, high);
  const std::size_t samples = frames * channels;
  for (std::size_t i = 0, c = 0; i < samples; ++i) {
    const std::int32_t v = Sample<Bytes>::At(data + i * Bytes);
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
  // The first frames may start at the width they alone need: the bins at the narrower widths
  // would all be joined into those anyway, since a sound never needs narrower bins as it grows.
  if (frames_ == 0 && inBin_ == 0) {
    while ((frames + binFrames_ - 1) / binFrames_ > maxBins_) binFrames_ *= 2;
  }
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
    const auto count = static_cast<std::size_t>(take);
    switch (sampleBytes_) {
      case 1:
        FoldFramesOf<1>(data, count, channels_, low_.data(), high_.data());
        break;
      case 2:
        FoldFramesOf<2>(data, count, channels_, low_.data(), high_.data());
        break;
      case 3:
        FoldFramesOf<3>(data, count, channels_, low_.data(), high_.data());
        break;
      default:
        FoldFramesOf<4>(data, count, channels_, low_.data(), high_.data());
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
