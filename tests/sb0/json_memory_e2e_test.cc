// sb0 list --json and find --json write their arrays as they walk: a bank of 300,000 entries is
// listed and searched within 16 MiB more address space than a bank of ten needs.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e_config.h"
#include "fixtures/bank_builder.h"

namespace sb0::e2e {
namespace {

// 16u << 20 is 16,777,216 bytes. Spread over 300,000 entries that leaves about 55 bytes each, so
// output that grows in memory with the bank soon runs into the limit.
constexpr rlim_t kBound = 16u << 20;
constexpr int kEntries = 300000;

using testing::WriteSoundsBank;

// Soft and hard limit get the same value, so an unprivileged process cannot raise it again. The
// bank is named relative to WorkingDirectory.
ProcessResult RunUnder(rlim_t limit, const std::string& dir, const std::vector<std::string>& args) {
  ProcessOptions options;
  options.WorkingDirectory = dir;
  options.Timeout = std::chrono::seconds(120);
  options.ChildSetup = [limit] {
    const rlimit l{limit, limit};
    ::setrlimit(RLIMIT_AS, &l);
  };
  std::vector<std::string> command = {SB0_E2E_COMPANION};
  command.insert(command.end(), args.begin(), args.end());
  return testing::RunProcess(command, options);
}

// The search resumes one byte after each hit, so overlapping matches count too: "aa" occurs twice
// in "aaa".
std::size_t Count(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++count;
  }
  return count;
}

class JsonMemoryTest : public ToolTest {};

TEST_F(JsonMemoryTest, ListAndFindStreamTheirArrays) {
  if (!ToolRunsDirectly()) GTEST_SKIP() << "an address-space limit on the companion itself";
  if (ToolIsSanitized()) GTEST_SKIP() << "sanitizers need address space no limit may cut";
  const std::vector<std::vector<std::string>> commands = {
      {"list", "--json", "bank.sb0"},
      {"find", "--json", "*", "bank.sb0"},
  };
  for (const std::vector<std::string>& args : commands) {
    SCOPED_TRACE(args[0]);
    // Each pass starts by writing the small bank again, because the previous command left the
    // large one at the same path.
    WriteSoundsBank(At("bank.sb0"), 10);
    rlim_t base = 0;
    // The base is measured rather than fixed: limits rise from 2 MiB in steps of 256 KiB until the
    // command first exits with 0. If that happens at 5 MiB, the large bank must manage with 21
    // MiB.
    for (rlim_t limit = 2u << 20; limit <= (256u << 20); limit += 256u << 10) {
      const ProcessResult r = RunUnder(limit, dir_.Path(), args);
      if (r.Exited && r.ExitStatus == 0) {
        base = limit;
        break;
      }
    }
    ASSERT_NE(base, 0u) << "no limit up to 256 MiB let the command end on ten entries";

    WriteSoundsBank(At("bank.sb0"), kEntries);
    const ProcessResult r = RunUnder(base + kBound, dir_.Path(), args);
    ASSERT_TRUE(r.Exited) << "signal " << r.Signal;
    EXPECT_EQ(r.ExitStatus, 0) << r.Stderr.substr(0, 2000);
    // One line per entry, each naming its output file.
    EXPECT_EQ(Count(r.Stdout, "\"output_file\": {\"text\": \"sound_"),
              static_cast<std::size_t>(kEntries));
    // The closing bytes show that the output was not cut short. The list array sits inside an
    // object, while find writes a bare array.
    EXPECT_TRUE(r.Stdout.ends_with(args[0] == "list" ? "}\n" : "]\n"));
  }
}

}  // namespace
}  // namespace sb0::e2e
