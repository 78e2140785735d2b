// Files added to at their end on Windows: CreateFileA, WriteFile, SetEndOfFile, FlushFileBuffers.
#include "platform/append_file.h"

#include "platform/windows/win32.h"

#include <algorithm>
#include <utility>

#include "platform/io_error.h"
#include "platform/windows/files.h"

namespace sb0::platform {

namespace {

// Opens an existing disk file, adds bytes at its end and can cut it back to an earlier length. The
// object owns one handle, which moves pass on and the destructor closes quietly, while Close
// reports a failure. Writes go out in pieces of at most 1 GiB, because WriteFile counts in a
// 32-bit DWORD.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

int LastError() noexcept { return static_cast<int>(::GetLastError()); }

void MoveTo(HANDLE handle, std::int64_t position, DWORD from) {
  LARGE_INTEGER at{};
  at.QuadPart = position;
  if (!::SetFilePointerEx(handle, at, nullptr, from)) throw IoError("seek failed", LastError());
}

}  // namespace

AppendFile::~AppendFile() {
  if (handle_ != kNoHandle) ::CloseHandle(handle_);
}

AppendFile::AppendFile(AppendFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoHandle)) {}

AppendFile& AppendFile::operator=(AppendFile&& other) noexcept {
  if (this != &other) {
    // The handle held so far is closed before it is replaced, or it would leak.
    if (handle_ != kNoHandle) ::CloseHandle(handle_);
    handle_ = std::exchange(other.handle_, kNoHandle);
  }
  return *this;
}

AppendFile AppendFile::OpenExisting(const std::string& name) {
  if (name.empty()) throw IoError("cannot open an empty file name", ERROR_FILE_NOT_FOUND);
  if (NamesDevice(name)) throw IoError(name + " names a device", ERROR_INVALID_FUNCTION);
  // Others may read and write the file meanwhile, but without FILE_SHARE_DELETE they cannot delete
  // or rename it while this handle is open.
  const HANDLE handle =
      ::CreateFileA(name.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) throw IoError("cannot open " + name, LastError());
  // Takes ownership before the type check, so the throw below closes the handle.
  AppendFile file(handle);
  if (::GetFileType(handle) != FILE_TYPE_DISK) throw IoError::Refusal("not a regular file");
  return file;
}

bool AppendFile::IsOpen() const noexcept { return handle_ != kNoHandle; }

FileIdentity AppendFile::Identity() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle_, &info)) {
    throw IoError("cannot query an open file", LastError());
  }
  return IdentityOf(info);
}

std::uint64_t AppendFile::Length() const {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_, &size)) throw IoError("cannot query an open file", LastError());
  return static_cast<std::uint64_t>(size.QuadPart);
}

void AppendFile::Append(std::span<const std::uint8_t> bytes) {
  // Seeks to the end on every call, so a position left by TruncateTo or an earlier write does not
  // matter.
  MoveTo(handle_, 0, FILE_END);
  std::size_t done = 0;
  while (done < bytes.size()) {
    DWORD put = 0;
    // 2.5 GiB goes out as two full pieces and one of 0.5 GiB.
    const auto piece = static_cast<DWORD>(std::min(bytes.size() - done, kMaxPiece));
    if (!::WriteFile(handle_, bytes.data() + done, piece, &put, nullptr)) {
      throw IoError("write failed", LastError());
    }
    // A successful write of zero bytes would otherwise loop forever.
    if (put == 0) throw IoError("short write", ERROR_DISK_FULL);
    done += put;
  }
}

// SetEndOfFile cuts at the current position, so the seek must come first. A length beyond the
// present end extends the file instead.
void AppendFile::TruncateTo(std::uint64_t length) {
  MoveTo(handle_, static_cast<std::int64_t>(length), FILE_BEGIN);
  if (!::SetEndOfFile(handle_)) throw IoError("cannot cut the file back", LastError());
}

void AppendFile::Sync() {
  if (!::FlushFileBuffers(handle_)) {
    throw IoError("cannot flush the file to the device", LastError());
  }
}

void AppendFile::Close() {
  // handle_ is cleared before the call, so after a failed close the destructor does not close the
  // same handle again.
  const HANDLE handle = std::exchange(handle_, kNoHandle);
  if (!::CloseHandle(handle)) throw IoError("close failed", LastError());
}

}  // namespace sb0::platform
