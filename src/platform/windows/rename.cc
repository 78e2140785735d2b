// Rename and remove on Windows: MoveFileExA replacing an existing target, DeleteFileA.
#include "platform/rename.h"

#include "platform/windows/win32.h"

#include "platform/io_error.h"

namespace sb0::platform {

void RenameReplacing(const std::string& from, const std::string& to) {
  if (!::MoveFileExA(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    throw IoError("cannot rename " + from, static_cast<int>(::GetLastError()));
  }
}

bool RemoveFile(const std::string& name) noexcept { return ::DeleteFileA(name.c_str()) != 0; }

}  // namespace sb0::platform
