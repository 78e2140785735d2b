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

class IoError;
// True when a write failed because the reader of its pipe closed its end (a closed pipe is an
// error, not a signal, after PrepareProcess).
bool IsClosedPipe(const IoError& failure) noexcept;

}  // namespace sb0::platform
