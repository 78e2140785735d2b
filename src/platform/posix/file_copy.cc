// Copying files on POSIX: ioctl(FICLONE) for a reflink, copy_file_range(2) in the kernel, else
// read(2) and write(2) through a buffer.
#include "platform/file_copy.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#endif

#include "platform/io_error.h"

namespace sb0::platform {

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

// The errors with which a file system or kernel says it does not offer a way of copying: the
// next way is tried.
bool NotOffered(int error) noexcept {
  return error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP ||
         error == ENOTTY || error == EBADF || error == EPERM;
}

}  // namespace

void CopyFileContents(File& from, File& to) {
  const int in = from.handle_;
  const int out = to.handle_;
  if (::lseek(in, 0, SEEK_SET) < 0) throw IoError("seek failed", errno);
#ifdef __linux__
  if (to.Length() == 0 && ::lseek(out, 0, SEEK_CUR) == 0) {
    if (::ioctl(out, FICLONE, in) == 0) {
      if (::lseek(out, 0, SEEK_END) < 0) throw IoError("seek failed", errno);
      return;
    }
  }
  for (;;) {
    const ssize_t put = ::copy_file_range(in, nullptr, out, nullptr, kCopyChunk, 0);
    if (put > 0) continue;
    if (put == 0) return;
    if (errno == EINTR) continue;
    if (!NotOffered(errno)) throw IoError("copy failed", errno);
    break;  // the positions are where the kernel left them: the buffer goes on from there
  }
#endif
  std::vector<std::uint8_t> buffer(kCopyChunk);
  while (const std::size_t got = from.ReadUpTo(buffer))
    to.WriteStrict(std::span(buffer).first(got));
}

}  // namespace sb0::platform
