// Diagnostics output on POSIX: write(2) on descriptor 2, no stdio buffer in between.
#include "platform/standard_error.h"

#include <unistd.h>

#include <cerrno>

#include "platform/io_error.h"

namespace sb0::platform {

void StandardError::Print(std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(STDERR_FILENO, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw IoError("standard error write failed", errno);
    }
    if (put == 0) throw IoError("standard error write took nothing", EIO);
    done += static_cast<std::size_t>(put);
  }
}

}  // namespace sb0::platform
