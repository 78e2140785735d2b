// Terminals on POSIX: isatty(3).
#include "platform/terminal.h"

#include <unistd.h>

namespace sb0::platform {

bool IsTerminal(StandardStream::Which which) noexcept {
  return ::isatty(which == StandardStream::Which::Output ? STDOUT_FILENO : STDERR_FILENO) == 1;
}

}  // namespace sb0::platform
