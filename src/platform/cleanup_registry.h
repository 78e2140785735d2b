// The one registry of staged and guarded files that the exit hook and interrupt handler clean up.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace sb0::platform::registry {

// Fixed slots with atomic states: a signal handler reads them without a lock or an allocation
// while other threads register and unregister.

inline constexpr int kStagedSlots = 1024;
inline constexpr int kGuardSlots = 64;
// A leaf name of up to 255 bytes, as the file systems allow, and its terminating zero.
inline constexpr std::size_t kLeafSize = 256;

// A slot is Busy only while its owner changes it, and its owner does that inside an interrupt
// hold; the clean-up waits for the holds to end, so it sees Free, Live or Cleaned only.
enum SlotState : int { kFree, kBusy, kLive, kCleaned };
static_assert(std::atomic<int>::is_always_lock_free);

struct StagedSlot {
  std::atomic<int> State{kFree};
  std::intptr_t Directory = -1;  // POSIX: the directory's descriptor; Windows: its handle
  std::intptr_t Handle = -1;     // Windows: a handle on the file with delete access
  char Leaf[kLeafSize] = {};     // the temporary name within Directory
};

struct GuardSlot {
  std::atomic<int> State{kFree};
  std::intptr_t Handle = -1;  // the guarded file's descriptor or handle
  std::uint64_t Length = 0;   // what it is cut back to
};

StagedSlot& Staged(int slot) noexcept;
GuardSlot& Guard(int slot) noexcept;

// Claims a free slot and leaves it Busy; -1 when every slot is taken.
int ClaimStaged() noexcept;
int ClaimGuard() noexcept;

// The owner's side. Take turns a Live slot Busy and is true; false when the clean-up at exit has
// dealt with the slot already (it is then Free again). Publish makes a Busy slot Live; Free
// gives it back.
bool Take(std::atomic<int>& state) noexcept;
void Publish(std::atomic<int>& state) noexcept;
void Free(std::atomic<int>& state) noexcept;

// Hold bookkeeping. EnterHold counts a hold and is false, counting nothing, once the interrupt's
// clean-up has begun: the caller then waits for the exit. BeginCleanUp is true for the first
// caller only.
bool EnterHold() noexcept;
void LeaveHold() noexcept;
bool BeginCleanUp() noexcept;
bool HoldsActive() noexcept;

// Marks every Live slot Cleaned and hands it to `remove` or `cutBack`, which use only calls that
// are safe in a signal handler.
void CleanUp(void (*remove)(const StagedSlot&) noexcept,
             void (*cutBack)(const GuardSlot&) noexcept) noexcept;

// Each OS's own (in its staged_file.cc): removes every live staged file and cuts back every live
// guarded file, with calls safe in a signal handler. The exit hook and the interrupt handler run
// it.
void CleanUpEverything() noexcept;

}  // namespace sb0::platform::registry
