// The ADPCM decoder: picks the fastest body the target has.
#include "audio/adpcm.h"

#include "audio/adpcm_kernels.h"

namespace sb0::audio {

void DecodeAdpcm(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                 std::int32_t count, AdpcmState* state, bool stereo) noexcept {
  if constexpr (detail::kHaveSse2) {
    detail::DecodeAdpcmSse2(source, destination, count, state, stereo);
  } else {
    detail::DecodeAdpcmPortable(source, destination, count, state, stereo);
  }
}

}  // namespace sb0::audio
