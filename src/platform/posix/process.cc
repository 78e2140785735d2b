// Process set-up and end on POSIX.
#include "platform/process.h"

#include <csignal>
#include <cstdlib>

#include <unistd.h>

namespace sb0::platform {

void PrepareProcess() noexcept {
  // A closed pipe and an exceeded file-size limit then fail the write with EPIPE / EFBIG.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
}

void EndProcess(int status) noexcept { ::_exit(status); }

}  // namespace sb0::platform
