// Interrupts on POSIX: SIGINT and SIGTERM handlers that store the signal in a lock-free atomic.
#include "platform/interrupt.h"

#include <signal.h>

#include <atomic>

namespace sb0::platform {

namespace {

std::atomic<int> interruptStatus{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnInterrupt(int signal) {
  int none = 0;
  interruptStatus.compare_exchange_strong(none, 128 + signal);
}

}  // namespace

void InstallInterruptHandlers() {
  struct sigaction action = {};
  action.sa_handler = OnInterrupt;
  sigemptyset(&action.sa_mask);
  // Restarted calls: the run looks at the flag between chunks, not at interrupted reads.
  action.sa_flags = SA_RESTART;
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
}

int InterruptExitStatus() noexcept { return interruptStatus.load(); }

}  // namespace sb0::platform
