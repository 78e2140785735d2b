// Little-endian field access on byte spans: the only place that knows byte order.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace sb0 {

constexpr std::uint8_t GetLe8(std::span<const std::uint8_t> b, std::size_t at) { return b[at]; }

// Reads at and at + 1 without a bounds check, so the caller must ensure both exist. Bytes 34 12
// give 0x1234.
constexpr std::uint16_t GetLe16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// Each byte is widened to unsigned before its shift; as a signed int, a top byte of 0x80 or more
// would run into the sign bit.
constexpr std::uint32_t GetLe32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

constexpr void PutLe16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Each cast keeps the low eight bits: 0x12345678 is stored as 78 56 34 12.
constexpr void PutLe32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  b[at + 2] = static_cast<std::uint8_t>(v >> 16);
  b[at + 3] = static_cast<std::uint8_t>(v >> 24);
}

}  // namespace sb0
