// The plain ADPCM decoder, written straight from the algorithm, code by code: the yardstick that
// the shipped decoder is compared with in tests, benchmarks and fuzz targets.
#pragma once

#include <cstdint>
#include <span>

#include "audio/adpcm.h"

namespace sb0::testing {

// Same contract as audio::DecodeAdpcm, including the step index brought into 0..88 before a
// channel's first lookup and the count cut to what the spans hold.
void DecodeAdpcmReference(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                          std::int32_t count, audio::AdpcmState* state, bool stereo) noexcept;

}  // namespace sb0::testing
