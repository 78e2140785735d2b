// Renaming and removing on Windows: MoveFileExA replacing an existing target, DeleteFileA.
#include "platform/rename.h"

#include "platform/windows/win32.h"

#include "platform/io_error.h"

namespace sb0::platform {

void RenameReplacing(const std::string& from, const std::string& to) {
  // Write-through: the call returns once the new name is on disk.
  if (!::MoveFileExA(from.c_str(), to.c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    throw IoError("cannot rename " + from + " to " + to, static_cast<int>(::GetLastError()));
  }
}

bool RemoveFile(const std::string& name) noexcept { return ::DeleteFileA(name.c_str()) != 0; }

}  // namespace sb0::platform
