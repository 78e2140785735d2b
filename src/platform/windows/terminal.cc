// Terminals on Windows: a standard handle that is a console.
#include "platform/terminal.h"

#include "platform/windows/win32.h"

namespace sb0::platform {

bool IsTerminal(StandardStream::Which which) noexcept {
  const HANDLE handle =
      ::GetStdHandle(which == StandardStream::Which::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

}  // namespace sb0::platform
