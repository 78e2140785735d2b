// The tool's 4-bit ADPCM decoder: IMA tables, product-then-divide difference.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace sb0::audio {

// The decoder state of one channel.
struct AdpcmChannelState {
  std::int32_t Predictor = 0;  // the last sample of this channel, base of the next
  std::int32_t StepIndex = 0;  // index into the step table for the next code of this channel
};

// Channel 0 first, then channel 1. A mono run uses channel 0 only and leaves channel 1 alone.
struct AdpcmState {
  std::array<AdpcmChannelState, 2> Channels{};
};

// Decodes `count` 4-bit codes from `source` into `count` samples of `destination`: codes two to a
// byte, the high half first; in stereo the codes alternate channel 0, channel 1, and an odd count
// leaves the low half of the last byte undecoded. With `state` null both channels start at zero
// and the end state is dropped; otherwise the state is read and updated in place, so decoding a
// run in chunks of whole bytes gives what one call gives. A channel that receives no code keeps
// its values. A step index outside 0..88 in the given state is brought into 0..88 before its
// first use; a given predictor is used whole, its sum with the difference wrapping as a 32-bit
// value before the clamp. Count zero or negative does nothing. `source` should hold
// (count + 1) / 2 bytes and `destination` count samples; nothing outside the two spans is read
// or written, a count beyond them is cut to what they hold. Pure: no I/O, no allocation, no
// failure.
void DecodeAdpcm(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                 std::int32_t count, AdpcmState* state, bool stereo) noexcept;

}  // namespace sb0::audio
