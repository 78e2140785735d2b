// Files added to at their end on POSIX: open(2), fstat(2), write(2), ftruncate(2), fsync(2).
#include "platform/append_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/io_error.h"

namespace sb0::platform {

AppendFile::~AppendFile() {
  // A failed close goes unnoticed here, since a destructor must not throw; Close() reports it.
  if (handle_ != kNoHandle) ::close(handle_);
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far is closed first, or it would leak when overwritten.
    if (handle_ != kNoHandle) ::close(handle_);
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

AppendFile AppendFile::OpenExisting(const std::string& name) {
  if (name.empty()) throw IoError("cannot open an empty file name", ENOENT);
  int fd;
  do {
    // Without O_CREAT a missing file is an error, not a new file. O_NONBLOCK keeps the open from
    // waiting on a device.
    fd = ::open(name.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) throw IoError("cannot open " + name, errno);
  // From here the object owns the descriptor, so each throw below closes it.
  AppendFile file(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw IoError("cannot query " + name, errno);
  if (!S_ISREG(st.st_mode)) throw IoError::Refusal("not a regular file");
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    throw IoError("cannot set up " + name, errno);
  }
  return file;
}

bool AppendFile::IsOpen() const noexcept { return handle_ != kNoHandle; }

FileIdentity AppendFile::Identity() const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) throw IoError("cannot query an open file", errno);
  // An inode number is unique only within its device, so both make up the identity.
  return {static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::uint64_t AppendFile::Length() const {
  struct stat st {};
  if (::fstat(handle_, &st) != 0) throw IoError("cannot query an open file", errno);
  return static_cast<std::uint64_t>(st.st_size);
}

void AppendFile::Append(std::span<const std::uint8_t> bytes) {
  // The file is not opened with O_APPEND, so each call moves to the end itself.
  if (::lseek(handle_, 0, SEEK_END) < 0) throw IoError("seek failed", errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    // A write may take fewer bytes than asked: if 6 of 10 go out, the next one starts at offset 6
    // with 4 left.
    const ssize_t put = ::write(handle_, bytes.data() + done, bytes.size() - done);
    if (put < 0) {
      if (errno == EINTR) continue;
      // Bytes written by earlier rounds stay in the file; a caller can remove them with TruncateTo
      // and a Length() taken before.
      throw IoError("write failed", errno);
    }
    if (put == 0) throw IoError("short write", ENOSPC);
    done += static_cast<std::size_t>(put);
  }
}

void AppendFile::TruncateTo(std::uint64_t length) {
  int done;
  do {
    // This leaves the file position alone, which Append does not rely on. A length past the end
    // would extend the file with zeros.
    done = ::ftruncate(handle_, static_cast<off_t>(length));
  } while (done != 0 && errno == EINTR);
  if (done != 0) throw IoError("cannot cut the file back", errno);
}

void AppendFile::Sync() {
  if (::fsync(handle_) != 0) throw IoError("cannot flush the file to the device", errno);
}

void AppendFile::Close() {
  // The handle is given up before the close, so even after a throw the destructor cannot close the
  // same number again, by then perhaps another file's.
  const int fd = std::exchange(handle_, kNoHandle);
  if (::close(fd) != 0 && errno != EINTR) throw IoError("close failed", errno);
}

}  // namespace sb0::platform
