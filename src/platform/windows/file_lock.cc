// Advisory locks on Windows: LockFileEx on a handle of the lock's own, on one byte at 2^62,
// where no file of the tool reaches, so that the lock stops no read or write of the file.
#include "platform/file_lock.h"

#include "platform/windows/win32.h"

#include <utility>

#include "platform/io_error.h"
#include "platform/windows/files.h"

namespace sb0::platform {

namespace {

constexpr DWORD kLockOffsetHigh = 0x40000000u;  // the byte 2^62

OVERLAPPED LockedRange() noexcept {
  OVERLAPPED range{};
  range.Offset = 0;
  range.OffsetHigh = kLockOffsetHigh;
  return range;
}

}  // namespace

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

void FileLock::Release() noexcept {
  if (handle_ == kNoHandle) return;
  OVERLAPPED range = LockedRange();
  ::UnlockFileEx(handle_, 0, 1, 0, &range);
  ::CloseHandle(std::exchange(handle_, kNoHandle));
}

void FileLock::PrepareRenameOver() noexcept { Release(); }

std::optional<FileLock> FileLock::TryLockOnce(const std::string& name) {
  if (name.empty()) throw IoError("cannot open an empty file name", ERROR_FILE_NOT_FOUND);
  if (NamesDevice(name)) throw IoError(name + " names a device", ERROR_INVALID_FUNCTION);
  // Shared for deleting too, so that the run can rename its new file over the locked one.
  const HANDLE handle = ::CreateFileA(name.c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw IoError("cannot open " + name, static_cast<int>(::GetLastError()));
  }
  FileLock lock(handle, {});
  BY_HANDLE_FILE_INFORMATION info{};
  if (::GetFileType(handle) != FILE_TYPE_DISK) throw IoError::Refusal("not a regular file");
  if (!::GetFileInformationByHandle(handle, &info)) {
    throw IoError("cannot query " + name, static_cast<int>(::GetLastError()));
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw IoError(name + " is a directory", ERROR_ACCESS_DENIED);
  }
  lock.identity_ = IdentityOf(info);
  OVERLAPPED range = LockedRange();
  if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return std::nullopt;
    throw IoError("cannot lock " + name, static_cast<int>(error));
  }
  return lock;
}

}  // namespace sb0::platform
