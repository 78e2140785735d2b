// Durations as text and JSON.
#include "sb0/seconds.h"

#include <cstdint>
#include <optional>

namespace sb0 {

namespace {

std::uint64_t Scale(int decimals) {
  std::uint64_t scale = 1;
  for (int i = 0; i < decimals; ++i) scale *= 10;
  return scale;
}

// The seconds times Scale(decimals), rounded half up in integers: frames stay below 2^32 and the
// scale at most 10^6. Empty when the duration is not known.
std::optional<std::uint64_t> ScaledSeconds(const unpack::Duration& duration, int decimals) {
  if (!duration.Frames || duration.SampleRate == 0) return std::nullopt;
  const std::uint64_t rate = duration.SampleRate;
  return (*duration.Frames * Scale(decimals) * 2 + rate) / (rate * 2);
}

}  // namespace

std::string FormatSeconds(const unpack::Duration& duration, int decimals) {
  const std::optional<std::uint64_t> rounded = ScaledSeconds(duration, decimals);
  if (!rounded) return "";
  const std::uint64_t scale = Scale(decimals);
  const std::uint64_t scaled = *rounded;
  std::string out = std::to_string(scaled / scale);
  if (decimals > 0) {
    const std::string fraction = std::to_string(scaled % scale);
    out += '.';
    out.append(static_cast<std::size_t>(decimals) - fraction.size(), '0');
    out += fraction;
  }
  return out;
}

Json JsonSeconds(const unpack::Duration& duration) {
  const std::optional<std::uint64_t> micros = ScaledSeconds(duration, 6);
  if (!micros) return nullptr;
  return static_cast<double>(*micros) / 1e6;
}

}  // namespace sb0
