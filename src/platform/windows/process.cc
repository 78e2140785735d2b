// Process set-up and end on Windows.
#include "platform/process.h"

#include "platform/windows/win32.h"

namespace sb0::platform {

void PrepareProcess() noexcept {
  // A drive without a medium or a refused network name then fails the call instead of asking the
  // user in a message box; a console tool has nobody to answer it.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
  // A standard output handle that names nothing open is dropped, so that it can never come to
  // mean a file the tool opens later; console writes then fail.
  const HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
  ::SetLastError(NO_ERROR);
  if (out != nullptr && out != INVALID_HANDLE_VALUE && ::GetFileType(out) == FILE_TYPE_UNKNOWN &&
      ::GetLastError() != NO_ERROR) {
    ::SetStdHandle(STD_OUTPUT_HANDLE, INVALID_HANDLE_VALUE);
  }
}

void EndProcess(int status) noexcept { ::ExitProcess(static_cast<UINT>(status)); }

}  // namespace sb0::platform
