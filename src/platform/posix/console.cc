// Console output on POSIX: write(2) on descriptor 1 or 2, no stdio buffer in between.
#include "platform/console.h"

#include <unistd.h>

#include <cerrno>

#include "platform/io_error.h"

namespace sb0::platform {

void StandardStream::Print(std::string_view bytes) {
  const int fd = which_ == Which::Output ? STDOUT_FILENO : STDERR_FILENO;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw IoError("console write failed", errno);
    }
    if (put == 0) throw IoError("console write took nothing", EIO);
    done += static_cast<std::size_t>(put);
  }
}

}  // namespace sb0::platform
