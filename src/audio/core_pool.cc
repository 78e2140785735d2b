// The process's helper threads and the meeting point of one run's participants.
#include "audio/core_pool.h"

#include <algorithm>

namespace sb0::audio {

struct CorePool::Pending {
  unsigned Left = 0;  // helpers of the run not yet returned
};

CorePool& CorePool::Instance() {
  // Never destroyed: helpers asleep at the process's end are simply ended with it, so no
  // order of teardown can wait on them.
  static CorePool* const pool = new CorePool(std::max(1u, std::thread::hardware_concurrency()) - 1);
  return *pool;
}

CorePool::CorePool(unsigned capacity) : capacity_(capacity) { helpers_.reserve(capacity); }

void CorePool::StartHelpers(std::size_t wanted) {
  while (idle_.size() < wanted && helpers_.size() < capacity_) {
    helpers_.emplace_back();
    const std::size_t slot = helpers_.size() - 1;
    try {
      std::thread(&CorePool::HelperLoop, this, slot).detach();
    } catch (...) {
      // The system gives no more threads (std::system_error) or no memory for one
      // (std::bad_alloc): work with those there are.
      helpers_.pop_back();
      return;
    }
    idle_.push_back(slot);
  }
}

bool CorePool::Run(unsigned wanted, unsigned minimum, const Task& task) {
  wanted = std::max(wanted, 1u);
  if (wanted == 1) {
    if (minimum > 1) return false;
    task(0, 1);
    return true;
  }
  Pending pending;
  unsigned workers = 1;
  {
    std::lock_guard lock(mutex_);
    StartHelpers(wanted - 1);
    workers = 1 + static_cast<unsigned>(std::min<std::size_t>(wanted - 1, idle_.size()));
    if (workers < minimum) return false;
    pending.Left = workers - 1;
    for (unsigned w = 1; w < workers; ++w) {
      Helper& helper = helpers_[idle_.back()];
      idle_.pop_back();
      helper = {&task, w, workers, &pending};
    }
  }
  if (workers > 1) wake_.notify_all();
  task(0, workers);
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [&] { return pending.Left == 0; });
  return true;
}

void CorePool::HelperLoop(std::size_t slot) {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [&] { return helpers_[slot].Work != nullptr; });
    const Helper job = helpers_[slot];
    lock.unlock();
    (*job.Work)(job.Worker, job.Workers);
    lock.lock();
    helpers_[slot].Work = nullptr;
    idle_.push_back(slot);
    if (--job.Owner->Left == 0) finished_.notify_all();
  }
}

void MeetingPoint::Arrive(unsigned parties) {
  std::uint64_t round = 0;
  {
    std::lock_guard lock(mutex_);
    round = round_.load(std::memory_order_relaxed);
    if (++arrived_ == parties) {
      arrived_ = 0;
      round_.store(round + 1, std::memory_order_release);
      all_.notify_all();
      return;
    }
  }
  const auto until = std::chrono::steady_clock::now() + kSpin;
  while (std::chrono::steady_clock::now() < until) {
    if (round_.load(std::memory_order_acquire) != round) return;
  }
  std::unique_lock lock(mutex_);
  all_.wait(lock, [&] { return round_.load(std::memory_order_relaxed) != round; });
}

}  // namespace sb0::audio
