// Interrupt requests (SIGINT, SIGTERM, SIGHUP; on Windows Ctrl+C, Ctrl+Break and console close).
#pragma once

namespace sb0::platform {

enum class InterruptAction {
  // The handler only sets the flag; the run polls it and cleans up itself (extract). Where the
  // system ends the process once the handler returns (Windows: the console window closed, a
  // log-off, a shutdown), the handler cleans up as CleanUpAndExit does instead.
  Flag,
  CleanUpAndExit,  // the handler removes every staged file, cuts back every guarded file, then
                   // exits
};

// Installs the handlers for SIGINT, SIGTERM and SIGHUP (Windows: Ctrl+C, Ctrl+Break, console
// close).
void InstallInterruptHandlers(InterruptAction action);

// 0 while no interrupt has come; else the exit status: 130 SIGINT / Ctrl+C, 143 SIGTERM /
// Ctrl+Break, a log-off or a shutdown, 129 SIGHUP / the console window closed.
int InterruptExitStatus() noexcept;

// The interrupts that give 130, 143 and 129, in that order, as a user of the system knows them:
// "SIGINT, SIGTERM and SIGHUP"; on Windows "Ctrl+C, Ctrl+Break and closing the window".
const char* InterruptsInWords() noexcept;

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
