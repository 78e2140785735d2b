// Advisory locks on Windows: LockFileEx on a handle of the lock's own, on one byte at 2^62,
// where no file of the tool reaches, so that the lock stops no read or write of the file; and a
// mutex named after the file's identity, which outlasts the handle across the rename over it.
#include "platform/file_lock.h"

#include "platform/windows/win32.h"

#include <cstdio>
#include <utility>

#include "platform/io_error.h"
#include "platform/windows/files.h"
#include "platform/windows/wide.h"

namespace sb0::platform {

namespace {

constexpr DWORD kLockOffsetHigh = 0x40000000u;  // the byte 2^62

OVERLAPPED LockedRange() noexcept {
  OVERLAPPED range{};
  range.Offset = 0;
  range.OffsetHigh = kLockOffsetHigh;
  return range;
}

// Takes the mutex of the file with this identity without waiting; nullptr when another holds it.
// A mutex whose owner ended without giving it back is taken over: that run is gone.
HANDLE TakeIdentityMutex(const FileIdentity& identity, const std::string& name) {
  char mutexName[64];
  std::snprintf(mutexName, sizeof mutexName, "sb0-lock-%016llx-%016llx",
                static_cast<unsigned long long>(identity.Volume),
                static_cast<unsigned long long>(identity.Index));
  const HANDLE mutex = ::CreateMutexA(nullptr, FALSE, mutexName);
  if (mutex == nullptr) throw IoError("cannot lock " + name, static_cast<int>(::GetLastError()));
  const DWORD waited = ::WaitForSingleObject(mutex, 0);
  if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED) return mutex;
  ::CloseHandle(mutex);
  if (waited == WAIT_TIMEOUT) return nullptr;
  throw IoError("cannot lock " + name, static_cast<int>(::GetLastError()));
}

}  // namespace

FileLock::~FileLock() { Release(); }

FileLock::FileLock(FileLock&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)),
      mutex_(std::exchange(other.mutex_, nullptr)),
      identity_(other.identity_) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    Release();
    handle_ = std::exchange(other.handle_, kNoHandle);
    mutex_ = std::exchange(other.mutex_, nullptr);
    identity_ = other.identity_;
  }
  return *this;
}

namespace {

void GiveUpFileLock(HANDLE& handle) noexcept {
  if (handle == nullptr) return;
  OVERLAPPED range = LockedRange();
  ::UnlockFileEx(handle, 0, 1, 0, &range);
  ::CloseHandle(std::exchange(handle, nullptr));
}

}  // namespace

void FileLock::Release() noexcept {
  GiveUpFileLock(handle_);
  if (mutex_ == nullptr) return;
  ::ReleaseMutex(mutex_);
  ::CloseHandle(std::exchange(mutex_, nullptr));
}

void FileLock::PrepareRenameOver() noexcept { GiveUpFileLock(handle_); }

std::optional<FileLock> FileLock::TryLockOnce(const std::string& name) {
  if (name.empty()) throw IoError("cannot open an empty file name", ERROR_FILE_NOT_FOUND);
  if (NamesDevice(name)) throw IoError(name + " names a device", ERROR_INVALID_FUNCTION);
  // Shared for deleting too, so that the run can rename its new file over the locked one.
  const HANDLE handle =
      OpenByName(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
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
  lock.mutex_ = TakeIdentityMutex(lock.identity_, name);
  if (lock.mutex_ == nullptr) return std::nullopt;
  OVERLAPPED range = LockedRange();
  if (!::LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &range)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) return std::nullopt;
    throw IoError("cannot lock " + name, static_cast<int>(error));
  }
  return lock;
}

}  // namespace sb0::platform
