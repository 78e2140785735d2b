// The extraction engine: the planning pool, the writing pool with its hand-back of banks that a
// worker is short of resources for, and the in-order hand-back of results.
#include "unpack/engine.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

#include "bank/bank_reader.h"
#include "platform/error_text.h"
#include "platform/file_status.h"
#include "platform/io_error.h"
#include "platform/staged_file.h"
#include "unpack/output_dir.h"

namespace sb0::unpack {

namespace {

bool IsCancelled(const CancelToken* cancel) { return cancel && cancel->Cancelled(); }

// The stream files the plans of a run hold open from planning to writing: far below the
// descriptors a process may have, with room for the workers' own files.
constexpr int kStreamFilesKeptOpen = 256;

// The hooks' sink, or a directory sink of WAV files.
std::unique_ptr<OutputSink> MakeSink(const ExtractionHooks& hooks,
                                     const ExtractionSettings& settings,
                                     std::span<const platform::FileIdentity> inputs) {
  std::unique_ptr<OutputSink> sink =
      hooks.MakeSink
          ? hooks.MakeSink(inputs)
          : std::make_unique<DirectorySink>(DirectorySink::Options{settings.NoClobber, inputs});
  return sink;
}

// Where a bank's writing stopped short of its end for want of memory or of a thread: the file
// to write again, which is left as not run.
struct ShortOf {
  std::size_t File = 0;
};

// Writes the plan's files from `first` up to `end` into `result`. With `shortStops`, a file that
// cannot get the sink's writer thread or runs out of memory stops the bank there (and the
// shortage is given back), instead of failing; else std::bad_alloc leaves it. Every other failure
// is the file's result, or the bank's when its directory or the bank cannot be opened. With
// `shared`, other workers write other files of the bank at once: its results are sized already,
// and the bank's own failure is set under that lock, by the first to meet it.
std::optional<ShortOf> WriteFiles(const BankPlan& plan, OutputWriter& writer, OutputSink& sink,
                                  const WriteControl& control,
                                  const std::function<void()>& fileEnded, BankResult& result,
                                  std::size_t first, std::size_t end, bool shortStops,
                                  std::mutex* shared = nullptr) {
  std::size_t at = first;
  try {
    if (shared == nullptr) result.Files.resize(plan.Files.size());
    end = std::min(end, plan.Files.size());
    if (!plan.Usable || at >= end) return std::nullopt;
    const auto failRest = [&](BankFailure failure, const platform::IoError& why,
                              const std::string& file) {
      std::unique_lock<std::mutex> lock;
      if (shared != nullptr) lock = std::unique_lock(*shared);
      if (result.Failure == BankFailure::None) {
        result.Failure = failure;
        result.Reason = platform::FailureReason(why);
        result.FailedFile = file;
      }
      for (std::size_t i = first; i < end; ++i) result.Files[i].Status = OutputStatus::Failed;
    };
    try {
      sink.OpenDirectory(plan.DirText);
    } catch (const platform::IoError& failure) {
      const std::string level = FirstMissingLevel(plan.DirText);
      failRest(BankFailure::OutputDirectory, failure, level.empty() ? plan.Normalised : level);
      return std::nullopt;
    }
    std::optional<bank::Bank> bank;
    try {
      bank.emplace(bank::Bank::OpenBank(plan.Path));
    } catch (const platform::IoError& failure) {
      failRest(BankFailure::Bank, failure, plan.Path);
      return std::nullopt;
    }
    sink.OpenBank(plan.Path);
    const OutputSource source{plan.Path, *bank, plan.DataAreaStart};
    for (; at < end; ++at) {
      if (IsCancelled(control.Cancel)) break;
      const PlannedFile& file = plan.Files[at];
      OutputResult& out = result.Files[at];
      if (file.Refusal || file.TooLong) {
        out.Status = OutputStatus::Failed;
        out.Cause = FailureCause::Refused;
      } else {
        out = writer.Write(source, file.File, sink, control);
        if (out.Status == OutputStatus::Cancelled) break;
        if (shortStops && out.Cause == FailureCause::WriterThread) {
          out = OutputResult{};
          return ShortOf{at};
        }
      }
      if (fileEnded) fileEnded();
    }
  } catch (const std::bad_alloc&) {
    if (!shortStops) throw;
    // The file being written was abandoned as the failure unwound.
    if (at < result.Files.size()) result.Files[at] = OutputResult{};
    return ShortOf{at};
  }
  return std::nullopt;
}

// A bank whose work ran out of memory: its files that are not complete failed.
void FailShortOfMemory(BankResult& result) noexcept {
  result.OutOfMemory = true;
  for (OutputResult& file : result.Files) {
    if (file.Status != OutputStatus::Complete && file.Status != OutputStatus::SkippedExisting) {
      file.Status = OutputStatus::Failed;
    }
  }
}

// Starts up to `count` threads running `body`, counting each in `live` before it starts. A
// thread the system cannot start (threads or memory have run out) is no failure: the work is
// left to fewer threads.
template <typename Body>
std::vector<std::thread> StartThreads(std::size_t count, std::atomic<std::size_t>& live,
                                      const Body& body) {
  std::vector<std::thread> threads;
  try {
    threads.reserve(count);
    for (std::size_t j = 0; j < count; ++j) {
      ++live;
      try {
        threads.emplace_back(body);
      } catch (...) {
        --live;
        throw;
      }
    }
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return threads;
}

void JoinAll(std::vector<std::thread>& threads) {
  for (std::thread& thread : threads) {
    if (thread.joinable()) thread.join();
  }
}

// Plans every bank on up to `jobs` threads, this one included. A bank that memory ran out for
// on a thread of the pool is planned once more on this thread once the pool has ended, as a run
// of one job would; a cancel leaves the banks not yet planned as cancelled plans.
void PlanAll(const std::vector<std::string>& banks, const ExtractionSettings& settings,
             const PlanningContext& context, std::size_t jobs, std::vector<BankPlan>& plans) {
  const CancelToken* cancel = context.Cancel;
  std::atomic<std::size_t> next{0}, live{0};
  const auto drain = [&]() noexcept {
    for (std::size_t b = next++; b < banks.size(); b = next++) {
      if (IsCancelled(cancel)) {
        plans[b].Cancelled = true;
        continue;
      }
      plans[b] = PlanBank(banks[b], settings, context);
    }
  };
  std::vector<std::thread> threads = StartThreads(jobs - 1, live, drain);
  drain();
  JoinAll(threads);
  if (threads.empty()) return;
  for (std::size_t b = 0; b < banks.size(); ++b) {
    if (plans[b].OutOfMemory && !IsCancelled(cancel)) {
      plans[b] = PlanBank(banks[b], settings, context);
    }
  }
}

// The files of a bank a worker takes at once: all of them, or under SpreadFiles one.
struct Unit {
  std::size_t Bank = 0, First = 0, End = 0;
};

// True when the bank's files may be written by several workers at once: its plan says that none
// of them reads or writes over another.
bool MaySpread(const ExtractionSettings& settings, const BankPlan& plan) {
  return settings.SpreadFiles && plan.Usable && !plan.InOrder && plan.Files.size() > 1;
}

// The writing: the banks (or their files) not yet taken, the remainders handed back, and which
// banks are done.
class WritingPool {
 public:
  WritingPool(std::vector<BankPlan>& plans, std::vector<BankResult>& results,
              const ExtractionSettings& settings, const ExtractionHooks& hooks,
              const std::vector<platform::FileIdentity>& inputs, unsigned decodeThreads)
      : plans_(plans),
        results_(results),
        settings_(settings),
        hooks_(hooks),
        inputs_(inputs),
        done_(plans.size(), false) {
    control_.Progress = [this](std::size_t bytes) { bytesDone_ += bytes; };
    control_.Cancel = hooks.Cancel;
    control_.DecodeThreads = decodeThreads;
    if (settings.SpreadFiles) ShareOut();
  }

  // True when the bank's files are shared out over the workers.
  bool Spread(std::size_t bank) const noexcept { return !spread_.empty() && spread_[bank]; }

  // The work as units taken longest first, so that the last to end is a short one and the run's
  // tail about one short file long: each file of a bank shared out, each other bank whole (its
  // length its files'). A bank shared out has its results sized here, and its stream files are
  // opened again by each part, as sb0decode does, since one handle cannot serve two workers.
  // Short of memory for this, the banks are taken whole in order.
  void ShareOut() noexcept {
    try {
      unitsLeft_.assign(plans_.size(), 1);
      spread_.assign(plans_.size(), false);
      std::vector<std::pair<std::uint64_t, Unit>> sized;
      for (std::size_t b = 0; b < plans_.size(); ++b) {
        const BankPlan& plan = plans_[b];
        const auto bytesOf = [&plan](const PlannedFile& file) -> std::uint64_t {
          if (file.File.InBank) return file.File.Pieces.front().Entry.DataSize;
          return KnownDataBytes(file.File, plan.DataAreaStart, 0).value_or(0);
        };
        if (!MaySpread(settings_, plan)) {
          std::uint64_t bytes = 0;
          for (const PlannedFile& file : plan.Files) bytes += bytesOf(file);
          sized.push_back({bytes, {b, 0, static_cast<std::size_t>(-1)}});
          continue;
        }
        results_[b].Files.resize(plan.Files.size());
        spread_[b] = true;
        unitsLeft_[b] = plan.Files.size();
        for (std::size_t f = 0; f < plan.Files.size(); ++f) {
          sized.push_back({bytesOf(plan.Files[f]), {b, f, f + 1}});
        }
      }
      std::stable_sort(sized.begin(), sized.end(),
                       [](const auto& a, const auto& b) { return a.first > b.first; });
      queue_.reserve(sized.size());
      for (const auto& [bytes, unit] : sized) queue_.push_back(unit);
    } catch (const std::bad_alloc&) {
      unitsLeft_.clear();
      spread_.clear();
      queue_.clear();
      return;
    }
    for (std::size_t b = 0; b < plans_.size(); ++b) {
      if (spread_[b]) ReleaseStreamFiles(plans_[b]);
    }
  }

  void Start(std::size_t jobs) {
    threads_ = StartThreads(jobs, live_, [this] {
      Work(false);
      const std::lock_guard lock(mutex_);
      --live_;
      changed_.notify_all();
    });
  }

  // Waits until bank b is done, calling Waiting now and then; when no worker is left with work
  // still to do, does that work on this thread.
  void WaitFor(std::size_t b) {
    std::unique_lock lock(mutex_);
    while (!done_[b]) {
      if (live_ == 0) {
        lock.unlock();
        JoinAll(threads_);
        Work(true);
        return;
      }
      changed_.wait_for(lock, std::chrono::milliseconds(200));
      if (done_[b] || !hooks_.Waiting) continue;
      ExtractionProgress progress = Progress();
      lock.unlock();
      hooks_.Waiting(progress);
      lock.lock();
    }
  }

  // Every worker is waited for, and what they left is done on this thread.
  void Finish() {
    JoinAll(threads_);
    Work(true);
  }

  // No bank more is taken; the banks being written are finished, and every worker waited for.
  void Stop() noexcept {
    {
      const std::lock_guard lock(mutex_);
      stopped_ = true;
    }
    JoinAll(threads_);
  }

 private:
  struct Tools {
    OutputWriter Writer;
    std::unique_ptr<OutputSink> Sink;
  };

  std::unique_ptr<Tools> MakeTools() {
    auto tools = std::make_unique<Tools>();
    tools->Sink = MakeSink(hooks_, settings_, inputs_);
    return tools;
  }

  // Under the lock: the counters as they are.
  ExtractionProgress Progress() const {
    ExtractionProgress p;
    p.Banks = plans_.size();
    p.BanksDone = static_cast<std::size_t>(std::count(done_.begin(), done_.end(), true));
    p.FilesDone = filesDone_.load();
    p.BytesDone = bytesDone_.load();
    return p;
  }

  // The next files to work on: a remainder handed back first, so that the banks are done about
  // in order; then the next bank whole, or under SpreadFiles the next unit of the queue.
  bool Take(Unit& unit) {
    const std::lock_guard lock(mutex_);
    if (stopped_) return false;
    if (!returned_.empty()) {
      unit = returned_.front();
      returned_.erase(returned_.begin());
      return true;
    }
    if (!queue_.empty()) {
      if (next_ >= queue_.size()) return false;
      unit = queue_[next_++];
      return true;
    }
    if (next_ >= plans_.size()) return false;
    unit = {next_++, 0, static_cast<std::size_t>(-1)};
    return true;
  }

  void GiveBack(const Unit& unit) {
    const std::lock_guard lock(mutex_);
    returned_.push_back(unit);
  }

  // The unit is written; the bank is done with its last. Gives whether it was the last.
  bool Done(std::size_t bank) {
    const std::lock_guard lock(mutex_);
    if (!unitsLeft_.empty() && --unitsLeft_[bank] > 0) return false;
    done_[bank] = true;
    changed_.notify_all();
    return true;
  }

  // One worker's loop; `last`: the calling thread, after every worker has ended, on which a
  // shortage is the file's failure.
  void Work(bool last) {
    std::unique_ptr<Tools> tools;
    const std::function<void()> fileEnded = [this] { ++filesDone_; };
    Unit unit;
    while (Take(unit)) {
      const std::size_t bank = unit.Bank;
      BankResult& result = results_[bank];
      std::optional<ShortOf> shortOf;
      // Short of memory or of a thread for the sink: handed back, or on the last worker the
      // bank's failure, its memory given back before the next bank.
      const auto shortage = [&] {
        if (!last) {
          shortOf = ShortOf{unit.First};
          return;
        }
        tools.reset();
        FailShortOfMemory(result);
      };
      try {
        if (!tools) tools = MakeTools();
        shortOf = WriteFiles(plans_[bank], tools->Writer, *tools->Sink, control_, fileEnded, result,
                             unit.First, unit.End, !last, Spread(bank) ? &resultsMutex_ : nullptr);
      } catch (const std::bad_alloc&) {
        shortage();
      } catch (const std::system_error&) {
        shortage();
      }
      if (shortOf) {
        GiveBack({bank, shortOf->File, unit.End});
        return;
      }
      if (Done(bank)) ReleaseStreamFiles(plans_[bank]);
    }
  }

  std::vector<BankPlan>& plans_;
  std::vector<BankResult>& results_;
  const ExtractionSettings& settings_;
  const ExtractionHooks& hooks_;
  const std::vector<platform::FileIdentity>& inputs_;
  WriteControl control_;
  std::atomic<std::uint64_t> bytesDone_{0}, filesDone_{0};
  std::atomic<std::size_t> live_{0};

  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<bool> done_;
  std::size_t next_ = 0;  // the next bank, or under SpreadFiles the next unit of the queue
  bool stopped_ = false;
  // A vector, not a deque: a pool made short of memory must not need any before a bank is
  // handed back.
  std::vector<Unit> returned_;
  // Under SpreadFiles: each bank's units not yet written; the lock of the banks' own failures.
  std::vector<std::size_t> unitsLeft_;
  std::vector<bool> spread_;  // by bank: its files are shared out
  std::vector<Unit> queue_;   // every unit, in the order they are taken
  std::mutex resultsMutex_;
  std::vector<std::thread> threads_;
};

// Every worker is waited for before the run ends, also when a hook leaves it early (then no
// bank more is begun): a thread still running then would end the process.
struct StopAtEnd {
  WritingPool& Pool;
  ~StopAtEnd() { Pool.Stop(); }
};

}  // namespace

void ExtractBank(const BankPlan& plan, OutputWriter& writer, OutputSink& sink,
                 const WriteControl& control, BankResult& result,
                 const std::function<void()>& fileEnded) noexcept {
  try {
    WriteFiles(plan, writer, sink, control, fileEnded, result, 0, plan.Files.size(), false);
  } catch (const std::bad_alloc&) {
    FailShortOfMemory(result);
  }
}

ExtractionOutcome ExtractBanks(const std::vector<std::string>& banks,
                               const ExtractionSettings& settings, const ExtractionHooks& hooks) {
  ExtractionOutcome outcome;
  // The stream files still held open are let go of whatever ends the run.
  struct ReleaseAtEnd {
    std::vector<BankPlan>& Plans;
    ~ReleaseAtEnd() {
      for (BankPlan& plan : Plans) ReleaseStreamFiles(plan);
    }
  } releaseAtEnd{outcome.Plans};
  const std::size_t processors = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t jobs =
      std::max<std::size_t>(1, std::min(settings.Jobs ? settings.Jobs : processors, banks.size()));

  outcome.Plans.resize(banks.size());
  outcome.Results.resize(banks.size());
  // Planning hands the stream files it opened on to the writing, as many as the budget holds.
  const PlanningContext context{
      hooks.Cancel,
      settings.DryRun ? nullptr : std::make_shared<OpenFileBudget>(kStreamFilesKeptOpen)};
  PlanAll(banks, settings, context, jobs, outcome.Plans);
  if (IsCancelled(hooks.Cancel)) {
    outcome.Stopped = true;
    return outcome;
  }
  // Banks that write into one directory take names in the order given.
  NameAcrossBanks(outcome.Plans, settings);
  outcome.Inputs = JoinInputs(outcome.Plans);
  if (hooks.Planned && !hooks.Planned(outcome.Plans, outcome.Inputs)) {
    outcome.Stopped = true;
    return outcome;
  }
  if (settings.DryRun) return outcome;

  // The names were planned in the settings' format. Short of memory for even this one sink, the
  // workers meet the shortage bank by bank (the last of them on this thread), and make the
  // levels below too.
  std::unique_ptr<OutputSink> first;
  try {
    first = MakeSink(hooks, settings, outcome.Inputs);
  } catch (const std::bad_alloc&) {
  }
  if (first && first->Format() != settings.Format) {
    throw std::invalid_argument("the sink writes another format than the names were planned in");
  }
  // The levels the banks share are made once, here: the banks' own levels are made by the
  // workers, and a failure of these would be every bank's.
  if (first && !settings.OutDir.empty()) {
    try {
      first->OpenDirectory(settings.OutDir);
    } catch (const std::bad_alloc&) {
    } catch (const platform::IoError& failure) {
      std::string level = FirstMissingLevel(settings.OutDir);
      if (level.empty()) level = settings.OutDir;
      outcome.OutputDir = OutputDirFailure{level, platform::FailureReason(failure)};
      for (std::size_t b = 0; b < banks.size(); ++b) {
        outcome.Results[b].Files.assign(outcome.Plans[b].Files.size(),
                                        OutputResult{OutputStatus::Failed, {}, {}, {}, {}, 0});
      }
      return outcome;
    }
  }

  first.reset();
  // With the files shared out, as many workers as there are files to take, up to Jobs.
  std::size_t writers = jobs;
  if (settings.SpreadFiles) {
    std::size_t units = 0;
    for (const BankPlan& plan : outcome.Plans) {
      units += MaySpread(settings, plan) ? plan.Files.size() : 1;
    }
    writers = std::max<std::size_t>(1, std::min(settings.Jobs ? settings.Jobs : processors, units));
  }
  // Threads asked for part decodes are shared out over the banks written at once.
  const auto decodeThreads =
      static_cast<unsigned>(std::max<std::size_t>(1, settings.DecodeThreads / writers));
  WritingPool pool(outcome.Plans, outcome.Results, settings, hooks, outcome.Inputs, decodeThreads);
  pool.Start(writers);
  const StopAtEnd stopAtEnd{pool};
  for (std::size_t b = 0; b < banks.size(); ++b) {
    pool.WaitFor(b);
    ++outcome.BanksDone;
    if (!hooks.BankDone) continue;
    try {
      hooks.BankDone(b, outcome.Plans[b], outcome.Results[b]);
    } catch (const std::bad_alloc&) {
      pool.Finish();
      hooks.BankDone(b, outcome.Plans[b], outcome.Results[b]);
    }
  }
  pool.Finish();
  return outcome;
}

void WriteSideFile(const std::string& name, std::span<const std::string> pieces,
                   std::span<const platform::FileIdentity> inputs) {
  platform::StagedFile staged = platform::StagedFile::Create(name);
  platform::File& file = staged.Handle();
  for (const std::string& piece : pieces) {
    file.WriteStrict({reinterpret_cast<const std::uint8_t*>(piece.data()), piece.size()});
  }
  file.Close();
  if (platform::NamesOneOf(name, inputs)) {
    throw platform::IoError::Refusal("the name is a file the run reads");
  }
  staged.Commit();
}

}  // namespace sb0::unpack
