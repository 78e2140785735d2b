// Files on POSIX: open(2), read(2), write(2), lseek(2), close(2).
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/file_status.h"
#include "platform/io_error.h"

namespace sb0::platform {

namespace {

// Opens an existing regular file with the given access and gives its descriptor. O_NONBLOCK keeps
// a FIFO or a device from blocking the open (a regular file ignores it); anything but a regular
// file is refused, and the descriptor closed, before anything reads or writes it.
int OpenExistingRegular(const std::string& name, int access) {
  if (name.empty()) throw IoError("cannot open an empty file name", ENOENT);
  int fd;
  do {
    fd = ::open(name.c_str(), access | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw IoError("cannot open " + name, errno);
  try {
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw IoError("cannot query " + name, errno);
    if (S_ISDIR(st.st_mode)) throw IoError(name + " is a directory", EISDIR);
    if (!S_ISREG(st.st_mode)) throw IoError::Refusal("not a regular file");
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
      throw IoError("cannot set up " + name, errno);
    }
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

}  // namespace

File::~File() {
  if (handle_ != kNoHandle) ::close(handle_);
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::close(handle_);
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

File File::OpenForReading(const std::string& name) {
  return File(OpenExistingRegular(name, O_RDONLY));
}

File File::CreateOrEmpty(const std::string& name, std::span<const FileIdentity> inputs) {
  if (name.empty()) throw IoError("cannot create an empty file name", ENOENT);
  // Nothing but a regular file is opened under an output name: a device is not even opened,
  // since opening one can already act on it.
  struct stat st {};
  if (::lstat(name.c_str(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode)) {
    if (S_ISDIR(st.st_mode)) throw IoError(name + " is a directory", EISDIR);
    throw IoError::Refusal("not a regular file");
  }
  // Opened without emptying, without following a link at the name and without blocking on a
  // FIFO that appeared since; emptied only once it is known to be none of the run's inputs.
  int fd;
  do {
    fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY,
                0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ELOOP) throw IoError::Refusal("a symbolic link, which is not followed");
  if (fd < 0) throw IoError("cannot create " + name, errno);
  File file(fd);
  if (::fstat(fd, &st) != 0) throw IoError("cannot query " + name, errno);
  if (!S_ISREG(st.st_mode)) throw IoError::Refusal("not a regular file");
  const FileIdentity identity{static_cast<std::uint64_t>(st.st_dev),
                              static_cast<std::uint64_t>(st.st_ino)};
  RefuseInput(identity, inputs);
  // A file that is empty already, as a new one is, is not cut: ext4 takes a truncate to zero
  // for a file being replaced and flushes it to the device at close, which costs milliseconds
  // per output file.
  if (st.st_size != 0) {
    int done;
    do {
      done = ::ftruncate(fd, 0);
    } while (done != 0 && errno == EINTR);
    if (done != 0) throw IoError("cannot empty " + name, errno);
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw IoError("cannot set up " + name, errno);
  }
  return file;
}

FileIdentity File::Identity() const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) throw IoError("cannot query an open file", errno);
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

File File::OpenForUpdate(const std::string& name) {
  return File(OpenExistingRegular(name, O_RDWR));
}

bool File::IsOpen() const noexcept { return handle_ != kNoHandle; }

std::uint64_t File::Length() const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) throw IoError("cannot query an open file", errno);
  return static_cast<std::uint64_t>(st.st_size);
}

void File::Append(std::span<const std::uint8_t> bytes) {
  if (::lseek(handle_, 0, SEEK_END) < 0) throw IoError("seek failed", errno);
  WriteStrict(bytes);
}

void File::TruncateTo(std::uint64_t length) {
  int done;
  do {
    done = ::ftruncate(handle_, static_cast<off_t>(length));
  } while (done != 0 && errno == EINTR);
  if (done != 0) throw IoError("cannot cut the file back", errno);
}

void File::Sync() {
  if (::fsync(handle_) != 0) throw IoError("cannot flush the file to the device", errno);
}

std::size_t File::ReadUpTo(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    const ssize_t got = ::read(handle_, buffer.data() + done, buffer.size() - done);
    if (got < 0) {
      if (errno == EINTR) continue;
      throw IoError("read failed", errno);
    }
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::size_t File::WriteCounting(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = ::write(handle_, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      throw IoError("write failed", errno);
    }
    if (put == 0) break;
    done += static_cast<std::size_t>(put);
  }
  return done;
}

void File::WriteStrict(std::span<const std::uint8_t> bytes) {
  if (WriteCounting(bytes) != bytes.size()) throw IoError("short write", ENOSPC);
}

void File::Seek(std::uint32_t position) {
  if (position >= kSeekLimit) throw IoError::Refusal("a file position of 2^31 or more");
  if (::lseek(handle_, static_cast<off_t>(position), SEEK_SET) < 0) {
    throw IoError("seek failed", errno);
  }
}

std::uint32_t File::Position() const {
  const off_t at = ::lseek(handle_, 0, SEEK_CUR);
  if (at < 0) throw IoError("position query failed", errno);
  if (static_cast<unsigned long long>(at) > 0xFFFFFFFFull) {
    throw IoError("position beyond 32 bits", EOVERFLOW);
  }
  return static_cast<std::uint32_t>(at);
}

void File::Close() {
  const int fd = std::exchange(handle_, kNoHandle);
  // A close interrupted by a signal has still released the descriptor on Linux: never retry.
  if (::close(fd) != 0 && errno != EINTR) throw IoError("close failed", errno);
}

}  // namespace sb0::platform
