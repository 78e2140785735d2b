// Resolved paths on Windows: GetFinalPathNameByHandleA on a handle of the directory itself.
#include "platform/resolved_path.h"

#include "platform/windows/win32.h"

#include "platform/io_error.h"

namespace sb0::platform {

std::string ResolveDirectory(const std::string& name) {
  // Opened for no access at all, following reparse points: the handle is the place they lead.
  const HANDLE handle = ::CreateFileA(name.empty() ? "." : name.c_str(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    throw IoError("cannot resolve " + name, static_cast<int>(::GetLastError()));
  }
  std::string path(MAX_PATH, '\0');
  DWORD length = 0;
  for (;;) {
    length = ::GetFinalPathNameByHandleA(handle, path.data(), static_cast<DWORD>(path.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length < path.size()) break;
    path.resize(length);  // too small: the size asked for, with its terminator
  }
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (length == 0) throw IoError("cannot resolve " + name, static_cast<int>(error));
  path.resize(length);
  return path;
}

}  // namespace sb0::platform
