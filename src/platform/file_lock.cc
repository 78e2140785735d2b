// Locking the file a name reaches: the lock, then a look whether the name still reaches it.
#include "platform/file_lock.h"

#include "platform/file_status.h"
#include "platform/io_error.h"

namespace sb0::platform {

std::optional<FileLock> TryLockFile(const std::string& name) {
  // A second try is enough: a run that renamed its new file over the name held the lock on the
  // file it replaced, and another run must take the lock on that new file before it can do so.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::optional<FileLock> lock = FileLock::TryLockOnce(name);
    if (!lock) return std::nullopt;
    const std::optional<FileStatus> now = QueryFileStatus(name);
    if (now && now->Identity && *now->Identity == lock->Identity()) return lock;
  }
  throw IoError::Refusal("the file was replaced while it was being locked");
}

}  // namespace sb0::platform
