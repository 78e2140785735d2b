// The tool's own 4-bit ADPCM encoder: codes that the decoder of adpcm.h turns back into a signal
// that follows the input, found on the decoder's own tables and state.
#pragma once

#include <cstdint>
#include <span>

#include "audio/adpcm.h"

namespace sb0::audio {

// A start state for encoding `samples` (interleaved channel 0, channel 1 when `stereo`): each
// channel's predictor is its first sample, and its step index the one whose greedy encoding of
// the channel's first frames comes closest to them. A channel without samples starts at zero.
// Pure, no failure.
AdpcmState ChooseAdpcmStart(std::span<const std::int16_t> samples, bool stereo) noexcept;

// Encodes `samples` into `codes`, one code per sample, two to a byte, the high half first; in
// stereo the codes alternate channel 0, channel 1 as the decoder reads them. For each sample it
// takes the code whose decoded value lies nearest (the lowest code of a tie), on the decoder's
// own arithmetic, and moves `state` as the decoder would: so DecodeAdpcm of the codes from a copy
// of the starting state gives back exactly the encoder's reconstruction, and encoding a run in
// pieces of an even number of samples gives what one call gives. An odd count leaves the low
// half of the last byte 0. `codes` must hold (samples.size() + 1) / 2 bytes; a step index in
// `state` outside 0..88 is brought inside first, as the decoder does. Pure, no failure.
void EncodeAdpcm(std::span<const std::int16_t> samples, std::span<std::uint8_t> codes,
                 AdpcmState& state, bool stereo) noexcept;

}  // namespace sb0::audio
