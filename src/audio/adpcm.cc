// The ADPCM decoder.
#include "audio/adpcm.h"

#include <algorithm>

#include "audio/adpcm_tables.h"

namespace sb0::audio {

namespace {

// This variant truncates once, after the product: ((m * 2 + 1) * step) / 8. The usual IMA form
// sums separately truncated shifts of step and comes out smaller by 0 to 2.
constexpr std::int32_t Difference(std::int32_t code, std::int32_t step) {
  return ((code & 7) * 2 + 1) * step / 8;
}

inline std::int16_t DecodeOne(AdpcmChannelState& ch, std::int32_t code) {
  const std::int32_t step = kStepTable[static_cast<std::size_t>(ch.StepIndex)];
  const std::int32_t diff = Difference(code, step);
  std::int32_t sample = (code & 8) ? ch.Predictor - diff : ch.Predictor + diff;
  sample = std::clamp(sample, -32768, 32767);
  ch.Predictor = sample;
  ch.StepIndex = std::clamp(ch.StepIndex + kIndexTable[static_cast<std::size_t>(code)], 0,
                            kMaxStepIndex);
  return static_cast<std::int16_t>(sample);
}

}  // namespace

void DecodeAdpcm(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                 std::int32_t count, AdpcmState* state, bool stereo) noexcept {
  if (count <= 0) return;
  AdpcmState local{};
  AdpcmState& s = state ? *state : local;
  // Only a channel that receives a code is touched, so its index is brought into range here.
  s.Channels[0].StepIndex = std::clamp(s.Channels[0].StepIndex, 0, kMaxStepIndex);
  if (stereo && count >= 2) {
    s.Channels[1].StepIndex = std::clamp(s.Channels[1].StepIndex, 0, kMaxStepIndex);
  }
  const auto n = static_cast<std::size_t>(count);
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t byte = source[i / 2];
    const std::int32_t code = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
    AdpcmChannelState& ch = s.Channels[stereo ? i % 2 : 0];
    destination[i] = DecodeOne(ch, code);
  }
}

}  // namespace sb0::audio
