// Banks whose fields claim far more than their files hold: the tool unpacks them under an
// address-space and a file-size limit, ends each as it defines, and writes no more than the inputs
// can yield: per output file 44 header bytes plus, per entry, the bytes its range holds in its
// file (four times that for ADPCM data).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hostile.h"

namespace sb0::hostile {
namespace {

using e2e::kFailureMessage;
using e2e::kLineEnd;
using testing::BankBuilder;
using testing::PatternBytes;
using testing::StreamFileBuilder;

constexpr rlim_t kAddressSpaceLimit = 256u << 20;
constexpr rlim_t kFileSizeLimit = 1u << 20;

// A range an entry names in one of the input files, and what one byte of it may become.
struct Range {
  const Bytes* File;
  std::uint64_t At;
  std::uint64_t Size;
  std::uint64_t Factor;  // 1 for bytes copied, 4 for ADPCM data
};

// The bytes of a range that its file holds; a position of 2^31 or more holds none.
std::uint64_t Held(const Range& r) {
  if (r.At >= 0x80000000u || r.At >= r.File->size()) return 0;
  return std::min<std::uint64_t>(r.Size, r.File->size() - r.At);
}

struct Scenario {
  Bytes Bank;
  Bytes Stream;                        // s.str beside the bank
  std::string Console;                 // after the progress prefix
  std::map<std::string, Bytes> Files;  // every output file and its bytes
  std::vector<Range> Ranges;           // every entry the walk reaches
};

struct BoundCase {
  const char* what;
  std::function<Scenario()> make;
};

StreamPartSpec SmallPart(std::uint8_t stereo, std::uint16_t leadInSamples, std::size_t adpcmBytes) {
  StreamPartSpec p;
  p.Stereo = stereo;
  p.LeadInSamples = leadInSamples;
  p.Predictor0 = 0x1234;
  p.StepIndex0 = 30;
  p.Predictor1 = 0xFF00;
  p.StepIndex1 = 60;
  p.LeadIn = PatternBytes(leadInSamples * (stereo == 1 ? 4u : 2u), 1);
  p.Adpcm = PatternBytes(adpcmBytes, 2);
  return p;
}

// An in-bank sound's range, read where the bank puts it.
Range InBankRange(const Scenario& s, std::uint32_t dataAreaStart, const testing::EntrySpec& e,
                  std::uint32_t shift = 0) {
  return {&s.Bank, std::uint32_t(dataAreaStart + e.DataOffset + shift), e.DataSize, 1};
}

const BoundCase kCases[] = {
    {"in-bank DataSize 0xFFFFFFFF: the 30 bytes the bank holds",
     [] {
       Scenario s;
       BankBuilder bank;
       const Bytes held = PatternBytes(30, 3);
       bank.AddInBankSound("cut.wav", held);
       bank.Entry(0).DataSize = 0xFFFFFFFFu;
       s.Bank = bank.Build();
       s.Console = "." + kLineEnd;
       s.Files["cut.wav"] = testing::ExpectedWav(16, 1, 22050, held);
       s.Ranges = {InBankRange(s, bank.ClaimedDataAreaStart(), bank.Entry(0))};
       return s;
     }},
    {"streamed DataSize 0xFFFFFFFF: the lead-in and codes the stream file holds",
     [] {
       Scenario s;
       StreamFileBuilder stream;
       const StreamPartSpec part = SmallPart(0, 4, 20);
       stream.Append(part);
       BankBuilder bank;
       bank.AddStreamPart("s.str", 0, 0xFFFFFFFFu);
       s.Bank = bank.Build();
       s.Stream = stream.Build();
       s.Console = "." + kLineEnd;
       s.Files["bank_1.wav"] = testing::ExpectedWav(16, 1, 22050, PartOutput(part, 20));
       s.Ranges = {{&s.Stream, 28, 0xFFFFFFFFu - 28, 4}};
       return s;
     }},
    {"stereo LeadInSamples 0xFFFF past the end: the lead-in bytes there are",
     [] {
       Scenario s;
       StreamPartSpec part = SmallPart(1, 25, 0);
       StreamFileBuilder stream;
       stream.Append(part);
       part.LeadInSamples = 0xFFFF;
       StreamFileBuilder claimed;
       claimed.Append(part);
       BankBuilder bank;
       bank.AddStreamPart("s.str", 0, 0xFFFFFFFFu, {16, 2, 44100});
       s.Bank = bank.Build();
       s.Stream = claimed.Build();
       s.Console = "." + kLineEnd;
       s.Files["bank_1.wav"] = testing::ExpectedWav(16, 2, 44100, part.LeadIn);
       s.Ranges = {{&s.Stream, 28, 0xFFFFFFFFu - 28, 4}};
       return s;
     }},
    {"EntryCount 0x7FFFFFFF with a table of two: the walk ends where the records do",
     [] {
       Scenario s;
       BankBuilder bank;
       const Bytes a = PatternBytes(12, 4), b = PatternBytes(20, 5);
       bank.SetEntryCount(0x7FFFFFFFu).PointDataAtWrittenArea();
       bank.AddInBankSound("a.wav", a);
       bank.AddInBankSound("b.wav", b);
       s.Bank = bank.Build();
       s.Console = ".." + kLineEnd;
       s.Files["a.wav"] = testing::ExpectedWav(16, 1, 22050, a);
       s.Files["b.wav"] = testing::ExpectedWav(16, 1, 22050, b);
       s.Ranges = {{&s.Bank, bank.DataAreaOffset(), 12, 1},
                   {&s.Bank, bank.DataAreaOffset() + 12, 20, 1}};
       return s;
     }},
    {"PrefixRecordCount 0xFFFFFFFF: the table at 2^32 - 80 is refused",
     [] {
       Scenario s;
       BankBuilder bank;
       bank.SetPrefixRecordCount(0xFFFFFFFFu).OmitRegions();
       bank.AddInBankSound("a.wav", PatternBytes(8, 6));
       s.Bank = bank.Build();
       s.Console = kFailureMessage + kLineEnd;
       return s;
     }},
    {"PrefixRecordCount 0xC0000001 wraps onto the table after one prefix record",
     [] {
       Scenario s;
       BankBuilder bank;
       const Bytes a = PatternBytes(16, 7);
       bank.SetPrefixRecordCount(0xC0000001u).SetWrittenPrefixBytes(108).PointDataAtWrittenArea();
       bank.AddInBankSound("a.wav", a);
       s.Bank = bank.Build();
       s.Console = "." + kLineEnd;
       s.Files["a.wav"] = testing::ExpectedWav(16, 1, 22050, a);
       s.Ranges = {{&s.Bank, bank.DataAreaOffset(), 16, 1}};
       return s;
     }},
    {"PrefixRecordCount 0xFECED2FF wraps below 2^31, past the end: no entry is read",
     [] {
       Scenario s;
       BankBuilder bank;
       bank.SetPrefixRecordCount(0xFECED2FFu).OmitRegions();
       bank.AddInBankSound("a.wav", PatternBytes(8, 8));
       s.Bank = bank.Build();
       s.Console = kLineEnd;
       return s;
     }},
    {"TrailerByteCount 0xFFFFFF00: the data area at 2^32 - 96 is refused before a file is made",
     [] {
       Scenario s;
       BankBuilder bank;
       bank.SetTrailer(0, 0xFFFFFF00u).OmitRegions();
       bank.AddInBankSound("a.wav", PatternBytes(8, 9));
       s.Bank = bank.Build();
       s.Console = kFailureMessage + kLineEnd;
       return s;
     }},
    {"TrailerByteCount 0xFFFFFF00 with an offset that wraps back onto the data",
     [] {
       Scenario s;
       BankBuilder bank;
       const Bytes a = PatternBytes(24, 10);
       bank.SetTrailer(0, 0xFFFFFF00u).OmitRegions().PointDataAtWrittenArea();
       bank.AddInBankSound("a.wav", a);
       s.Bank = bank.Build();
       s.Console = "." + kLineEnd;
       s.Files["a.wav"] = testing::ExpectedWav(16, 1, 22050, a);
       s.Ranges = {{&s.Bank, bank.DataAreaOffset(), 24, 1}};
       return s;
     }},
    {"TrailerByteCount 0xFFFFFFF0 and an offset that wrap below 2^31, past the end: no data",
     [] {
       Scenario s;
       BankBuilder bank;
       bank.SetTrailer(0, 0xFFFFFFF0u).OmitRegions();
       bank.AddInBankSound("a.wav", PatternBytes(8, 11));
       bank.Entry(0).DataOffset = 0x7FFFFF00u;
       bank.Entry(0).DataSize = 0xFFFFFFFFu;
       s.Bank = bank.Build();
       s.Console = "." + kLineEnd;
       s.Files["a.wav"] = testing::ExpectedWav(16, 1, 22050, {});
       s.Ranges = {InBankRange(s, bank.ClaimedDataAreaStart(), bank.Entry(0))};
       return s;
     }},
    {"a part past the end of its stream file: a header-only group file",
     [] {
       Scenario s;
       StreamFileBuilder stream;
       stream.Append(SmallPart(0, 2, 10));
       BankBuilder bank;
       bank.AddStreamPart("s.str", 5000, 0xFFFFFFFFu);
       s.Bank = bank.Build();
       s.Stream = stream.Build();
       s.Console = "." + kLineEnd;
       s.Files["bank_1.wav"] = testing::ExpectedWav(16, 1, 22050, {});
       s.Ranges = {{&s.Stream, 5000, 0xFFFFFFFFu, 4}};
       return s;
     }},
    {"a stream file shorter than the part's header: its missing bytes read as zero",
     [] {
       Scenario s;
       StreamFileBuilder stream;
       StreamPartSpec part = SmallPart(1, 0, 0);
       part.Predictor0 = 0x7FFF;
       stream.Append(part);
       BankBuilder bank;
       bank.AddStreamPart("s.str", 0, 1000);
       s.Bank = bank.Build();
       s.Stream = stream.Build();
       s.Stream.resize(13);  // Stereo is in; LeadInSamples and the predictors are not
       s.Console = "." + kLineEnd;
       s.Files["bank_1.wav"] = testing::ExpectedWav(16, 1, 22050, {});
       s.Ranges = {{&s.Stream, 28, 1000 - 28, 4}};
       return s;
     }},
};

class ResourceBoundsTest : public e2e::ToolTest {
 protected:
  void RunCases(bool limitAddressSpace) {
    for (const BoundCase& c : kCases) {
      SCOPED_TRACE(c.what);
      testing::TempDir scope;
      const Scenario s = c.make();
      testing::WriteFileBytes(scope / "bank.sb0", s.Bank);
      testing::WriteFileBytes(scope / "s.str", s.Stream);
      e2e::ProcessOptions options;
      options.ChildSetup = [limitAddressSpace] {
        if (limitAddressSpace) LimitChild(RLIMIT_AS, kAddressSpaceLimit);
        LimitChild(RLIMIT_FSIZE, kFileSizeLimit);
      };
      e2e::ExpectRun(e2e::RunTool({"bank.sb0", "out", "/q"}, scope.Path(), options),
                     e2e::Prefix("bank.sb0") + s.Console);

      std::vector<std::string> want;
      for (const auto& [name, bytes] : s.Files) want.push_back(name);
      ASSERT_EQ(testing::ListDirectory(scope / "out"), want);
      std::uint64_t bound = 44 * s.Files.size(), written = 0;
      for (const Range& r : s.Ranges) bound += Held(r) * r.Factor;
      for (const auto& [name, bytes] : s.Files) {
        e2e::ExpectFile(scope / ("out/" + name), bytes);
        struct stat st {};
        ASSERT_EQ(::stat((scope / ("out/" + name)).c_str(), &st), 0);
        written += static_cast<std::uint64_t>(st.st_size);
      }
      EXPECT_LE(written, bound);
    }
  }
};

// Under a file-size limit only: runs in every build, sanitized ones included.
TEST_F(ResourceBoundsTest, ClaimsBeyondTheFilesWriteOnlyWhatTheyHold) {
  if (e2e::ToolIsWindows()) GTEST_SKIP() << "rlimits would bind the launcher, not a Windows tool";
  RunCases(false);
}

TEST_F(ResourceBoundsTest, ClaimsBeyondTheFilesNeedNoLargeAddressSpace) {
  if (e2e::ToolIsWindows()) GTEST_SKIP() << "rlimits would bind the launcher, not a Windows tool";
  if (e2e::ToolIsSanitized()) {
    GTEST_SKIP() << "a sanitized tool reserves far more address space than a 256 MiB limit allows";
  }
  RunCases(true);
}

// Heap memory handed out with two different fill bytes gives the same output files: no byte the
// tool did not read or compute reaches a file. Needs the sanitizer's allocator to choose the fill.
TEST_F(ResourceBoundsTest, ClaimsBeyondTheFilesPutNoUnsetBytesInAFile) {
  if (!e2e::ToolIsSanitized()) GTEST_SKIP() << "needs a sanitized tool, whose allocator fills";
  const char* given = std::getenv("ASAN_OPTIONS");
  const std::string base = given ? std::string(given) + ":" : std::string();
  for (const BoundCase& c : kCases) {
    SCOPED_TRACE(c.what);
    const Scenario s = c.make();
    std::vector<std::vector<Bytes>> outputs;
    for (const char* fill : {"0", "255"}) {
      testing::TempDir scope;
      testing::WriteFileBytes(scope / "bank.sb0", s.Bank);
      testing::WriteFileBytes(scope / "s.str", s.Stream);
      // The child takes the sanitizer's options from the environment it inherits.
      const std::string options =
          base + "malloc_fill_byte=" + fill + ":max_malloc_fill_size=" + std::to_string(1 << 24);
      ASSERT_EQ(::setenv("ASAN_OPTIONS", options.c_str(), 1), 0);
      const e2e::ProcessResult r = e2e::RunTool({"bank.sb0", "out", "/q"}, scope.Path());
      if (given) {
        ::setenv("ASAN_OPTIONS", given, 1);
      } else {
        ::unsetenv("ASAN_OPTIONS");
      }
      EXPECT_EQ(r.Stdout, e2e::Prefix("bank.sb0") + s.Console);
      std::vector<Bytes> files;
      for (const std::string& name : testing::ListDirectory(scope / "out")) {
        files.push_back(testing::ReadFileBytes(scope / ("out/" + name)));
      }
      outputs.push_back(std::move(files));
    }
    EXPECT_EQ(outputs[0], outputs[1]);
  }
}

// An address space that runs out while the run goes on is an out-of-memory failure that reaches
// the run's one handler: the fixed message and exit status 0, never a crash. The limits scanned
// run from too small to start the process at all up to enough for the whole run; between them
// lie limits where the copy buffer of the in-bank sound (1 MiB) no longer fits, and each of those
// must end with the failure message after the progress prefix.
TEST_F(ResourceBoundsTest, OutOfMemoryReachesTheOneHandler) {
  if (!e2e::ToolRunsDirectly()) GTEST_SKIP() << "an address-space limit on the tool itself";
  if (e2e::ToolIsSanitized()) GTEST_SKIP() << "sanitizers need address space no limit may cut";
  testing::BankBuilder bank;
  const Bytes sound = testing::PatternBytes(3 << 20, 91);
  bank.AddInBankSound("big.wav", sound);
  bank.WriteTo(At("bank.sb0"));
  const std::string done = e2e::Prefix("bank.sb0") + "." + e2e::kLineEnd;
  const std::string failed = e2e::Prefix("bank.sb0") + e2e::kFailureMessage + e2e::kLineEnd;
  int handled = 0, completed = 0;
  for (rlim_t limit = 2u << 20; limit <= (64u << 20) && completed == 0; limit += 256u << 10) {
    SCOPED_TRACE(limit);
    e2e::ProcessOptions options;
    options.ChildSetup = [limit] { LimitChild(RLIMIT_AS, limit); };
    options.WorkingDirectory = dir_.Path();
    const e2e::ProcessResult r =
        testing::RunProcess(e2e::ToolCommand({"bank.sb0", "out", "/q"}), options);
    ASSERT_FALSE(r.TimedOut);
    if (r.StartFailed || !r.Exited || r.Stdout.empty()) continue;  // it never got to run
    if (r.ExitStatus == 1 && r.Stdout.starts_with("Unhandled failure")) continue;  // before the run
    EXPECT_EQ(r.ExitStatus, 0);
    if (r.Stdout == failed) {
      ++handled;
    } else {
      EXPECT_EQ(r.Stdout, done);
      ++completed;
    }
  }
  EXPECT_GT(handled, 0) << "no limit let the run start and then ran out";
  EXPECT_EQ(completed, 1) << "no limit was enough for the whole run";
  e2e::ExpectFile(At("out/big.wav"), testing::ExpectedWav(16, 1, 22050, sound));
}

}  // namespace
}  // namespace sb0::hostile
