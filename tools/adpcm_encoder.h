// An ADPCM encoder for this decoder's exact variant: turns a signal into codes whose decoded
// output follows it. Fixtures, the demo bank and benchmark inputs are made with it.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "audio/adpcm.h"

namespace sb0::tools {

// Encodes `samples` (interleaved channel 0, channel 1 when `stereo`) one code per sample, two
// codes to a byte, the high half first; an odd count leaves the last low half 0. For each sample
// it picks the code whose decoded value is nearest, tracking the decoder's own state: `state`
// is where the codes start and is left as the decoder leaves it, so that DecodeAdpcm of the
// result from a copy of the starting state reproduces the encoder's reconstruction exactly.
std::vector<std::uint8_t> EncodeAdpcm(std::span<const std::int16_t> samples,
                                      audio::AdpcmState& state, bool stereo);

}  // namespace sb0::tools
