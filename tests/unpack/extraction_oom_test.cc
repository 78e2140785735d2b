// The extraction while memory runs out at each allocation in turn. Naming across banks: a bank
// that memory runs out for is left out of the run as a whole, and the banks after it are named as
// if it had never been given; no two files the run writes share a name. Writing a bank: each file
// it reached keeps its result, and the others leave nothing.
//
// This executable replaces the global allocation functions, so that one allocation of the call
// under test can be made to fail; it holds only tests that need that.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/stream_parts.h"
#include "platform/path_rules.h"
#include "unpack/engine.h"
#include "unpack/extraction.h"

namespace {

// While armed, the allocation that brings the count to zero fails.
bool armed = false;
long allocationsLeft = 0;
bool failed = false;

void* Allocate(std::size_t size) {
  if (armed && --allocationsLeft < 0) {
    failed = true;
    armed = false;
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);
}

// Out of line, so that the compiler, seeing a delete of what a new gave, does not take the free
// inside for a mismatch.
[[gnu::noinline]] void Release(void* p) noexcept { std::free(p); }

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { Release(p); }
void operator delete[](void* p) noexcept { Release(p); }
void operator delete(void* p, std::size_t) noexcept { Release(p); }
void operator delete[](void* p, std::size_t) noexcept { Release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { Release(p); }

namespace sb0::unpack {
namespace {

std::vector<std::string> Names(const BankPlan& plan) {
  std::vector<std::string> names;
  for (const PlannedFile& file : plan.Files) names.push_back(file.File.Name);
  return names;
}

TEST(NameAcrossBanksShortOfMemory, ABankMemoryRunsOutForIsLeftOutAndTakesNoName) {
  testing::TempDir dir;
  const std::string sep(1, platform::OutDirSeparator());
  // Three banks of one directory under --flat that all write "bell.wav", the second two more.
  const std::vector<std::vector<std::string>> sounds = {
      {"bell.wav", "door.wav"}, {"bell.wav", "wind.wav", "bell~2.wav"}, {"wind.wav", "bell.wav"}};
  std::vector<std::string> banks;
  for (std::size_t b = 0; b < sounds.size(); ++b) {
    testing::BankBuilder bank;
    for (const std::string& name : sounds[b]) {
      bank.AddInBankSound(name, testing::PatternBytes(4, static_cast<std::uint8_t>(b)));
    }
    banks.push_back(dir.Path() + sep + "b" + std::to_string(b) + ".sb0");
    bank.WriteTo(banks.back());
  }
  ExtractionSettings settings;
  settings.OutDir = "out";
  settings.Flat = true;
  const auto planAll = [&] {
    std::vector<BankPlan> plans;
    for (const std::string& bank : banks) plans.push_back(PlanBank(bank, settings));
    return plans;
  };

  int outOfMemory = 0;
  bool ranThrough = false;
  for (long n = 0; n < 100000 && !ranThrough; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    std::vector<BankPlan> plans = planAll();
    failed = false;
    allocationsLeft = n;
    armed = true;
    NameAcrossBanks(plans, settings);
    armed = false;
    ranThrough = !failed;

    // What the run gives when the banks memory ran out for were out of memory from the start.
    std::vector<BankPlan> want = planAll();
    for (std::size_t b = 0; b < plans.size(); ++b) {
      if (!plans[b].OutOfMemory) continue;
      want[b] = BankPlan();
      want[b].OutOfMemory = true;
    }
    NameAcrossBanks(want, settings);
    std::set<std::string> keys;
    for (std::size_t b = 0; b < plans.size(); ++b) {
      if (plans[b].OutOfMemory) {
        ++outOfMemory;
        EXPECT_TRUE(plans[b].Files.empty());
        continue;
      }
      EXPECT_EQ(Names(plans[b]), Names(want[b])) << "bank " << b;
      for (const std::string& name : Names(plans[b])) {
        EXPECT_TRUE(keys.insert(platform::FileNameKey(name)).second) << name << " twice";
      }
    }
  }
  EXPECT_TRUE(ranThrough) << "the naming never ran through";
  EXPECT_GT(outOfMemory, 0) << "no failed allocation left a bank out";
}

// Under --no-clobber: a file left alone before memory ran out is counted as left alone, one
// completed as complete (and it is whole); the rest failed and left no file, temporary or final.
TEST(ExtractBankShortOfMemory, EachFileReachedKeepsItsResult) {
  testing::TempDir dir;
  const std::string sep(1, platform::OutDirSeparator());
  const testing::StreamPartSpec part = testing::PatternPart(0, 10, 3000, 4);
  testing::StreamFileBuilder stream;
  stream.Append(part);
  stream.WriteTo(dir / "b.str");
  testing::BankBuilder bank;
  bank.AddInBankSound("kept.wav", testing::PatternBytes(40, 1));
  bank.AddInBankSound("new.wav", testing::PatternBytes(60, 2));
  bank.AddStreamPart("b.str", 0, testing::StreamPartSize(part));
  bank.WriteTo(dir.Path() + sep + "b.sb0");
  testing::MakeDirectory(dir / "out");
  const testing::Bytes mine = testing::ToBytes("the user's own");
  testing::WriteFileBytes(dir / "out/kept.wav", mine);

  ExtractionSettings settings;
  settings.OutDir = dir.Path() + sep + "out";
  settings.Flat = true;
  settings.NoClobber = true;
  const BankPlan plan = PlanBank(dir.Path() + sep + "b.sb0", settings);
  ASSERT_EQ(plan.Files.size(), 3u);
  const std::vector<platform::FileIdentity> inputs = JoinInputs({plan});
  const auto removeWritten = [&] {
    for (const std::string& name : testing::ListDirectory(dir / "out")) {
      if (name != "kept.wav") std::remove((dir / ("out/" + name)).c_str());
    }
  };

  // What the bank gives with memory enough.
  std::vector<OutputStatus> want;
  std::vector<testing::Bytes> bytes;
  {
    OutputWriter writer;
    DirectorySink sink({true, inputs});
    BankResult whole;
    ExtractBank(plan, writer, sink, {}, whole);
    for (std::size_t f = 0; f < plan.Files.size(); ++f) {
      want.push_back(whole.Files.at(f).Status);
      const std::string path = dir / ("out/" + plan.Files[f].File.Name);
      bytes.push_back(testing::ReadFileBytes(path));
    }
    removeWritten();
  }
  ASSERT_EQ(want, (std::vector<OutputStatus>{OutputStatus::SkippedExisting, OutputStatus::Complete,
                                             OutputStatus::Complete}));

  int outOfMemory = 0;
  bool ranThrough = false;
  for (long n = 0; n < 100000 && !ranThrough; ++n) {
    SCOPED_TRACE("allocation " + std::to_string(n) + " fails");
    std::size_t ended = 0;
    const std::function<void()> fileEnded = [&ended] { ++ended; };
    BankResult result;
    {
      OutputWriter writer;
      DirectorySink sink({true, inputs});
      failed = false;
      allocationsLeft = n;
      armed = true;
      ExtractBank(plan, writer, sink, {}, result, fileEnded);
      armed = false;
    }
    ranThrough = !failed;
    outOfMemory += result.OutOfMemory;
    EXPECT_EQ(result.OutOfMemory, failed);
    for (std::size_t f = 0; f < result.Files.size(); ++f) {
      SCOPED_TRACE(plan.Files[f].File.Name);
      const OutputStatus status = result.Files[f].Status;
      EXPECT_EQ(status, f < ended ? want[f] : OutputStatus::Failed);
      const std::string path = dir / ("out/" + plan.Files[f].File.Name);
      if (status == OutputStatus::Complete) {
        EXPECT_EQ(testing::ReadFileBytes(path), bytes[f]);
      } else if (f > 0) {
        EXPECT_FALSE(testing::PathExists(path));
      }
    }
    EXPECT_EQ(testing::ReadFileBytes(dir / "out/kept.wav"), mine);
    for (const std::string& name : testing::ListDirectory(dir / "out")) {
      EXPECT_FALSE(name.ends_with(".part")) << name;
    }
    removeWritten();
  }
  EXPECT_TRUE(ranThrough) << "the bank never ran through";
  EXPECT_GT(outOfMemory, 0) << "no failed allocation ran the bank short";
}

}  // namespace
}  // namespace sb0::unpack
