// What the hostile-bank tests share: the expected PCM of a streamed part and the limits a child
// process runs under.
#pragma once

#include <sys/resource.h>

#include <cstdint>

#include "e2e/harness.h"
#include "support/adpcm_reference.h"
#include "support/bank_builder.h"

namespace sb0::hostile {

using testing::Bytes;
using testing::StreamPartSpec;

// The part's lead-in followed by the samples of its first `adpcmBytes` ADPCM bytes, decoded by the
// plain decoder from the state in the part's header.
inline Bytes PartOutput(const StreamPartSpec& part, std::size_t adpcmBytes) {
  Bytes out = part.LeadIn;
  audio::AdpcmState state;
  state.Channels[0] = {static_cast<std::int16_t>(part.Predictor0), part.StepIndex0};
  state.Channels[1] = {static_cast<std::int16_t>(part.Predictor1), part.StepIndex1};
  std::vector<std::int16_t> pcm(adpcmBytes * 2);
  testing::DecodeAdpcmReference({part.Adpcm.data(), adpcmBytes}, pcm,
                                static_cast<std::int32_t>(pcm.size()), &state, part.Stereo == 1);
  const Bytes bytes = testing::SampleBytes(pcm);
  out.insert(out.end(), bytes.begin(), bytes.end());
  return out;
}

// Sets a limit in the child; async-signal-safe.
inline void LimitChild(int resource, rlim_t value) {
  const rlimit limit{value, value};
  ::setrlimit(resource, &limit);
}

}  // namespace sb0::hostile
