// The ADPCM encoder: the nearest decoded value per sample, on the decoder's tables.
#include "audio/adpcm_encoder.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>

#include "audio/adpcm_tables.h"

namespace sb0::audio {

namespace {

// Frames of each channel that a candidate start step index is tried on: enough to see the
// index settle, few enough that trying all 89 costs next to nothing.
constexpr std::size_t kProbeFrames = 256;

// What one code does to a channel, exactly as the decoder does it.
std::int32_t ApplyCode(AdpcmChannelState& channel, std::int32_t code) noexcept {
  const std::int32_t step = kStepTable[static_cast<std::size_t>(channel.StepIndex)];
  const std::int32_t sample =
      ClampSample(AddWrapping(channel.Predictor, AdpcmSignedDifference(code, step)));
  channel.Predictor = sample;
  channel.StepIndex =
      ClampStepIndex(channel.StepIndex + kIndexTable[static_cast<std::size_t>(code)]);
  return sample;
}

// The nearest code for one sample; the channel moves as the decoder moves it.
std::int32_t NearestCode(AdpcmChannelState& channel, std::int32_t sample) noexcept {
  AdpcmChannelState best = channel;
  std::int32_t bestCode = 0;
  std::int64_t bestError = -1;
  for (std::int32_t code = 0; code < 16; ++code) {
    AdpcmChannelState trial = channel;
    const std::int64_t error = std::llabs(std::int64_t{ApplyCode(trial, code)} - sample);
    if (bestError < 0 || error < bestError) {
      best = trial;
      bestCode = code;
      bestError = error;
    }
  }
  channel = best;
  return bestCode;
}

}  // namespace

AdpcmState ChooseAdpcmStart(std::span<const std::int16_t> samples, bool stereo) noexcept {
  AdpcmState start;
  const std::size_t stride = stereo ? 2 : 1;
  for (std::size_t c = 0; c < stride; ++c) {
    if (samples.size() <= c) break;
    const std::int32_t first = samples[c];
    std::int64_t bestError = -1;
    for (std::int32_t index = 0; index <= kMaxStepIndex; ++index) {
      AdpcmChannelState trial{first, index};
      std::int64_t error = 0;
      for (std::size_t i = c, n = 0; i < samples.size() && n < kProbeFrames; i += stride, ++n) {
        NearestCode(trial, samples[i]);
        const std::int64_t d = std::int64_t{samples[i]} - trial.Predictor;
        error += d * d;
      }
      if (bestError < 0 || error < bestError) {
        bestError = error;
        start.Channels[c] = {first, index};
      }
    }
  }
  return start;
}

void EncodeAdpcm(std::span<const std::int16_t> samples, std::span<std::uint8_t> codes,
                 AdpcmState& state, bool stereo) noexcept {
  const std::size_t n = std::min(samples.size(), codes.size() * 2);
  if (n == 0) return;
  // As in the decoder: a channel that receives no code keeps its values.
  state.Channels[0].StepIndex = ClampStepIndex(state.Channels[0].StepIndex);
  if (stereo && n >= 2) state.Channels[1].StepIndex = ClampStepIndex(state.Channels[1].StepIndex);
  for (std::size_t i = 0; i < n; ++i) {
    AdpcmChannelState& channel = state.Channels[stereo ? i % 2 : 0];
    const std::int32_t code = NearestCode(channel, samples[i]);
    if (i % 2 == 0) {
      codes[i / 2] = static_cast<std::uint8_t>(code << 4);
    } else {
      codes[i / 2] = static_cast<std::uint8_t>(codes[i / 2] | code);
    }
  }
}

}  // namespace sb0::audio
