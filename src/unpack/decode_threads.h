// How many threads one streamed part's decode may use in this process, for a front end to set.
#pragma once

#include "audio/adpcm_on_cores.h"

namespace sb0::unpack {

// The threads each long streamed part is decoded on from now on; 1 (the default) decodes on the
// thread that writes the part.
inline void SetPartDecodeThreads(unsigned threads) noexcept {
  audio::SetPartDecodeThreads(threads);
}

}  // namespace sb0::unpack
