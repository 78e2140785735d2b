// The plain ADPCM decoder: one code at a time, nothing precomputed.
#include "support/adpcm_reference.h"

#include <algorithm>
#include <cstddef>

#include "audio/adpcm_tables.h"

namespace sb0::testing {

void DecodeAdpcmReference(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                          std::int32_t count, audio::AdpcmState* state, bool stereo) noexcept {
  if (count <= 0) return;
  const std::size_t n =
      std::min({static_cast<std::size_t>(count), destination.size(), source.size() * 2});
  audio::AdpcmState s = state ? *state : audio::AdpcmState{};
  // Each channel's state in named locals, so the compiler keeps it in registers.
  std::int32_t predictor0 = s.Channels[0].Predictor, index0 = s.Channels[0].StepIndex;
  std::int32_t predictor1 = s.Channels[1].Predictor, index1 = s.Channels[1].StepIndex;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t byte = source[i / 2];
    const std::int32_t code = (i % 2 == 0) ? byte >> 4 : byte & 0x0F;
    const bool second = stereo && i % 2 == 1;
    std::int32_t& predictor = second ? predictor1 : predictor0;
    std::int32_t& stepIndex = second ? index1 : index0;
    // A given index outside the table is brought into it; after a code it is always inside.
    const std::int32_t index = std::clamp(stepIndex, 0, 88);
    const std::int32_t step = audio::kStepTable[static_cast<std::size_t>(index)];
    const std::int32_t difference = ((code & 7) * 2 + 1) * step / 8;
    // The sum is a 32-bit value that wraps (a given predictor may lie anywhere).
    const auto base = static_cast<std::uint32_t>(predictor);
    const auto delta = static_cast<std::uint32_t>(difference);
    std::int32_t sample = static_cast<std::int32_t>((code & 8) ? base - delta : base + delta);
    if (sample > 32767) sample = 32767;
    if (sample < -32768) sample = -32768;
    destination[i] = static_cast<std::int16_t>(sample);
    predictor = sample;
    stepIndex = std::clamp(index + audio::kIndexTable[static_cast<std::size_t>(code)], 0, 88);
  }
  if (state) {
    state->Channels[0] = {predictor0, index0};
    state->Channels[1] = {predictor1, index1};
  }
}

}  // namespace sb0::testing
