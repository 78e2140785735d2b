// Interrupts on Windows: the console control handler, which the system runs on a thread of its own.
#include "platform/interrupt.h"

#include "platform/windows/win32.h"

#include <atomic>

#include "platform/cleanup_registry.h"
#include "platform/windows/console_events.h"

namespace sb0::platform {

namespace {

std::atomic<int> interruptStatus{0};
// The thread that installed the handlers: the one whose writes must not land after a cut-back.
HANDLE runThread = nullptr;

// The handler installed, for DeliverConsoleEvent.
std::atomic<PHANDLER_ROUTINE> installed{nullptr};

// Holds nest; the outermost one is counted in the registry.
thread_local int holdDepth = 0;

// Ctrl+C is SIGINT's 130; closing the console window hangs the program up, SIGHUP's 129;
// Ctrl+Break, a log-off and a shutdown end it as SIGTERM does, 143.
int StatusOf(DWORD event) noexcept {
  return event == CTRL_C_EVENT ? 130 : event == CTRL_CLOSE_EVENT ? 129 : 143;
}

[[noreturn]] void WaitForever() noexcept {
  for (;;) ::Sleep(INFINITE);
}

// Removes every staged file and cuts back every guarded one, once no hold is open, then ends the
// process with the interrupt's status. `suspendRun`: the run's thread is stopped first, so that
// it writes nothing after a cut-back.
[[noreturn]] void CleanUpAndEnd(bool suspendRun) {
  // A second event leaves the clean-up and the exit to the first.
  if (!registry::BeginCleanUp()) WaitForever();
  if (!suspendRun) {
    while (registry::HoldsActive()) ::Sleep(1);
    registry::CleanUpEverything();
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(interruptStatus.load()));
    WaitForever();
  }
  // The run's thread is stopped outside any hold: once no hold is open, it is suspended, and the
  // suspension made to take effect (GetThreadContext waits for it), then looked at again; a hold
  // begun meanwhile lets it go on to that hold's end. Holds begun in other threads from now on
  // wait. The thread is suspended only once the holds are over, so that a long hold is not
  // stopped and started again every millisecond.
  for (;;) {
    while (registry::HoldsActive()) ::Sleep(1);
    const bool suspended =
        runThread != nullptr && ::SuspendThread(runThread) != static_cast<DWORD>(-1);
    if (suspended) {
      CONTEXT context{};
      context.ContextFlags = CONTEXT_CONTROL;
      ::GetThreadContext(runThread, &context);
    }
    if (!registry::HoldsActive()) break;
    if (suspended) ::ResumeThread(runThread);
  }
  registry::CleanUpEverything();
  // Ended at once: an orderly exit would run the library's clean-up in a process whose run thread
  // is stopped wherever it was, perhaps holding a lock that clean-up needs.
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(interruptStatus.load()));
  WaitForever();
}

bool EndsTheProcess(DWORD event) noexcept {
  return event == CTRL_CLOSE_EVENT || event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI OnConsoleEventFlag(DWORD event) {
  int none = 0;
  interruptStatus.compare_exchange_strong(none, StatusOf(event));
  // The system ends the process as soon as the handler returns from these (or a few seconds
  // after they came): the run cannot finish its own clean-up, so it is done here. Its workers
  // write only staged files, which the clean-up removes whatever they do next.
  if (EndsTheProcess(event)) CleanUpAndEnd(false);
  // Handled: the process goes on until the run has removed its unfinished files.
  return TRUE;
}

BOOL WINAPI OnConsoleEventCleanUp(DWORD event) {
  int none = 0;
  interruptStatus.compare_exchange_strong(none, StatusOf(event));
  CleanUpAndEnd(true);
}

}  // namespace

void InstallInterruptHandlers(InterruptAction action) {
  if (action == InterruptAction::Flag) {
    installed = OnConsoleEventFlag;
    ::SetConsoleCtrlHandler(OnConsoleEventFlag, TRUE);
    return;
  }
  if (runThread == nullptr) {
    ::DuplicateHandle(::GetCurrentProcess(), ::GetCurrentThread(), ::GetCurrentProcess(),
                      &runThread, THREAD_SUSPEND_RESUME | THREAD_GET_CONTEXT, FALSE, 0);
  }
  installed = OnConsoleEventCleanUp;
  ::SetConsoleCtrlHandler(OnConsoleEventCleanUp, TRUE);
}

int InterruptExitStatus() noexcept { return interruptStatus.load(); }

BOOL DeliverConsoleEvent(DWORD event) {
  const PHANDLER_ROUTINE handler = installed.load();
  return handler != nullptr ? handler(event) : FALSE;
}

const char* InterruptsInWords() noexcept { return "Ctrl+C, Ctrl+Break and closing the window"; }

InterruptsHeld::InterruptsHeld() {
  // Only the outermost hold counts: one inside it (a commit's own) goes on while the handler
  // waits for the outer one to end.
  if (holdDepth++ > 0) return;
  if (!registry::EnterHold()) ::Sleep(INFINITE);
}

InterruptsHeld::~InterruptsHeld() {
  if (--holdDepth > 0) return;
  registry::LeaveHold();
}

}  // namespace sb0::platform
