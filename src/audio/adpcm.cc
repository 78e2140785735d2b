// The ADPCM decoder: picks the fastest body the target and the processor have, once.
#include "audio/adpcm.h"

#include "audio/adpcm_kernels.h"

namespace sb0::audio {

namespace {

using Body = void (*)(std::span<const std::uint8_t>, std::span<std::int16_t>, std::int32_t,
                      AdpcmState*, bool) noexcept;

Body FastestBody() {
  if (detail::HaveAvx2()) return &detail::DecodeAdpcmAvx2;
  if constexpr (detail::kHaveSse2) return &detail::DecodeAdpcmSse2;
  return &detail::DecodeAdpcmPortable;
}

}  // namespace

void DecodeAdpcm(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                 std::int32_t count, AdpcmState* state, bool stereo) noexcept {
  static const Body body = FastestBody();
  body(source, destination, count, state, stereo);
}

}  // namespace sb0::audio
