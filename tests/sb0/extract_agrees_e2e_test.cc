// sb0 extract against sb0 check on the same bank and output directory: extract reports check's
// warnings word for word and exits as check predicts, and its failures name the file that failed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/stream_parts.h"

namespace sb0::e2e {
namespace {

using testing::BankBuilder;
using testing::PatternBytes;
using testing::StreamFileBuilder;
using testing::StreamPartSpec;
using testing::TempDir;

// The lines of a standard error text that hold ": LEVEL: ", in order.
std::vector<std::string> LinesOf(const std::string& text, const std::string& level) {
  std::string marker = ": ";
  marker += level;
  marker += ": ";
  std::vector<std::string> lines;
  for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    if (line.find(marker) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

// check's warning lines as extract prints them: all but those of a file that stands at an
// output's name, which an extraction replaces by design and says nothing of.
std::vector<std::string> ExtractsWarnings(const std::string& checkStderr) {
  std::vector<std::string> lines = LinesOf(checkStderr, "warning");
  std::erase_if(lines, [](const std::string& line) {
    return line.ends_with(": warning: already exists: the extraction replaces it");
  });
  return lines;
}

// The exit status extract gives where check gives `checkStatus` with these warnings for it.
int ExtractsStatus(int checkStatus, const std::vector<std::string>& extractsWarnings) {
  if (checkStatus == 2) return 2;
  return extractsWarnings.empty() ? 0 : 1;
}

// A stream name that leaves the bank's directory and comes back, in the tool's separators.
std::string OutsideName() { return ToolIsWindows() ? "sub\\..\\bank.str" : "sub/../bank.str"; }

struct Runs {
  ProcessResult Check, Extract;
};

// `sb0 check bank.sb0 out` and `sb0 extract --flat -o out bank.sb0` on a bank as `make` leaves
// it, each in a directory of its own holding the same files.
Runs RunBoth(const std::function<void(const TempDir&)>& make,
             const std::vector<std::string>& extractOptions = {}) {
  TempDir checkDir, extractDir;
  make(checkDir);
  make(extractDir);
  Runs runs;
  runs.Check = RunCompanion({"check", "bank.sb0", "out"}, checkDir.Path());
  std::vector<std::string> args{"extract", "-q", "--flat", "-o", "out"};
  args.insert(args.end(), extractOptions.begin(), extractOptions.end());
  args.push_back("bank.sb0");
  runs.Extract = RunCompanion(args, extractDir.Path());
  return runs;
}

StreamPartSpec Part(std::uint16_t leadIn = 3, std::size_t adpcm = 40, std::uint8_t seed = 7) {
  return testing::PatternPart(0, leadIn, adpcm, seed);
}

struct Row {
  const char* what;
  std::function<void(const TempDir&)> make;
  std::vector<std::string> extractOptions;
  int status;
  std::size_t warnings;   // check's warning lines, which extract prints as they are
  std::string errorFile;  // the file extract's first error names; empty: no error
};

TEST(ExtractAgreesTest, ExtractReportsWhatCheckFindsAndExitsAsItPredicts) {
  const auto inBank = [](const std::string& name, std::size_t bytes, testing::Format format) {
    return [=](const TempDir& dir) {
      BankBuilder b;
      b.AddInBankSound(name, PatternBytes(bytes, 3), format);
      b.WriteTo(dir / "bank.sb0");
    };
  };
  // One part in bank.str, the stream file cut to `keep` bytes (all when 0), or not written; the
  // entry's DataSize `shorter` bytes below the part's.
  const auto onePart = [](StreamPartSpec spec, std::size_t keep, bool writeStream,
                          std::string streamName = "bank.str", std::uint32_t shorter = 0) {
    return [=](const TempDir& dir) {
      testing::MakeDirectory(dir / "sub");
      StreamFileBuilder stream;
      stream.Append(spec);
      if (writeStream) {
        testing::Bytes bytes = stream.Build();
        if (keep != 0) bytes.resize(keep);
        testing::WriteFileBytes(dir / "bank.str", bytes);
      }
      BankBuilder b;
      b.AddInBankSound("door.wav", PatternBytes(20, 1));
      b.AddStreamPart(streamName, 0, testing::StreamPartSize(spec) - shorter);
      b.WriteTo(dir / "bank.sb0");
    };
  };
  const Row rows[] = {
      {"a clean bank", inBank("door.wav", 40, {}), {}, 0, 0, ""},
      {"a format common readers reject", inBank("door.wav", 40, {12, 1, 22050}), {}, 1, 1, ""},
      {"data that is not whole frames", inBank("door.wav", 41, {}), {}, 1, 1, ""},
      {"a missing stream file", onePart(Part(), 0, false), {}, 2, 0, "bank.str"},
      {"a part past the end of its stream file", onePart(Part(), 50, true), {}, 1, 1, ""},
      {"a lead-in cut short", onePart(Part(200, 4), 0, true, "bank.str", 300), {}, 1, 1, ""},
      {"an outside stream name, allowed",
       onePart(Part(), 0, true, OutsideName()),
       {"--allow-outside-streams"},
       1,
       1,
       ""},
      {"a cut table",
       [](const TempDir& dir) {
         BankBuilder b;
         b.AddInBankSound("door.wav", PatternBytes(40, 1));
         b.SetEntryCount(3);
         b.WriteTo(dir / "bank.sb0");
       },
       {},
       1,
       2,
       ""},  // the data area starts after the claimed table: the data lies past the end
      {"in-bank data past the end of the bank",
       [](const TempDir& dir) {
         BankBuilder b;
         b.AddInBankSound("door.wav", PatternBytes(40, 1));
         const testing::Bytes whole = b.Build();
         b.WriteTo(dir / "bank.sb0", whole.size() - 10);
       },
       {},
       1,
       1,
       ""},
      {"two sounds of one name",
       [](const TempDir& dir) {
         BankBuilder b;
         b.AddInBankSound("dup.wav", PatternBytes(40, 1));
         b.AddInBankSound("dup.wav", PatternBytes(20, 2));
         b.WriteTo(dir / "bank.sb0");
       },
       {},
       1,
       1,
       ""},
      {"two names written alike",
       [](const TempDir& dir) {
         BankBuilder b;
         b.AddInBankSound("x/y", PatternBytes(40, 1));
         b.AddInBankSound("x_y", PatternBytes(20, 2));
         b.WriteTo(dir / "bank.sb0");
       },
       {},
       1,
       2,  // and the separator made '_'
       ""},
      {"a sound of a group file's name, before and after the group",
       [](const TempDir& dir) {
         StreamFileBuilder stream;
         const std::uint32_t at = stream.Append(Part());
         stream.WriteTo(dir / "bank.str");
         BankBuilder b;
         b.AddInBankSound("bank_1.wav", PatternBytes(40, 1));
         b.AddStreamPart("bank.str", at, testing::StreamPartSize(Part()));
         b.AddInBankSound("door.wav", PatternBytes(20, 2));
         b.AddStreamPart("bank.str", at, testing::StreamPartSize(Part()));
         b.AddInBankSound("bank_2.wav", PatternBytes(20, 3));
         b.WriteTo(dir / "bank.sb0");
       },
       {},
       1,
       2,
       ""},
      {"one name three times beside the numbered name the first would get",
       [](const TempDir& dir) {
         BankBuilder b;
         for (int i = 0; i < 3; ++i) {
           b.AddInBankSound("dup.wav", PatternBytes(40, static_cast<std::uint8_t>(i)));
         }
         b.AddInBankSound("dup~2.wav", PatternBytes(20, 9));
         b.WriteTo(dir / "bank.sb0");
       },
       {},
       1,
       2,
       ""},
      {"names that differ only in letter case",
       [](const TempDir& dir) {
         BankBuilder b;
         b.AddInBankSound("Door.wav", PatternBytes(40, 1));
         b.AddInBankSound("door.wav", PatternBytes(20, 2));
         b.WriteTo(dir / "bank.sb0");
       },
       {},
       ToolIsWindows() ? 1 : 0,  // one file there, two here
       ToolIsWindows() ? 1u : 0u,
       ""},
      {"an output that exists",
       [](const TempDir& dir) {
         BankBuilder b;
         b.AddInBankSound("door.wav", PatternBytes(40, 1));
         b.WriteTo(dir / "bank.sb0");
         testing::MakeDirectory(dir / "out");
         testing::WriteFileText(dir / "out/door.wav", "mine");
       },
       {},
       1,
       1,
       ""},
      {"a version not accepted",
       [](const TempDir& dir) {
         BankBuilder b;
         b.SetVersion(0x00120007u).AddInBankSound("door.wav", PatternBytes(40, 1));
         b.WriteTo(dir / "bank.sb0");
       },
       {},
       2,
       0,
       "bank.sb0"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const Runs runs = RunBoth(row.make, row.extractOptions);
    ASSERT_TRUE(runs.Check.Exited && runs.Extract.Exited);
    EXPECT_EQ(runs.Check.ExitStatus, row.status) << runs.Check.Stderr;
    EXPECT_EQ(LinesOf(runs.Check.Stderr, "warning").size(), row.warnings) << runs.Check.Stderr;
    // The same lines; extract gives the table's own before the entries'.
    std::vector<std::string> warned = ExtractsWarnings(runs.Check.Stderr);
    std::vector<std::string> extractWarned = LinesOf(runs.Extract.Stderr, "warning");
    EXPECT_EQ(runs.Extract.ExitStatus, ExtractsStatus(row.status, warned)) << runs.Extract.Stderr;
    std::sort(warned.begin(), warned.end());
    std::sort(extractWarned.begin(), extractWarned.end());
    EXPECT_EQ(extractWarned, warned) << runs.Extract.Stderr;
    const std::vector<std::string> failed = LinesOf(runs.Extract.Stderr, "error");
    EXPECT_EQ(failed.empty(), row.errorFile.empty()) << runs.Extract.Stderr;
    EXPECT_EQ(LinesOf(runs.Check.Stderr, "error").empty(), row.errorFile.empty())
        << runs.Check.Stderr;
    if (!failed.empty()) {
      std::string start = row.errorFile;
      start += ": error: ";
      EXPECT_TRUE(failed.front().starts_with(start)) << failed.front();
    }
  }
  // Without the permission extract refuses the outside stream file, which check only warns of.
  const Runs refused = RunBoth(onePart(Part(), 0, true, OutsideName()));
  EXPECT_EQ(refused.Check.ExitStatus, 1);
  EXPECT_EQ(refused.Extract.ExitStatus, 2);
  EXPECT_EQ(LinesOf(refused.Extract.Stderr, "warning"), std::vector<std::string>{})
      << refused.Extract.Stderr;
}

// Random small banks, damaged in the ways a table, a sound, a part or a stream file can be: on
// every one extract exits as check predicts and prints as many warnings.
TEST(ExtractAgreesTest, OnRandomBanksExtractAndCheckAgree) {
  std::mt19937 random(2026);
  // Fewer under Wine, where every process takes a tenth of a second to start.
  const int kBanks = ToolIsWindows() ? 60 : 200;
  int warned = 0, failed = 0;
  for (int n = 0; n < kBanks; ++n) {
    const std::uint32_t seed = random();
    const auto make = [seed](const TempDir& dir) {
      std::mt19937 r(seed);
      const auto p = [&r](int n) { return static_cast<int>(r() % n); };
      const testing::Format formats[] = {{16, 1, 22050}, {8, 1, 11025},  {16, 2, 44100},
                                         {12, 1, 22050}, {16, 0, 22050}, {16, 1, 0}};
      StreamFileBuilder stream;
      BankBuilder b;
      const int entries = 1 + p(5);
      for (int e = 0; e < entries; ++e) {
        const testing::Format format = formats[p(4) == 0 ? p(6) : p(3)];
        // Names that share a file: alike, in letter case where the system ignores it, written
        // alike, a group file's and a numbered one's.
        const char* const names[] = {"s0.wav",  "s1.wav",     "s2.wav",   "s3.wav", "S0.wav",
                                     "s/1.wav", "bank_1.wav", "s0~2.wav", "s_1.wav"};
        const std::string name = names[p(9)];
        if (p(2) == 0) {
          b.AddInBankSound(name, PatternBytes(2 * (1 + p(40)) + p(2), static_cast<std::uint8_t>(e)),
                           format);
        } else {
          const StreamPartSpec spec = testing::PatternPart(
              format.Channels == 2 ? 1 : 0, static_cast<std::uint16_t>(p(6) == 0 ? 300 : p(4)),
              4 + static_cast<std::size_t>(p(40)), static_cast<std::uint8_t>(e));
          const std::uint32_t at = stream.Append(spec);
          b.AddStreamPart("bank.str", at, testing::StreamPartSize(spec), format);
        }
      }
      if (p(5) == 0) b.SetEntryCount(static_cast<std::uint32_t>(entries + 1 + p(3)));
      const testing::Bytes whole = b.Build();
      b.WriteTo(dir / "bank.sb0",
                p(6) == 0 ? std::optional<std::size_t>(whole.size() - 1 - p(30)) : std::nullopt);
      if (p(8) != 0) {
        testing::Bytes bytes = stream.Build();
        if (!bytes.empty() && p(4) == 0) bytes.resize(bytes.size() - 1 - p(bytes.size()));
        testing::WriteFileBytes(dir / "bank.str", bytes);
      }
      if (p(6) == 0) {
        testing::MakeDirectory(dir / "out");
        testing::WriteFileText(dir / "out/s0.wav", "mine");
      }
    };
    SCOPED_TRACE("bank " + std::to_string(n) + ", seed " + std::to_string(seed));
    const Runs runs = RunBoth(make);
    ASSERT_TRUE(runs.Check.Exited && runs.Extract.Exited);
    const std::vector<std::string> extracts = ExtractsWarnings(runs.Check.Stderr);
    EXPECT_EQ(runs.Extract.ExitStatus, ExtractsStatus(runs.Check.ExitStatus, extracts))
        << runs.Check.Stderr << "--\n"
        << runs.Extract.Stderr;
    EXPECT_EQ(LinesOf(runs.Extract.Stderr, "warning").size(), extracts.size())
        << runs.Check.Stderr << "--\n"
        << runs.Extract.Stderr;
    warned += runs.Check.ExitStatus == 1;
    failed += runs.Check.ExitStatus == 2;
  }
  // The sweep holds banks of every outcome, not only clean ones.
  EXPECT_GT(warned, kBanks / 10);
  EXPECT_GT(failed, kBanks / 20);
}

}  // namespace
}  // namespace sb0::e2e
