// sb0 check keeps a bank's output names for its collision reports in a compact form: a bank of
// 300,000 in-bank sounds is checked within 16 MiB more address space than a bank of ten needs.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdio>
#include <string>

#include "e2e/harness.h"
#include "e2e_config.h"
#include "fixtures/bank_builder.h"

namespace sb0::e2e {
namespace {

constexpr rlim_t kBound = 16u << 20;

using testing::WriteSoundsBank;

ProcessResult CheckUnder(rlim_t limit, const std::string& dir) {
  ProcessOptions options;
  options.WorkingDirectory = dir;
  options.Timeout = std::chrono::seconds(120);
  options.ChildSetup = [limit] {
    const rlimit l{limit, limit};
    ::setrlimit(RLIMIT_AS, &l);
  };
  std::vector<std::string> command = {SB0_E2E_COMPANION, "check", "bank.sb0", "out"};
  return testing::RunProcess(command, options);
}

class CheckMemoryTest : public ToolTest {};

TEST_F(CheckMemoryTest, ManyOutputNamesStayWithinABound) {
  if (!ToolRunsDirectly()) GTEST_SKIP() << "an address-space limit on the companion itself";
  if (ToolIsSanitized()) GTEST_SKIP() << "sanitizers need address space no limit may cut";
  WriteSoundsBank(At("bank.sb0"), 10);
  rlim_t base = 0;
  for (rlim_t limit = 2u << 20; limit <= (256u << 20); limit += 256u << 10) {
    const ProcessResult r = CheckUnder(limit, dir_.Path());
    if (r.Exited && r.ExitStatus == 0) {
      base = limit;
      break;
    }
  }
  ASSERT_NE(base, 0u) << "no limit up to 256 MiB let check end on ten entries";

  WriteSoundsBank(At("bank.sb0"), 300000);
  const ProcessResult r = CheckUnder(base + kBound, dir_.Path());
  ASSERT_TRUE(r.Exited) << "signal " << r.Signal;
  EXPECT_EQ(r.ExitStatus, 0) << r.Stdout.substr(0, 2000) << r.Stderr.substr(0, 2000);
  EXPECT_NE(r.Stdout.find("300000 output files: 300000 in-bank sounds"), std::string::npos)
      << r.Stdout.substr(0, 2000) << r.Stderr.substr(0, 2000);
}

}  // namespace
}  // namespace sb0::e2e
