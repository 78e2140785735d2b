// Interrupt requests (SIGINT and SIGTERM; on Windows the console's Ctrl+C, Ctrl+Break and close
// events) turned into a flag the run polls, so that it can remove its unfinished files first.
#pragma once

namespace sb0::platform {

// Installs the handlers. Once one has fired, InterruptExitStatus() is non-zero; the handlers
// themselves only set the flag.
void InstallInterruptHandlers();

// 0 while no interrupt has come; else the exit status the run ends with: 130 for SIGINT (Ctrl+C),
// 143 for SIGTERM (the other console events).
int InterruptExitStatus() noexcept;

}  // namespace sb0::platform
