// Interrupts on Windows: a console control handler that stores the event as an exit status.
#include "platform/interrupt.h"

#include "platform/windows/win32.h"

#include <atomic>

namespace sb0::platform {

namespace {

std::atomic<int> interruptStatus{0};

BOOL WINAPI OnConsoleEvent(DWORD event) {
  int none = 0;
  interruptStatus.compare_exchange_strong(none, event == CTRL_C_EVENT ? 130 : 143);
  // Handled: the process goes on until the run has removed its unfinished files.
  return TRUE;
}

}  // namespace

void InstallInterruptHandlers() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

int InterruptExitStatus() noexcept { return interruptStatus.load(); }

}  // namespace sb0::platform
