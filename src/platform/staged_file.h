// Staged files, renamed over their final name only when complete, and guards on appended files.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"

namespace sb0::platform {

// What a staged file's name keeps of its final name's last level (the leaf): all of it when
// leaf + ".<8 hex digits>.part" is a name the file system takes (255 bytes on POSIX, 255 UTF-16
// characters on Windows), else as much of its start as leaves room for the 14 bytes, cut at a
// character, so that staging never makes a name too long that the final name is not.
std::string StagedNameStem(std::string_view finalLeaf);

// Every live staged file is in one registry, which removes it on failure, at exit and from the
// interrupt handler.
class StagedFile {
 public:
  StagedFile() = default;
  // Creates a new empty regular file named StagedNameStem(finalName's leaf) + "." + 8 random hex
  // digits + ".part" in finalName's directory, with an exclusive create (O_EXCL; CREATE_NEW on
  // Windows), so that it never opens, empties or replaces a file that exists (a name taken is tried
  // again with new digits), and registers it. Throws IoError.
  static StagedFile Create(const std::string& finalName);
  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&& other) noexcept;
  StagedFile(const StagedFile&) = delete;
  StagedFile& operator=(const StagedFile&) = delete;
  ~StagedFile();  // Discard() unless committed; quiet
  // The open file, for writing. A writer may move it out (the WAV writer takes it); the staged
  // name stays registered until Commit or Discard.
  File& Handle() noexcept;
  const std::string& TemporaryName() const noexcept;
  const std::string& FinalName() const noexcept;
  // Closes Handle() if it is still open, renames the temporary file over the final name in one
  // step (replacing a file there) and unregisters it. Works on the directory the file was created
  // in even when that directory has been moved since (POSIX: renameat on the held directory;
  // Windows: a rename by handle). Throws IoError; after a throw the file is still staged.
  void Commit();
  // Commit under another final name in the same directory, chosen at the last moment; after a
  // throw the file is still staged, for that name.
  void CommitAs(const std::string& finalName);
  // Removes the temporary file now (also after its directory moved); never throws.
  void Discard() noexcept;

 private:
  File file_;
  std::string temporaryName_;
  std::string finalName_;
  int slot_ = -1;  // the registry slot while staged, else -1
};

// An existing file that the run appends to: until Release(), a failure (the destructor), exit
// and an interrupt cut it back to `length`, its length before the run. The guard holds a handle
// of its own on the file, so `file` may be closed before the guard is released.
class AppendGuard {
 public:
  // Throws IoError when the registry has no room left.
  AppendGuard(File& file, std::uint64_t length);
  AppendGuard(const AppendGuard&) = delete;
  AppendGuard& operator=(const AppendGuard&) = delete;
  ~AppendGuard();  // cuts back unless released; quiet
  void Release() noexcept;

 private:
  int slot_ = -1;  // the registry slot until released or cut back
};

}  // namespace sb0::platform
