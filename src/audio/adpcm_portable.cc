// The portable body of the decoder: the algorithm as written, one code at a time.
#include <cstddef>
#include <cstdint>

#include "audio/adpcm_kernels.h"
#include "audio/adpcm_tables.h"

namespace sb0::audio::detail {

void DecodeAdpcmPortable(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                         std::int32_t count, AdpcmState* state, bool stereo) noexcept {
  const std::size_t n = UsableCount(source, destination, count);
  if (n == 0) return;
  AdpcmState s = state ? *state : AdpcmState{};
  // A given index may lie outside the table: each channel that receives a code has it brought
  // inside before its first lookup; after a code it always is. A channel without a code keeps
  // its values.
  s.Channels[0].StepIndex = ClampStepIndex(s.Channels[0].StepIndex);
  if (stereo && n >= 2) s.Channels[1].StepIndex = ClampStepIndex(s.Channels[1].StepIndex);
  for (std::size_t i = 0; i < n; ++i) {
    // Two codes to a byte, the high half first; in stereo the low half is channel 1's.
    const std::uint8_t byte = source[i / 2];
    const std::int32_t code = i % 2 == 0 ? byte >> 4 : byte & 0x0F;
    AdpcmChannelState& channel = s.Channels[stereo ? i % 2 : 0];
    const std::int32_t step = kStepTable[static_cast<std::size_t>(channel.StepIndex)];
    const std::int32_t sample =
        ClampSample(AddWrapping(channel.Predictor, AdpcmSignedDifference(code, step)));
    destination[i] = static_cast<std::int16_t>(sample);
    channel.Predictor = sample;
    channel.StepIndex =
        ClampStepIndex(channel.StepIndex + kIndexTable[static_cast<std::size_t>(code)]);
  }
  if (state) *state = s;
}

}  // namespace sb0::audio::detail
