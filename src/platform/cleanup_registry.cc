// The registry's slots and hold counters; the file operations on them are each OS's own.
#include "platform/cleanup_registry.h"

namespace sb0::platform::registry {

namespace {

StagedSlot stagedSlots[kStagedSlots];
GuardSlot guardSlots[kGuardSlots];

std::atomic<int> holds{0};
std::atomic<bool> cleaning{false};

template <typename Slot, int N>
int Claim(Slot (&slots)[N]) noexcept {
  for (int i = 0; i < N; ++i) {
    int free = kFree;
    if (slots[i].State.compare_exchange_strong(free, kBusy)) return i;
  }
  return -1;
}

}  // namespace

StagedSlot& Staged(int slot) noexcept { return stagedSlots[slot]; }
GuardSlot& Guard(int slot) noexcept { return guardSlots[slot]; }

int ClaimStaged() noexcept { return Claim(stagedSlots); }
int ClaimGuard() noexcept { return Claim(guardSlots); }

bool Take(std::atomic<int>& state) noexcept {
  int live = kLive;
  if (state.compare_exchange_strong(live, kBusy)) return true;
  // Cleaned: the exit hook removed the file already; the slot is the owner's to give back.
  state.store(kFree);
  return false;
}

void Publish(std::atomic<int>& state) noexcept { state.store(kLive); }
void Free(std::atomic<int>& state) noexcept { state.store(kFree); }

// Sequentially consistent on both sides: either the hold sees the clean-up begun, or the
// clean-up sees the hold and waits for it.
bool EnterHold() noexcept {
  holds.fetch_add(1);
  if (!cleaning.load()) return true;
  holds.fetch_sub(1);
  return false;
}

void LeaveHold() noexcept { holds.fetch_sub(1); }

bool BeginCleanUp() noexcept { return !cleaning.exchange(true); }

bool HoldsActive() noexcept { return holds.load() != 0; }

void CleanUp(void (*remove)(const StagedSlot&) noexcept,
             void (*cutBack)(const GuardSlot&) noexcept) noexcept {
  for (StagedSlot& slot : stagedSlots) {
    int live = kLive;
    if (slot.State.compare_exchange_strong(live, kCleaned)) remove(slot);
  }
  for (GuardSlot& slot : guardSlots) {
    int live = kLive;
    if (slot.State.compare_exchange_strong(live, kCleaned)) cutBack(slot);
  }
}

}  // namespace sb0::platform::registry
