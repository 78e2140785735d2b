// Advisory locks on POSIX: flock(2) on a descriptor of the lock's own.
#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/io_error.h"

namespace sb0::platform {

FileLock::~FileLock() { Release(); }

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)), identity_(other.identity_) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, kNoHandle);
    identity_ = other.identity_;
  }
  return *this;
}

// Closing the descriptor drops the lock with it.
void FileLock::Release() noexcept {
  if (handle_ != kNoHandle) ::close(std::exchange(handle_, kNoHandle));
}

// A file is renamed over with its lock held: a waiting run then finds the new one.
void FileLock::PrepareRenameOver() noexcept {}

std::optional<FileLock> FileLock::TryLockOnce(const std::string& name) {
  if (name.empty()) throw IoError("cannot open an empty file name", ENOENT);
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw IoError("cannot open " + name, errno);
  FileLock lock(fd, {});
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw IoError("cannot query " + name, errno);
  if (!S_ISREG(st.st_mode)) throw IoError::Refusal("not a regular file");
  lock.identity_ = {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  int done;
  do {
    done = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (done != 0 && errno == EINTR);
  if (done != 0 && errno == EWOULDBLOCK) return std::nullopt;
  if (done != 0) throw IoError("cannot lock " + name, errno);
  return lock;
}

}  // namespace sb0::platform
