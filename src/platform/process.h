// Process set-up and end.
#pragma once

namespace sb0::platform {

// Makes a refused write an error the tool sees instead of a signal that ends the process
// (a closed pipe, a file-size limit). Call once at program start.
void PrepareProcess() noexcept;

// Ends the process at once with the given exit status.
[[noreturn]] void EndProcess(int status) noexcept;

}  // namespace sb0::platform
