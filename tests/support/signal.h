// How close a decoded sound is to the one it was made from, for the tests of edits that go
// through the lossy encoder.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace sb0::testing {

// Signal to noise of `got` against `want`, in dB, over the shorter of the two.
inline double Snr(const std::vector<std::int16_t>& want, const std::vector<std::int16_t>& got) {
  double signal = 0, noise = 0;
  for (std::size_t i = 0; i < std::min(want.size(), got.size()); ++i) {
    const double w = want[i], g = got[i];
    signal += w * w;
    noise += (w - g) * (w - g);
  }
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

}  // namespace sb0::testing
