// The engine called as a library, without a command: banks into memory sinks, the results handed
// back in the order given, a cancel in the middle, and a run whose workers are short of threads.
#include "unpack/engine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/stream_parts.h"
#include "platform/path_rules.h"

namespace sb0::unpack {
namespace {

using testing::Bytes;

std::string In(const testing::TempDir& dir, const std::string& name) {
  return dir.Path() + platform::OutDirSeparator() + name;
}

// A memory sink that hands each file on to a shared record once complete, and may cancel the
// run when a given file begins, or refuse to start a writer thread off the calling thread.
class RecordingSink final : public OutputSink {
 public:
  struct Shared {
    std::mutex Mutex;
    std::map<std::string, Bytes> Files;  // by directory text and name
    std::string CancelAt;                // the file whose Begin cancels the run
    CancelToken* Cancel = nullptr;
    std::thread::id Caller;  // with NoThreadsOffCaller, the only thread that gets a writer
    bool NoThreadsOffCaller = false;
    // The thread that wrote each file; with MeetThreads, each file begins only once that many
    // threads have begun one (or a few seconds have gone by).
    std::map<std::string, std::thread::id> Writers;
    std::size_t MeetThreads = 0;
    std::chrono::milliseconds MeetWait{5000};
    std::condition_variable Met;
  };

  explicit RecordingSink(Shared& shared) : shared_(shared) {}

  void OpenDirectory(const std::string& dirText) override {
    dir_ = dirText;
    memory_.OpenDirectory(dirText);
  }
  void Prepare(const OutputFile& file) override {
    if (shared_.NoThreadsOffCaller && std::this_thread::get_id() != shared_.Caller) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    memory_.Prepare(file);
  }
  void Begin(const OutputFile& file, std::uint64_t dataBytes) override {
    if (shared_.Cancel && file.Name == shared_.CancelAt) shared_.Cancel->Cancel();
    {
      std::unique_lock lock(shared_.Mutex);
      shared_.Writers[file.Name] = std::this_thread::get_id();
      const auto threads = [this] {
        std::set<std::thread::id> seen;
        for (const auto& [name, id] : shared_.Writers) seen.insert(id);
        return seen.size();
      };
      shared_.Met.notify_all();
      shared_.Met.wait_for(lock, shared_.MeetWait,
                           [&] { return threads() >= shared_.MeetThreads; });
    }
    memory_.Begin(file, dataBytes);
  }
  void CopyInBankData(bank::Bank& bank, std::span<std::uint8_t> buffer,
                      const ChunkDone& chunkDone) override {
    memory_.CopyInBankData(bank, buffer, chunkDone);
  }
  void AppendPart(bank::StreamPart& part, std::span<std::uint8_t> codes,
                  const ChunkDone& chunkDone) override {
    memory_.AppendPart(part, codes, chunkDone);
  }
  WrittenFile Complete() override {
    const WrittenFile written = memory_.Complete();
    const std::lock_guard lock(shared_.Mutex);
    shared_.Files[dir_ + "|" + memory_.Files().back().Name] = memory_.Files().back().Bytes;
    return written;
  }
  void Abandon() noexcept override { memory_.Abandon(); }

 private:
  Shared& shared_;
  std::string dir_;
  MemorySink memory_;
};

class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::StreamFileBuilder stream;
    const testing::StreamPartSpec a = testing::PatternPart(0, 30, 3000, 1);
    const testing::StreamPartSpec b = testing::PatternPart(0, 0, 2001, 2);
    const std::uint32_t atA = stream.Append(a), atB = stream.Append(b);
    stream.WriteTo(dir_ / "music.str");
    const Bytes streamBytes = stream.Build();
    group_ = testing::PartOutput(streamBytes, atA, testing::StreamPartSize(a));
    const Bytes second = testing::PartOutput(streamBytes, atB, testing::StreamPartSize(b));
    group_.insert(group_.end(), second.begin(), second.end());

    testing::BankBuilder one;
    one.AddInBankSound("door.wav", door_);
    one.AddStreamPart("music.str", atA, testing::StreamPartSize(a));
    one.AddStreamPart("music.str", atB, testing::StreamPartSize(b));
    one.AddInBankSound("bell.wav", bell_);
    one.WriteTo(In(dir_, "one.sb0"));
    testing::BankBuilder two;
    two.AddInBankSound("wind.wav", wind_);
    two.AddInBankSound("rain.wav", rain_);
    two.WriteTo(In(dir_, "two.sb0"));
  }

  std::vector<std::string> Banks() const { return {In(dir_, "one.sb0"), In(dir_, "two.sb0")}; }

  // Every file of both banks, by directory text and name.
  std::map<std::string, Bytes> Want() const {
    const std::string one = "out" + std::string(1, platform::OutDirSeparator()) + "one";
    const std::string two = "out" + std::string(1, platform::OutDirSeparator()) + "two";
    return {{one + "|door.wav", testing::ExpectedWav(16, 1, 22050, door_)},
            {one + "|one_1.wav", testing::ExpectedWav(16, 1, 22050, group_)},
            {one + "|bell.wav", testing::ExpectedWav(16, 1, 22050, bell_)},
            {two + "|wind.wav", testing::ExpectedWav(16, 1, 22050, wind_)},
            {two + "|rain.wav", testing::ExpectedWav(16, 1, 22050, rain_)}};
  }

  ExtractionHooks Hooks(RecordingSink::Shared& shared) {
    ExtractionHooks hooks;
    hooks.MakeSink = [&shared](std::span<const platform::FileIdentity>) {
      return std::make_unique<RecordingSink>(shared);
    };
    hooks.BankDone = [this](std::size_t bank, const BankPlan& plan, const BankResult& result) {
      order_.push_back(bank);
      std::vector<OutputStatus> statuses;
      for (const OutputResult& file : result.Files) statuses.push_back(file.Status);
      statuses_.push_back(statuses);
      EXPECT_EQ(plan.Path, Banks()[bank]);
    };
    return hooks;
  }

  testing::TempDir dir_;
  const Bytes door_ = testing::PatternBytes(5000, 1), bell_ = testing::PatternBytes(64, 2);
  const Bytes wind_ = testing::PatternBytes(300, 3), rain_ = testing::PatternBytes(7002, 4);
  Bytes group_;
  std::vector<std::size_t> order_;
  std::vector<std::vector<OutputStatus>> statuses_;
};

TEST_F(EngineTest, WritesEveryBankAndHandsTheResultsBackInOrder) {
  for (const bool spread : {false, true})
    for (const std::size_t jobs : {1, 2, 8}) {
      SCOPED_TRACE("jobs " + std::to_string(jobs) + (spread ? ", files shared out" : ""));
      order_.clear();
      statuses_.clear();
      RecordingSink::Shared shared;
      ExtractionSettings settings;
      settings.OutDir = "out";
      settings.Jobs = jobs;
      settings.SpreadFiles = spread;
      const ExtractionOutcome outcome = ExtractBanks(Banks(), settings, Hooks(shared));
      EXPECT_EQ(order_, (std::vector<std::size_t>{0, 1}));
      EXPECT_EQ(outcome.BanksDone, 2u);
      ASSERT_EQ(outcome.Results.size(), 2u);
      ASSERT_EQ(outcome.Results[0].Files.size(), 3u);
      EXPECT_EQ(outcome.Results[0].Files[1].Written.Bytes, 44 + group_.size());
      EXPECT_EQ(shared.Files, Want());
      const std::vector<OutputStatus> whole3(3, OutputStatus::Complete),
          whole2(2, OutputStatus::Complete);
      EXPECT_EQ(statuses_, (std::vector<std::vector<OutputStatus>>{whole3, whole2}));
    }
}

// A cancel while the second bank's first file is written: that file is abandoned, nothing after
// it runs, and both banks are still handed back, in order.
TEST_F(EngineTest, ACancelInTheMiddleAbandonsTheFileAndRunsNothingAfterIt) {
  RecordingSink::Shared shared;
  CancelToken cancel;
  shared.Cancel = &cancel;
  shared.CancelAt = "wind.wav";
  ExtractionSettings settings;
  settings.OutDir = "out";
  settings.Jobs = 1;
  ExtractionHooks hooks = Hooks(shared);
  hooks.Cancel = &cancel;
  const ExtractionOutcome outcome = ExtractBanks(Banks(), settings, hooks);
  EXPECT_EQ(order_, (std::vector<std::size_t>{0, 1}));
  const std::vector<OutputStatus> first(3, OutputStatus::Complete);
  const std::vector<OutputStatus> second{OutputStatus::Cancelled, OutputStatus::NotRun};
  EXPECT_EQ(statuses_, (std::vector<std::vector<OutputStatus>>{first, second}));
  std::map<std::string, Bytes> want = Want();
  const std::string two = "out" + std::string(1, platform::OutDirSeparator()) + "two|";
  std::erase_if(want, [&two](const auto& file) { return file.first.starts_with(two); });
  EXPECT_EQ(shared.Files, want);
  EXPECT_FALSE(outcome.Stopped);
}

// Workers that cannot start their sinks' writer threads hand their banks back; the calling
// thread, once every worker has ended, writes them all, and no file fails.
TEST_F(EngineTest, BanksThatWorkersAreShortOfThreadsForAreWrittenOnTheCallingThread) {
  for (const bool spread : {false, true})
    for (const bool sinksFail : {false, true}) {
      SCOPED_TRACE(std::string(sinksFail ? "no sink can be made off the calling thread"
                                         : "no writer thread off the calling thread") +
                   (spread ? ", files shared out" : ""));
      order_.clear();
      statuses_.clear();
      RecordingSink::Shared shared;
      shared.Caller = std::this_thread::get_id();
      shared.NoThreadsOffCaller = !sinksFail;
      ExtractionSettings settings;
      settings.OutDir = "out";
      settings.Jobs = 4;
      settings.SpreadFiles = spread;
      ExtractionHooks hooks = Hooks(shared);
      if (sinksFail) {
        const auto caller = shared.Caller;
        hooks.MakeSink = [&shared, caller](std::span<const platform::FileIdentity>) {
          if (std::this_thread::get_id() != caller) throw std::bad_alloc();
          return std::make_unique<RecordingSink>(shared);
        };
      }
      ExtractBanks(Banks(), settings, hooks);
      EXPECT_EQ(order_, (std::vector<std::size_t>{0, 1}));
      EXPECT_EQ(shared.Files, Want());
    }
}

// With SpreadFiles the files of one bank are written by several workers at once, and come out as
// one worker writes them; a bank whose output is one of its own stream files stays with one
// worker, in table order, so that the part is read from the sound written before it.
TEST_F(EngineTest, SpreadFilesShareABanksFilesOverTheWorkersUnlessTheyDependOnEachOther) {
  testing::BankBuilder many;
  std::map<std::string, Bytes> want;
  for (int i = 0; i < 8; ++i) {
    const Bytes data = testing::PatternBytes(1000 + 500 * i, static_cast<std::uint8_t>(i));
    const std::string name = "s" + std::to_string(i) + ".wav";
    many.AddInBankSound(name, data);
    want["out" + std::string(1, platform::OutDirSeparator()) + "many|" + name] =
        testing::ExpectedWav(16, 1, 22050, data);
  }
  many.WriteTo(In(dir_, "many.sb0"));
  RecordingSink::Shared shared;
  shared.MeetThreads = 3;
  ExtractionSettings settings;
  settings.OutDir = "out";
  settings.Jobs = 4;
  settings.SpreadFiles = true;
  ExtractionHooks hooks = Hooks(shared);
  hooks.BankDone = {};
  const ExtractionOutcome outcome = ExtractBanks({In(dir_, "many.sb0")}, settings, hooks);
  EXPECT_EQ(shared.Files, want);
  std::set<std::thread::id> writers;
  for (const auto& [name, id] : shared.Writers) writers.insert(id);
  EXPECT_GE(writers.size(), 3u) << "the bank's files are written by several workers at once";
  for (const OutputResult& file : outcome.Results[0].Files) {
    EXPECT_EQ(file.Status, OutputStatus::Complete);
  }

  // An in-bank sound written as the stream file its bank's later part reads, into the bank's
  // own directory: one worker writes the bank's files, in table order, however long the others
  // wait for company.
  testing::BankBuilder own;
  own.AddInBankSound("loop.str", testing::PatternBytes(400, 5));
  own.AddInBankSound("a.wav", testing::PatternBytes(300, 6));
  own.AddStreamPart("loop.str", 44, 200);
  own.AddInBankSound("b.wav", testing::PatternBytes(300, 7));
  const std::string ownDir = dir_ / "own";
  testing::MakeDirectory(ownDir);
  own.WriteTo(ownDir + platform::OutDirSeparator() + "own.sb0");
  settings.OutDir = ownDir;
  settings.Flat = true;
  RecordingSink::Shared alone;
  alone.MeetThreads = 2;
  alone.MeetWait = std::chrono::milliseconds(200);
  hooks = Hooks(alone);
  hooks.BankDone = {};
  const ExtractionOutcome run =
      ExtractBanks({ownDir + platform::OutDirSeparator() + "own.sb0"}, settings, hooks);
  EXPECT_TRUE(run.Plans[0].InOrder);
  ASSERT_EQ(alone.Writers.size(), 3u) << "the part, whose stream file is not there, begins no file";
  writers.clear();
  for (const auto& [name, id] : alone.Writers) writers.insert(id);
  EXPECT_EQ(writers.size(), 1u);
}

// Planning is cancelled too: nothing is written, and Planned is never asked.
TEST_F(EngineTest, ACancelBeforeTheWritingStopsTheRunWithNothingWritten) {
  RecordingSink::Shared shared;
  CancelToken cancel;
  cancel.Cancel();
  ExtractionSettings settings;
  ExtractionHooks hooks = Hooks(shared);
  hooks.Cancel = &cancel;
  bool asked = false;
  hooks.Planned = [&asked](const auto&, const auto&) { return asked = true; };
  const ExtractionOutcome outcome = ExtractBanks(Banks(), settings, hooks);
  EXPECT_TRUE(outcome.Stopped);
  EXPECT_FALSE(asked);
  EXPECT_TRUE(order_.empty());
  EXPECT_TRUE(shared.Files.empty());
}

}  // namespace
}  // namespace sb0::unpack
