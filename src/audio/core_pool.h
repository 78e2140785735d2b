// The process's one set of helper threads, which a long decode shares out over the cores.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace sb0::audio {

// Helper threads, one fewer than the machine has cores, started on first need and kept until the
// process ends. A run borrows only helpers that are idle at the time, so that all the runs of a
// process together, their callers included, never keep more threads busy than their callers
// asked for. Idle helpers sleep; nothing spins.
class CorePool {
 public:
  // The work of one participant: `worker` is 0 on the caller's thread and 1..workers-1 on the
  // helpers. It must not throw.
  using Task = std::function<void(unsigned worker, unsigned workers)>;

  // The process's pool.
  static CorePool& Instance();

  // The number of helper threads the pool may start: the machine's cores less one.
  unsigned Capacity() const noexcept { return capacity_; }

  // Runs `task` on the caller's thread and on as many idle helpers as make `wanted` threads in
  // all, and returns once every participant has returned. When fewer than `minimum` threads can
  // take part, runs nothing and returns false.
  bool Run(unsigned wanted, unsigned minimum, const Task& task);

  CorePool(const CorePool&) = delete;
  CorePool& operator=(const CorePool&) = delete;

 private:
  struct Pending;
  struct Helper {
    const Task* Work = nullptr;  // set while the helper is lent to a run
    unsigned Worker = 0;
    unsigned Workers = 0;
    Pending* Owner = nullptr;
  };
  explicit CorePool(unsigned capacity);
  void HelperLoop(std::size_t slot);
  // Under the lock: starts helpers until `wanted` are idle or the capacity is reached.
  void StartHelpers(std::size_t wanted);

  const unsigned capacity_;
  std::mutex mutex_;
  std::condition_variable wake_;      // a helper waits for work
  std::condition_variable finished_;  // a caller waits for its helpers
  std::vector<Helper> helpers_;       // reserved to capacity_, so slots never move
  std::vector<std::size_t> idle_;
};

// Holds `parties` threads at a point until all have reached it. A thread that arrives early
// checks for a short while before it sleeps, so that evenly split work meets without a system
// call and uneven work does not burn a core.
class MeetingPoint {
 public:
  // Returns once `parties` threads, this one included, have arrived; every thread of a round
  // gives the same number.
  void Arrive(unsigned parties);

 private:
  static constexpr std::chrono::microseconds kSpin{50};
  unsigned arrived_ = 0;
  std::atomic<std::uint64_t> round_{0};
  std::mutex mutex_;
  std::condition_variable all_;
};

}  // namespace sb0::audio
