// The ADPCM encoder: nearest decoded value per sample, on the decoder's own state.
#include "adpcm_encoder.h"

#include <cstddef>
#include <cstdlib>

#include "audio/adpcm_tables.h"

namespace sb0::tools {

namespace {

// The sample the decoder produces from `code` in state `ch`, the step index already in 0..88.
std::int32_t DecodedValue(const audio::AdpcmChannelState& ch, std::int32_t code) {
  const std::int32_t step = audio::kStepTable[static_cast<std::size_t>(ch.StepIndex)];
  return audio::ClampSample(
      audio::AddWrapping(ch.Predictor, audio::AdpcmSignedDifference(code, step)));
}

}  // namespace

std::vector<std::uint8_t> EncodeAdpcm(std::span<const std::int16_t> samples,
                                      audio::AdpcmState& state, bool stereo) {
  std::vector<std::uint8_t> codes((samples.size() + 1) / 2, 0);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    audio::AdpcmChannelState& ch = state.Channels[stereo ? i % 2 : 0];
    // As the decoder does, a given index outside the table is brought into it first.
    ch.StepIndex = audio::ClampStepIndex(ch.StepIndex);
    std::int32_t best = 0;
    std::int64_t bestError = -1;
    for (std::int32_t code = 0; code < 16; ++code) {
      const std::int64_t error = std::llabs(std::int64_t{DecodedValue(ch, code)} - samples[i]);
      if (bestError < 0 || error < bestError) {
        best = code;
        bestError = error;
      }
    }
    ch.Predictor = DecodedValue(ch, best);
    ch.StepIndex =
        audio::ClampStepIndex(ch.StepIndex + audio::kIndexTable[static_cast<std::size_t>(best)]);
    codes[i / 2] |= static_cast<std::uint8_t>(i % 2 == 0 ? best << 4 : best);
  }
  return codes;
}

}  // namespace sb0::tools
