// Whether a standard stream is a terminal, and raw bytes on standard output.
#pragma once

#include <cstdint>
#include <span>

#include "platform/console.h"

namespace sb0::platform {

// True when the stream is an interactive terminal (a console on Windows).
bool IsTerminal(StandardStream::Which which) noexcept;

// Writes all of the bytes to standard output unchanged; throws IoError when the platform refuses.
void WriteStandardOutput(std::span<const std::uint8_t> bytes);

}  // namespace sb0::platform
