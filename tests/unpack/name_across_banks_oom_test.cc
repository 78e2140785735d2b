// The names of banks that share a directory, decided while memory runs out at each allocation in
// turn: a bank that memory runs out for is left out of the run as a whole, and the banks after it
// are named as if it had never been given. No two files the run writes share a name.
//
// This executable replaces the global allocation functions, so that one allocation of the call
// under test can be made to fail; it holds no other test.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "platform/path_rules.h"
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

}  // namespace

void* operator new(std::size_t size) {
  if (void* p = Allocate(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return Allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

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

}  // namespace
}  // namespace sb0::unpack
