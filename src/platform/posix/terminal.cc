// Terminals on POSIX: isatty(3), and EPIPE for a pipe whose reader is gone.
#include "platform/terminal.h"

#include <unistd.h>

#include <cerrno>

#include "platform/io_error.h"

namespace sb0::platform {

bool IsTerminal(StandardStream::Which which) noexcept {
  return ::isatty(which == StandardStream::Which::Output ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

bool IsClosedPipe(const IoError& failure) noexcept { return failure.Code() == EPIPE; }

}  // namespace sb0::platform
