// The sound converter: samples read as numbers in [-1, 1], mixed down or kept per channel,
// resampled by libsamplerate in pieces when the rates differ, then quantised to the target's
// bits, with triangular dither where that loses bits, and duplicated to the target's channels.
#include "edit/convert.h"

#include <samplerate.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <new>
#include <vector>

#include "platform/byte_order.h"

namespace sb0::edit {

namespace {

// Samples held at once at each step (a frame of many channels is always held whole), so that
// memory stays the same whatever the sound's length.
inline constexpr std::size_t kChunkSamples = 16384;
// The output bytes made at once, beyond one frame.
inline constexpr std::size_t kPendingBytes = 65536;

// The best sinc converter: on tones up to 85 % of the lower Nyquist frequency it agrees with an
// independent high-quality resampler to 85-136 dB at 24 bits, the medium one to 67-71 dB (and
// the fastest to 10-12 dB: 85 % lies in its roll-off). It costs about 4.5 times the medium's
// time, some 2.1-2.6 s of one core for a minute of stereo at 44.1-48 kHz: bank sounds are
// short, so quality wins.
inline constexpr int kConverterType = SRC_SINC_BEST_QUALITY;

// libsamplerate converts between rates at most this many times apart.
inline constexpr double kMaxRatio = 256.0;

bool TargetBitsMade(std::uint16_t bits) {
  return bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// round(frames * to / from), half up, without an intermediate product that could wrap.
std::uint64_t ScaledFrames(std::uint64_t frames, std::uint32_t from, std::uint32_t to) {
  const std::uint64_t whole = frames / from, part = frames % from;
  return whole * to + (part * to + from / 2) / from;
}

// Triangular dither of ±1 step at its peak: the sum of two uniform values, from a small
// generator (xorshift64*) that starts from the same state on every run.
class Dither {
 public:
  double Next() noexcept { return Uniform() + Uniform() - 1.0; }

 private:
  double Uniform() noexcept {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return static_cast<double>((state_ * 0x2545F4914F6CDD1DULL) >> 11) * 0x1p-53;
  }
  std::uint64_t state_ = 0x9E3779B97F4A7C15ULL;
};

// One sample of the file as a number in [-1, 1]: integer PCM scaled by its full range (8-bit
// samples are unsigned around 128), float clipped, a NaN taken as silence. Integer samples wider
// than 64 bits keep their top 64.
double DecodeSample(std::span<const std::uint8_t> b, std::size_t at, std::uint16_t bits,
                    bool isFloat) {
  if (isFloat) {
    double v = 0;
    if (bits == 32) {
      v = std::bit_cast<float>(GetLe32(b, at));
    } else {
      v = std::bit_cast<double>(std::uint64_t{GetLe32(b, at)} | std::uint64_t{GetLe32(b, at + 4)}
                                                                    << 32);
    }
    return std::isnan(v) ? 0.0 : std::clamp(v, -1.0, 1.0);
  }
  if (bits == 8) return (static_cast<double>(GetLe8(b, at)) - 128.0) / 128.0;
  const std::size_t bytes = std::min<std::size_t>(bits / 8u, 8);
  const std::size_t top = at + bits / 8u - bytes;
  std::uint64_t u = 0;
  for (std::size_t i = 0; i < bytes; ++i) u |= std::uint64_t{GetLe8(b, top + i)} << (8 * i);
  const int width = static_cast<int>(8 * bytes);
  // Sign-extended by a shift to the top and an arithmetic shift back.
  const std::int64_t s = static_cast<std::int64_t>(u << (64 - width)) >> (64 - width);
  return std::ldexp(static_cast<double>(s), 1 - width);
}

void WriteSample(std::uint8_t* out, std::int64_t q, std::uint16_t bits) {
  if (bits == 8) {
    out[0] = static_cast<std::uint8_t>(q + 128);
    return;
  }
  const auto u = static_cast<std::uint32_t>(q);
  for (int i = 0; i < bits / 8; ++i) out[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

struct SrcDeleter {
  void operator()(SRC_STATE* s) const noexcept { src_delete(s); }
};

[[noreturn]] void ThrowSrcError(int error) {
  if (error == 1) throw std::bad_alloc();  // SRC_ERR_MALLOC_FAILED
  throw std::logic_error(std::string("the resampler failed: ") + src_strerror(error));
}

}  // namespace

bool IsIntegerPcm(const audio::WavSound& sound) { return !sound.Float; }

bool MatchesFormat(const audio::WavSound& sound, const PcmFormat& target) {
  return IsIntegerPcm(sound) && sound.SampleRate == target.SampleRate &&
         sound.Channels == target.Channels && sound.BitsPerSample == target.BitsPerSample;
}

struct SoundConverter::State {
  DataReader Read;
  audio::WavSound In;
  PcmFormat Target;
  std::uint64_t OutFrames = 0, OutBytes = 0;
  std::size_t TargetBlock = 0;  // bytes of one output frame

  unsigned Work = 1;     // channels between mixing and duplication: 1, or the shared count
  bool MixDown = false;  // every input channel into one mean
  bool DitherOn = false;
  Dither Noise;
  double Scale = 0;  // 2^(target bits - 1)

  // Input: one chunk of whole frames, then decoded.
  std::size_t ChunkFrames = 0;
  std::vector<std::uint8_t> Raw;
  std::vector<double> Decoded;
  bool InputEnded = false;

  // The resampler and its buffers, when the rates differ.
  std::unique_ptr<SRC_STATE, SrcDeleter> Src;
  double Ratio = 1;
  std::vector<float> SrcIn, SrcOut;
  std::size_t SrcInFrames = 0, SrcInUsed = 0;
  std::vector<float> LastIn;  // the sound's last frame read, held on past its end

  // Frames of Work channels ready for quantising, and the last one made, repeated should the
  // resampler's flush fall short of OutFrames.
  std::vector<double> Ready;
  std::size_t ReadyFrames = 0, ReadyAt = 0;
  std::vector<double> Last;
  std::uint64_t FramesMade = 0;

  // Output bytes made and not yet handed out.
  std::vector<std::uint8_t> Pending;
  std::size_t PendingAt = 0;
  std::uint64_t BytesOut = 0;

  // Reads up to ChunkFrames frames into Decoded; returns the count.
  std::size_t ReadChunk();
  // Fills Ready with one or more frames.
  void MakeReady();
  void MakeReadyByResampling();
  void PadWithLast();
  // Quantises frames of Ready into Pending.
  void FillPending();
};

std::size_t SoundConverter::State::ReadChunk() {
  const std::size_t frames = Read(Raw) / In.BlockAlign;
  const std::size_t bytes = In.BitsPerSample / 8u;
  for (std::size_t f = 0; f < frames; ++f) {
    const std::size_t at = f * In.BlockAlign;
    if (MixDown) {
      double sum = 0;
      for (std::size_t c = 0; c < In.Channels; ++c) {
        sum += DecodeSample(Raw, at + c * bytes, In.BitsPerSample, In.Float);
      }
      Decoded[f] = sum / In.Channels;
    } else {
      for (std::size_t c = 0; c < Work; ++c) {
        Decoded[f * Work + c] = DecodeSample(Raw, at + c * bytes, In.BitsPerSample, In.Float);
      }
    }
  }
  return frames;
}

void SoundConverter::State::PadWithLast() {
  const std::uint64_t left = OutFrames - FramesMade;
  ReadyFrames = static_cast<std::size_t>(std::min<std::uint64_t>(left, ChunkFrames));
  for (std::size_t f = 0; f < ReadyFrames; ++f) {
    std::copy(Last.begin(), Last.end(), Ready.begin() + static_cast<std::ptrdiff_t>(f * Work));
  }
}

void SoundConverter::State::MakeReadyByResampling() {
  for (;;) {
    if (SrcInUsed == SrcInFrames && !InputEnded) {
      SrcInUsed = 0;
      SrcInFrames = ReadChunk();
      if (SrcInFrames > 0) {
        std::copy_n(Decoded.begin(), SrcInFrames * Work, SrcIn.begin());
        LastIn.assign(Decoded.begin() + static_cast<std::ptrdiff_t>((SrcInFrames - 1) * Work),
                      Decoded.begin() + static_cast<std::ptrdiff_t>(SrcInFrames * Work));
      } else if (!LastIn.empty()) {
        // Past the sound's end its last frame is held on, for as long as output is asked for:
        // the filter's reach past the end then sees the sound go on as it ended, where silence
        // would make the last frames ring.
        SrcInFrames = ChunkFrames;
        for (std::size_t f = 0; f < SrcInFrames; ++f) {
          std::copy(LastIn.begin(), LastIn.end(),
                    SrcIn.begin() + static_cast<std::ptrdiff_t>(f * Work));
        }
      } else {
        InputEnded = true;  // a sound of no frames
      }
    }
    SRC_DATA d{};
    d.data_in = SrcIn.data() + SrcInUsed * Work;
    d.input_frames = static_cast<long>(SrcInFrames - SrcInUsed);
    d.data_out = SrcOut.data();
    d.output_frames = static_cast<long>(SrcOut.size() / Work);
    d.end_of_input = InputEnded ? 1 : 0;
    d.src_ratio = Ratio;
    if (const int error = src_process(Src.get(), &d)) ThrowSrcError(error);
    SrcInUsed += static_cast<std::size_t>(d.input_frames_used);
    ReadyFrames = static_cast<std::size_t>(d.output_frames_gen);
    if (ReadyFrames > 0) {
      std::copy_n(SrcOut.begin(), ReadyFrames * Work, Ready.begin());
      return;
    }
    if (InputEnded) {
      PadWithLast();
      return;
    }
    if (d.input_frames_used == 0 && SrcInUsed < SrcInFrames) {
      throw std::logic_error("the resampler took no input and made no output");
    }
  }
}

void SoundConverter::State::MakeReady() {
  ReadyAt = 0;
  if (Src) {
    MakeReadyByResampling();
  } else {
    ReadyFrames = InputEnded ? 0 : ReadChunk();
    InputEnded = ReadyFrames == 0;
    if (InputEnded) {
      PadWithLast();  // only if the file gave fewer frames than it said
    } else {
      std::copy_n(Decoded.begin(), ReadyFrames * Work, Ready.begin());
    }
  }
  if (ReadyFrames > 0) {
    const auto last = static_cast<std::ptrdiff_t>((ReadyFrames - 1) * Work);
    std::copy_n(Ready.begin() + last, Work, Last.begin());
  }
}

void SoundConverter::State::FillPending() {
  if (ReadyAt == ReadyFrames) MakeReady();
  const std::size_t frames = static_cast<std::size_t>(std::min<std::uint64_t>(
      {ReadyFrames - ReadyAt, std::max<std::size_t>(1, kPendingBytes / TargetBlock),
       OutFrames - FramesMade}));
  Pending.resize(frames * TargetBlock);
  PendingAt = 0;
  const std::size_t bytes = Target.BitsPerSample / 8u;
  const double low = -Scale, high = Scale - 1;
  std::uint8_t* out = Pending.data();
  for (std::size_t f = 0; f < frames; ++f) {
    const double* frame = Ready.data() + (ReadyAt + f) * Work;
    for (std::size_t c = 0; c < Work; ++c) {
      double v = frame[c] * Scale;
      if (DitherOn) v += Noise.Next();
      const auto q = static_cast<std::int64_t>(std::clamp(std::floor(v + 0.5), low, high));
      WriteSample(out, q, Target.BitsPerSample);
      out += bytes;
    }
    // A mono sound duplicated to every target channel.
    for (std::size_t c = Work; c < Target.Channels; ++c, out += bytes) {
      std::copy_n(out - bytes, bytes, out);
    }
  }
  ReadyAt += frames;
  FramesMade += frames;
}

SoundConverter::SoundConverter(audio::WavReader& wav, const PcmFormat& target)
    : SoundConverter(
          wav.Sound(), [&wav](std::span<std::uint8_t> buffer) { return wav.ReadData(buffer); },
          target) {}

SoundConverter::SoundConverter(const audio::WavSound& sound, DataReader read,
                               const PcmFormat& target)
    : state_(std::make_unique<State>()) {
  State& s = *state_;
  s.Read = std::move(read);
  s.In = sound;
  s.Target = target;
  const audio::WavSound& in = s.In;
  if (!TargetBitsMade(target.BitsPerSample)) {
    throw ConversionError("the target has " + std::to_string(target.BitsPerSample) +
                          " bits per sample: only 8, 16, 24 and 32-bit PCM can be made");
  }
  if (target.Channels == 0) throw ConversionError("the target has 0 channels");
  if (target.SampleRate == 0) throw ConversionError("the target has a sample rate of 0");
  if (in.Channels == target.Channels) {
    s.Work = in.Channels;
  } else if (target.Channels == 1) {
    s.MixDown = true;
  } else if (in.Channels != 1) {
    throw ConversionError("a sound of " + std::to_string(in.Channels) +
                          " channels cannot be made into " + std::to_string(target.Channels) +
                          ": only a mix down to mono or mono duplicated is made");
  }
  const double ratio = static_cast<double>(target.SampleRate) / in.SampleRate;
  if (ratio > kMaxRatio || ratio < 1 / kMaxRatio) {
    throw ConversionError("a rate of " + std::to_string(in.SampleRate) +
                          " Hz cannot be made into " + std::to_string(target.SampleRate) +
                          " Hz: the rates lie more than 256 times apart");
  }

  const std::uint64_t inFrames = in.DataSize / in.BlockAlign;
  s.OutFrames = ScaledFrames(inFrames, in.SampleRate, target.SampleRate);
  s.TargetBlock = std::size_t{target.Channels} * (target.BitsPerSample / 8u);
  if (s.OutFrames > std::numeric_limits<std::uint64_t>::max() / s.TargetBlock) {
    throw ConversionError("the converted sound would be too long to count its bytes");
  }
  s.OutBytes = s.OutFrames * s.TargetBlock;

  // Without a rate change, integer samples that fit the target's bits (a mean of 2^k channels
  // needing k bits more) come out exactly: no dither then, or it would only add noise.
  const bool sameRate = in.SampleRate == target.SampleRate;
  const unsigned mixed = s.MixDown ? in.Channels : 1;
  const bool exact = sameRate && !in.Float && std::has_single_bit(mixed) &&
                     in.BitsPerSample + std::countr_zero(mixed) <= target.BitsPerSample;
  s.DitherOn = !exact && target.BitsPerSample <= 16;
  s.Scale = std::ldexp(1.0, target.BitsPerSample - 1);

  s.ChunkFrames = std::max<std::size_t>(1, kChunkSamples / in.Channels);
  s.Raw.resize(s.ChunkFrames * in.BlockAlign);
  s.Decoded.resize(s.ChunkFrames * s.Work);
  s.Ready.resize(s.ChunkFrames * s.Work);
  s.Last.assign(s.Work, 0.0);
  if (!sameRate) {
    int error = 0;
    s.Src.reset(src_new(kConverterType, static_cast<int>(s.Work), &error));
    if (!s.Src) ThrowSrcError(error);
    s.Ratio = ratio;
    s.SrcIn.resize(s.ChunkFrames * s.Work);
    s.SrcOut.resize(s.ChunkFrames * s.Work);
  }
}

SoundConverter::~SoundConverter() = default;
SoundConverter::SoundConverter(SoundConverter&&) noexcept = default;
SoundConverter& SoundConverter::operator=(SoundConverter&&) noexcept = default;

const PcmFormat& SoundConverter::Target() const noexcept { return state_->Target; }
std::uint64_t SoundConverter::OutputFrames() const noexcept { return state_->OutFrames; }
std::uint64_t SoundConverter::OutputBytes() const noexcept { return state_->OutBytes; }

std::size_t SoundConverter::Read(std::span<std::uint8_t> buffer) {
  State& s = *state_;
  std::size_t done = 0;
  while (done < buffer.size() && s.BytesOut < s.OutBytes) {
    if (s.PendingAt == s.Pending.size()) s.FillPending();
    const std::size_t n = std::min(buffer.size() - done, s.Pending.size() - s.PendingAt);
    std::copy_n(s.Pending.begin() + static_cast<std::ptrdiff_t>(s.PendingAt), n,
                buffer.begin() + static_cast<std::ptrdiff_t>(done));
    s.PendingAt += n;
    s.BytesOut += n;
    done += n;
  }
  return done;
}

}  // namespace sb0::edit
