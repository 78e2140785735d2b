// Renaming and removing on Windows: MoveFileExW replacing an existing target, DeleteFileW.
#include "platform/rename.h"

#include "platform/windows/win32.h"

#include "platform/io_error.h"
#include "platform/windows/wide.h"

namespace sb0::platform {

void RenameReplacing(const std::string& from, const std::string& to) {
  // Write-through: the call returns once the new name is on disk.
  const SystemName wideFrom(from);
  const SystemName wideTo(to);
  if (!wideFrom || !wideTo ||
      !::MoveFileExW(wideFrom.c_str(), wideTo.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw IoError("cannot rename " + from + " to " + to, static_cast<int>(::GetLastError()));
  }
}

bool RemoveFile(const std::string& name) noexcept {
  try {
    const SystemName wide(name);
    return wide && ::DeleteFileW(wide.c_str()) != 0;
  } catch (...) {
    return false;  // no memory for a long name
  }
}

}  // namespace sb0::platform
