// Files on Windows: CreateFileW, ReadFile, WriteFile, SetFilePointer, CloseHandle.
#include "platform/file.h"

#include "platform/windows/win32.h"

#include <algorithm>
#include <utility>

#include "platform/file_status.h"
#include "platform/io_error.h"
#include "platform/windows/files.h"
#include "platform/windows/wide.h"

namespace sb0::platform {

namespace {

// ReadFile and WriteFile take a 32-bit count; larger spans go in pieces.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

int LastError() noexcept { return static_cast<int>(::GetLastError()); }

DWORD PieceOf(std::size_t left) noexcept { return static_cast<DWORD>(std::min(left, kMaxPiece)); }

}  // namespace

bool NamesDevice(const std::string& name) {
  const SystemName wide(name);
  if (!wide) return false;  // the open then reports what is wrong with the name
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return false;
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return false;
  full.resize(length);
  return full.starts_with(L"\\\\.\\");
}

HANDLE OpenByName(const std::string& name, DWORD access, DWORD share, DWORD disposition,
                  DWORD flags) {
  const SystemName wide(name);
  if (!wide) return INVALID_HANDLE_VALUE;
  return ::CreateFileW(wide.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) noexcept {
  return {info.dwVolumeSerialNumber, std::uint64_t{info.nFileIndexHigh} << 32 | info.nFileIndexLow};
}

File::~File() {
  if (handle_ != kNoHandle) ::CloseHandle(handle_);
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNoHandle)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ != kNoHandle) ::CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

File File::OpenForReading(const std::string& name) {
  if (name.empty()) throw IoError("cannot open an empty file name", ERROR_FILE_NOT_FOUND);
  if (NamesDevice(name)) throw IoError(name + " names a device", ERROR_INVALID_FUNCTION);
  const HANDLE handle = OpenByName(name, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) throw IoError("cannot open " + name, LastError());
  File file(handle);
  // Only a file on disk is read: a pipe or a device that the name check above did not see would
  // block or deliver something that is no bank.
  if (::GetFileType(handle) != FILE_TYPE_DISK) {
    throw IoError(name + " is not a disk file", ERROR_INVALID_FUNCTION);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    throw IoError("cannot query " + name, LastError());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw IoError(name + " is a directory", ERROR_DIRECTORY);
  }
  return file;
}

File File::CreateOrEmpty(const std::string& name, std::span<const FileIdentity> inputs) {
  if (name.empty()) throw IoError("cannot create an empty file name", ERROR_PATH_NOT_FOUND);
  // Opened without emptying and without following a reparse point at the name; emptied only once
  // it is known to be a file on disk that none of the run's inputs is.
  const HANDLE handle =
      OpenByName(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (handle == INVALID_HANDLE_VALUE) throw IoError("cannot create " + name, LastError());
  File file(handle);
  if (::GetFileType(handle) != FILE_TYPE_DISK) throw IoError::Refusal("not a regular file");
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info)) {
    throw IoError("cannot query " + name, LastError());
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    throw IoError::Refusal("a link (reparse point), which is not followed");
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    throw IoError(name + " is a directory", ERROR_DIRECTORY);
  }
  const FileIdentity identity = IdentityOf(info);
  RefuseInput(identity, inputs);
  // A file that is empty already, as a new one is, is not cut: emptying it is a write to its
  // metadata for nothing.
  const bool empty = info.nFileSizeHigh == 0 && info.nFileSizeLow == 0;
  if (!empty && (::SetFilePointer(handle, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER ||
                 !::SetEndOfFile(handle))) {
    throw IoError("cannot empty " + name, LastError());
  }
  return file;
}

FileIdentity File::Identity() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle_, &info)) {
    throw IoError("cannot query an open file", LastError());
  }
  return IdentityOf(info);
}

File File::OpenForUpdate(const std::string& name) {
  if (name.empty()) throw IoError("cannot open an empty file name", ERROR_FILE_NOT_FOUND);
  if (NamesDevice(name)) throw IoError(name + " names a device", ERROR_INVALID_FUNCTION);
  const HANDLE handle =
      OpenByName(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (handle == INVALID_HANDLE_VALUE) throw IoError("cannot open " + name, LastError());
  File file(handle);
  if (::GetFileType(handle) != FILE_TYPE_DISK) throw IoError::Refusal("not a regular file");
  return file;
}

bool File::IsOpen() const noexcept { return handle_ != kNoHandle; }

std::uint64_t File::Length() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_, &size)) throw IoError("cannot query an open file", LastError());
  return static_cast<std::uint64_t>(size.QuadPart);
}

void File::Append(std::span<const std::uint8_t> bytes) {
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(handle_, zero, nullptr, FILE_END)) {
    throw IoError("seek failed", LastError());
  }
  WriteStrict(bytes);
}

void File::TruncateTo(std::uint64_t length) {
  LARGE_INTEGER at{};
  at.QuadPart = static_cast<LONGLONG>(length);
  if (!::SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle_)) {
    throw IoError("cannot cut the file back", LastError());
  }
}

void File::Sync() {
  if (!::FlushFileBuffers(handle_)) {
    throw IoError("cannot flush the file to the device", LastError());
  }
}

std::size_t File::ReadUpTo(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    DWORD got = 0;
    if (!::ReadFile(handle_, buffer.data() + done, PieceOf(buffer.size() - done), &got, nullptr)) {
      if (::GetLastError() == ERROR_HANDLE_EOF) break;
      throw IoError("read failed", LastError());
    }
    if (got == 0) break;
    done += got;
  }
  return done;
}

std::size_t File::WriteCounting(std::span<const std::uint8_t> bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    if (!::WriteFile(handle_, bytes.data() + done, PieceOf(bytes.size() - done), &put, nullptr)) {
      throw IoError("write failed", LastError());
    }
    if (put == 0) break;
    done += put;
  }
  return done;
}

void File::WriteStrict(std::span<const std::uint8_t> bytes) {
  if (WriteCounting(bytes) != bytes.size()) throw IoError("short write", ERROR_DISK_FULL);
}

void File::Seek(std::uint32_t position) {
  if (position >= kSeekLimit) throw IoError::Refusal("a file position of 2^31 or more");
  // Below 2^31 the position fits the signed low word, and a successful move never gives back
  // INVALID_SET_FILE_POINTER, so that value alone marks a refusal.
  if (::SetFilePointer(handle_, static_cast<LONG>(position), nullptr, FILE_BEGIN) ==
      INVALID_SET_FILE_POINTER) {
    throw IoError("seek failed", LastError());
  }
}

std::uint32_t File::Position() const {
  LONG high = 0;
  ::SetLastError(NO_ERROR);
  const DWORD low = ::SetFilePointer(handle_, 0, &high, FILE_CURRENT);
  // With the high word asked for, 0xFFFFFFFF is a valid low word; only the error code tells.
  if (low == INVALID_SET_FILE_POINTER && ::GetLastError() != NO_ERROR) {
    throw IoError("position query failed", LastError());
  }
  if (high != 0) throw IoError("position beyond 32 bits", ERROR_ARITHMETIC_OVERFLOW);
  return low;
}

void File::Close() {
  const HANDLE handle = std::exchange(handle_, kNoHandle);
  if (!::CloseHandle(handle)) throw IoError("close failed", LastError());
}

}  // namespace sb0::platform
