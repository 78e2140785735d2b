// An existing file that is only added to at its end, and can be cut back to where it was.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "platform/file.h"

namespace sb0::platform {

// A move-only handle on an existing regular file, open for reading and writing and never
// emptied. The destructor closes quietly; every operation throws IoError when the platform
// refuses it.
class AppendFile {
 public:
  AppendFile() = default;
  ~AppendFile();
  AppendFile(AppendFile&& other) noexcept;
  AppendFile& operator=(AppendFile&& other) noexcept;
  AppendFile(const AppendFile&) = delete;
  AppendFile& operator=(const AppendFile&) = delete;

  // Opens an existing regular file; a directory, FIFO or device is refused without blocking.
  static AppendFile OpenExisting(const std::string& name);

  bool IsOpen() const noexcept;
  FileIdentity Identity() const;
  // The file's length now.
  std::uint64_t Length() const;
  // Writes all of the bytes at the end of the file; fewer written than asked is an IoError.
  void Append(std::span<const std::uint8_t> bytes);
  // Cuts the file to `length` bytes.
  void TruncateTo(std::uint64_t length);
  // Hands everything written to the device before it returns.
  void Sync();
  void Close();

 private:
#ifdef _WIN32
  using Handle = void*;
  static constexpr Handle kNoHandle = nullptr;
#else
  using Handle = int;
  static constexpr Handle kNoHandle = -1;
#endif
  explicit AppendFile(Handle handle) noexcept : handle_(handle) {}
  Handle handle_ = kNoHandle;
};

}  // namespace sb0::platform
