// Terminals on Windows: a standard handle that is a console; a pipe whose reader is gone fails a
// write with ERROR_NO_DATA (the pipe is being closed), ERROR_BROKEN_PIPE or, from a pipe the
// system maps onto a POSIX one (Wine), ERROR_PIPE_NOT_CONNECTED.
#include "platform/terminal.h"

#include "platform/windows/win32.h"

#include "platform/io_error.h"

namespace sb0::platform {

bool IsTerminal(StandardStream::Which which) noexcept {
  const HANDLE handle =
      ::GetStdHandle(which == StandardStream::Which::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  DWORD mode = 0;
  return handle != nullptr && handle != INVALID_HANDLE_VALUE && ::GetConsoleMode(handle, &mode);
}

bool IsClosedPipe(const IoError& failure) noexcept {
  const int code = failure.Code();
  return code == static_cast<int>(ERROR_NO_DATA) || code == static_cast<int>(ERROR_BROKEN_PIPE) ||
         code == static_cast<int>(ERROR_PIPE_NOT_CONNECTED);
}

}  // namespace sb0::platform
