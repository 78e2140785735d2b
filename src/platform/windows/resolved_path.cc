// Resolved paths on Windows: GetFinalPathNameByHandleW on a handle of the directory itself.
#include "platform/resolved_path.h"

#include "platform/windows/win32.h"

#include "platform/io_error.h"
#include "platform/windows/files.h"
#include "platform/windows/wide.h"

namespace sb0::platform {

std::string ResolveDirectory(const std::string& name) {
  // Opened for no access at all, following reparse points: the handle is the place they lead.
  const HANDLE handle = OpenByName(name.empty() ? "." : name, 0,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                   OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS);
  if (handle == INVALID_HANDLE_VALUE) {
    throw IoError("cannot resolve " + name, static_cast<int>(::GetLastError()));
  }
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = 0;
  for (;;) {
    length = ::GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()),
                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    if (length == 0 || length < path.size()) break;
    path.resize(length);  // too small: the size asked for, with its terminator
  }
  const DWORD error = ::GetLastError();
  ::CloseHandle(handle);
  if (length == 0) throw IoError("cannot resolve " + name, static_cast<int>(error));
  path.resize(length);
  return FromWide(path);
}

}  // namespace sb0::platform
