// Files: open, create, read, write, 32-bit positions, close. One implementation per OS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace sb0::platform {

class StagedFile;
class AppendGuard;

// Positions handed to Seek must lie below this; the file layer refuses the rest.
inline constexpr std::uint32_t kSeekLimit = 0x80000000u;

// What tells one file from another whatever name reaches it: device and inode on POSIX, volume
// serial number and file index on Windows. Two names, links or letter cases of one file give
// the same identity.
struct FileIdentity {
  std::uint64_t Volume = 0;
  std::uint64_t Index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// A move-only handle on an open file. The destructor closes quietly (no throw, no output); Close()
// reports a refused close. Every operation below throws IoError when the platform refuses it.
class File {
 public:
  File() = default;
  ~File();
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;

  // Opens an existing regular file for reading only, sharing it with other readers and writers.
  // A directory, a FIFO, a device or a terminal is refused without blocking, as is an empty name.
  static File OpenForReading(const std::string& name);

  // Creates the file, or empties an existing one, for reading and writing, sharing it. An
  // existing name must be a regular file reached without following a link: a link (a reparse
  // point on Windows), a directory, a FIFO or a device is refused without blocking, and so is a
  // file whose identity is one of `inputs`. Every refusal comes before a byte is emptied.
  static File CreateOrEmpty(const std::string& name, std::span<const FileIdentity> inputs = {});

  // Opens an existing regular file for reading and writing without emptying it, for adding to
  // its end (and cutting it back); a directory, FIFO or device is refused without blocking.
  static File OpenForUpdate(const std::string& name);

  bool IsOpen() const noexcept;

  // The identity of the open file.
  FileIdentity Identity() const;

  // Reads until the span is full or the file ends; returns the count delivered (0 at the end).
  std::size_t ReadUpTo(std::span<std::uint8_t> buffer);

  // Writes the bytes at the current position; returns the count the platform took, which is
  // smaller than asked only when it stopped taking bytes without refusing. A refusal throws.
  std::size_t WriteCounting(std::span<const std::uint8_t> bytes);

  // Writes all of the bytes; fewer written than asked is an IoError.
  void WriteStrict(std::span<const std::uint8_t> bytes);

  // Moves to an absolute position; kSeekLimit and above is refused. Past the end is allowed.
  void Seek(std::uint32_t position);

  // The current position; one beyond 0xFFFFFFFF is refused.
  std::uint32_t Position() const;

  // The file's length now, whatever the position.
  std::uint64_t Length() const;
  // Writes all of the bytes at the end of the file (moving there first); fewer written than
  // asked is an IoError.
  void Append(std::span<const std::uint8_t> bytes);
  // Cuts the file to `length` bytes.
  void TruncateTo(std::uint64_t length);
  // Hands everything written to the device before it returns.
  void Sync();

  void Close();

 private:
  // The staged file opens its own handle and the guard registers the handle for the cut-back.
  friend class StagedFile;
  friend class AppendGuard;
  // The copy hands both descriptors to the kernel.
  friend void CopyFileContents(File& from, File& to);
#ifdef _WIN32
  using Handle = void*;
  static constexpr Handle kNoHandle = nullptr;
#else
  using Handle = int;
  static constexpr Handle kNoHandle = -1;
#endif
  explicit File(Handle handle) noexcept : handle_(handle) {}
  Handle handle_ = kNoHandle;
};

}  // namespace sb0::platform
