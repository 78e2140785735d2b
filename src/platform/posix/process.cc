// Process set-up and end on POSIX.
#include "platform/process.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace sb0::platform {

void PrepareProcess() noexcept {
  // A closed pipe and an exceeded file-size limit then fail the write with EPIPE / EFBIG.
  std::signal(SIGPIPE, SIG_IGN);
  std::signal(SIGXFSZ, SIG_IGN);
  // A standard descriptor that was closed at start is taken by a read-only /dev/null, so that no
  // file the tool opens later can become standard output, and console writes still fail.
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) < 0) {
      const int taken = ::open("/dev/null", O_RDONLY);
      if (taken >= 0 && taken != fd) ::close(taken);
    }
  }
}

void EndProcess(int status) noexcept { ::_exit(status); }

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

}  // namespace sb0::platform
