// Process set-up and end on Windows.
#include "platform/process.h"

#include "platform/windows/win32.h"

namespace sb0::platform {

void PrepareProcess() noexcept {
  // A drive without a medium or a refused network name then fails the call instead of asking the
  // user in a message box; a console tool has nobody to answer it.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

void EndProcess(int status) noexcept {
  ::ExitProcess(static_cast<UINT>(status));
}

}  // namespace sb0::platform
