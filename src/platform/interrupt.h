// Interrupt requests (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl+C, Ctrl+Break and console close).
#pragma once

namespace sb0::platform {

enum class InterruptAction {
  Flag,  // the handler only sets the flag; the run polls it and cleans up itself (extract)
  CleanUpAndExit,  // the handler removes every staged file, cuts back every guarded file, then
                   // exits
};

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (Windows: Ctrl+C, Ctrl+Break, console
// close).
void InstallInterruptHandlers(InterruptAction action);

// 0 while no interrupt has come; else the exit status: 130 SIGINT / Ctrl+C, 143 SIGTERM and the
// other console events, 129 SIGHUP.
int InterruptExitStatus() noexcept;

// While one lives, the interrupt handler does not run (POSIX: the signals are blocked in the
// calling thread and it runs once they are unblocked; Windows: the handler waits): a commit of
// several files (rename the bank, then release the stream file's guard) is seen whole or not at
// all.
class InterruptsHeld {
 public:
  InterruptsHeld();
  ~InterruptsHeld();
  InterruptsHeld(const InterruptsHeld&) = delete;
  InterruptsHeld& operator=(const InterruptsHeld&) = delete;
};

}  // namespace sb0::platform
