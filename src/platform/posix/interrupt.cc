// Interrupts on POSIX: SIGINT, SIGTERM and SIGHUP handlers that either store the exit status in a
// lock-free atomic or clean up the registry and _exit; holds block the three signals per thread.
#include "platform/interrupt.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

#include "platform/cleanup_registry.h"

namespace sb0::platform {

namespace {

std::atomic<int> interruptStatus{0};
static_assert(std::atomic<int>::is_always_lock_free);

// Holds nest; the outermost one blocks the signals and gives the thread's mask back.
thread_local int holdDepth = 0;
thread_local sigset_t maskBeforeHold;

sigset_t InterruptSignals() noexcept {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

// The exit comes from the thread that cleans up; this one waits for it.
[[noreturn]] void WaitForTheExit() noexcept {
  for (;;) ::pause();
}

extern "C" void OnInterruptFlag(int signal) {
  int none = 0;
  interruptStatus.compare_exchange_strong(none, 128 + signal);
}

extern "C" void OnInterruptCleanUp(int signal) {
  int none = 0;
  interruptStatus.compare_exchange_strong(none, 128 + signal);
  // A second signal in another thread leaves the clean-up and the exit to the first.
  if (!registry::BeginCleanUp()) WaitForTheExit();
  // A hold in another thread ends its commit first; the holds begun from now on wait.
  while (registry::HoldsActive()) {
    const timespec pause{0, 1000000};
    ::nanosleep(&pause, nullptr);
  }
  registry::CleanUpEverything();
  ::_exit(interruptStatus.load());
}

}  // namespace

void InstallInterruptHandlers(InterruptAction action) {
  struct sigaction handler = {};
  handler.sa_handler = action == InterruptAction::Flag ? OnInterruptFlag : OnInterruptCleanUp;
  // The three signals are blocked while one is handled, so no handler interrupts another.
  handler.sa_mask = InterruptSignals();
  // Restarted calls: the run looks at the flag between chunks, not at interrupted reads.
  handler.sa_flags = SA_RESTART;
  sigaction(SIGINT, &handler, nullptr);
  sigaction(SIGTERM, &handler, nullptr);
  sigaction(SIGHUP, &handler, nullptr);
}

int InterruptExitStatus() noexcept { return interruptStatus.load(); }

const char* InterruptsInWords() noexcept { return "SIGINT, SIGTERM and SIGHUP"; }

InterruptsHeld::InterruptsHeld() {
  if (holdDepth++ > 0) return;
  const sigset_t signals = InterruptSignals();
  pthread_sigmask(SIG_BLOCK, &signals, &maskBeforeHold);
  if (!registry::EnterHold()) WaitForTheExit();
}

InterruptsHeld::~InterruptsHeld() {
  if (--holdDepth > 0) return;
  registry::LeaveHold();
  // A signal that came during the hold is handled here.
  pthread_sigmask(SIG_SETMASK, &maskBeforeHold, nullptr);
}

}  // namespace sb0::platform
