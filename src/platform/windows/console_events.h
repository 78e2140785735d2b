// The console event handler as the system calls it, for a test that stands in for the system:
// Windows lets no program send a console window's close, a log-off or a shutdown.
#pragma once

#include "platform/windows/win32.h"

namespace sb0::platform {

// Runs the handler that InstallInterruptHandlers installed for `event`, on the calling thread,
// as the system runs it on a thread of its own; FALSE when none is installed.
BOOL DeliverConsoleEvent(DWORD event);

}  // namespace sb0::platform
