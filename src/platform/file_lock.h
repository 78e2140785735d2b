// Advisory locks: a run that changes a file holds one for as long as it runs, so that a second
// run that would change the same file fails at once instead of mixing its changes into the first.
#pragma once

#include <optional>
#include <string>

#include "platform/file.h"

namespace sb0::platform {

// An exclusive lock on an existing regular file, held until the object goes away (the
// destructor releases it quietly). Advisory: it keeps out only runs that take it too, and never
// blocks a reader or a writer of the file's bytes (POSIX flock; Windows LockFileEx on one byte
// far beyond any real end of file, since a Windows lock is mandatory for the bytes it covers).
// The lock's own handle lets the file be renamed over or removed while it is held.
class FileLock {
 public:
  FileLock() = default;
  ~FileLock();
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;

  // The identity of the locked file.
  const FileIdentity& Identity() const noexcept { return identity_; }

  // Called just before a new file is renamed over the locked one. Windows: the file's own lock
  // is given up (its handle closed), since the system renames nothing over a file that is open;
  // the run's mutex for the file stays held, so another run on this machine still finds the file
  // locked. POSIX: nothing; the lock is held until the object goes away.
  void PrepareRenameOver() noexcept;

  // Opens `name` (a regular file) and locks it without waiting: nothing when another holds the
  // lock. Only what the name reached at the open is locked; TryLockFile checks that it still
  // does. Throws IoError when the file cannot be opened or locked for another reason.
  static std::optional<FileLock> TryLockOnce(const std::string& name);

 private:
#ifdef _WIN32
  using Handle = void*;
  static constexpr Handle kNoHandle = nullptr;
#else
  using Handle = int;
  static constexpr Handle kNoHandle = -1;
#endif
  FileLock(Handle handle, FileIdentity identity) noexcept : handle_(handle), identity_(identity) {}
  void Release() noexcept;
  Handle handle_ = kNoHandle;
#ifdef _WIN32
  // A named mutex for the file's identity, held from the lock to the end of the run, across the
  // rename over the file, for which the file's own lock has to be given up first.
  void* mutex_ = nullptr;
#endif
  FileIdentity identity_;
};

// Locks the file that `name` reaches, without waiting; nothing when another run holds the lock.
// The file locked is the one the name reaches once the lock is held: a file renamed over the
// name between the open and the lock (a run that changes the file in place and then ends) is
// not what the name stands for any more, and the new one is locked instead. Throws IoError when
// the file cannot be opened, or when the name reaches yet another file after a second try.
std::optional<FileLock> TryLockFile(const std::string& name);

}  // namespace sb0::platform
