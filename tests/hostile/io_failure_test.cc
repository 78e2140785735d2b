// I/O failures the system itself makes: an output file on a full file system, a
// file-size limit that cuts a group file or an in-bank sound, standard output that closes in the
// middle of the run. The tool ends as it defines, and no signal ends it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fixtures/small_fs.h"
#include "hostile.h"

namespace sb0::hostile {
namespace {

using e2e::ExpectFile;
using e2e::ExpectRun;
using e2e::kFailureMessage;
using e2e::kLineEnd;
using e2e::Prefix;
using testing::BankBuilder;
using testing::PatternBytes;
using testing::StreamFileBuilder;

class IoFailureTest : public e2e::ToolTest {
 protected:
  void SetUp() override {
    // Under Wine the host's links, devices and pipes reach the Windows tool as they are.
    if (e2e::ToolIsWindows() && e2e::WinePrefix().empty()) {
      GTEST_SKIP() << "POSIX devices, links and pipes: a POSIX tool, or a Windows one under Wine";
    }
  }
};

StreamPartSpec Part(std::uint16_t leadInSamples, std::size_t adpcmBytes) {
  StreamPartSpec p;
  p.LeadInSamples = leadInSamples;
  p.Predictor0 = 0x0400;
  p.StepIndex0 = 40;
  p.LeadIn = PatternBytes(leadInSamples * 2u, 31);
  p.Adpcm = PatternBytes(adpcmBytes, 32);
  return p;
}

// OpenWave's header write meets a full file system (a one-page tmpfs as OUTDIR): the failure
// message, and the files completed before stay complete.
TEST_F(IoFailureTest, OutputFileOnAFullDevice) {
  const Bytes first = PatternBytes(10, 33);
  const StreamPartSpec part = Part(2, 8);
  struct Case {
    const char* what;
    bool firstSound;  // a sound written completely before, into the one free page
    bool streamed;    // the failing file is a group file, else an in-bank sound's
    std::string console;
  };
  const Case cases[] = {
      {.what = "an in-bank sound's file",
       .firstSound = false,
       .streamed = false,
       .console = kFailureMessage},
      {.what = "a group file", .firstSound = false, .streamed = true, .console = kFailureMessage},
      {.what = "after a completed file",
       .firstSound = true,
       .streamed = false,
       .console = "." + kFailureMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir scope;
    StreamFileBuilder stream;
    stream.Append(part);
    stream.WriteTo(scope / "s.str");
    BankBuilder bank;
    if (c.firstSound) bank.AddInBankSound("first.wav", first);
    if (c.streamed) {
      bank.AddStreamPart("s.str", 0, testing::StreamPartSize(part));
    } else {
      bank.AddInBankSound("full.wav", PatternBytes(10, 34));
    }
    bank.WriteTo(scope / "bank.sb0");
    testing::MakeDirectory(scope / "out");
    const testing::SmallFileSystem device(scope / "out", testing::PageBytes());
    if (!device.Mounted()) GTEST_SKIP() << device.Why();
    // The one page is taken unless the first sound is to have it.
    if (!c.firstSound) testing::WriteFileText(scope / "out/filler", "x");

    ExpectRun(e2e::RunTool({"bank.sb0", "out", "/q"}, scope.Path()),
              Prefix("bank.sb0") + c.console + kLineEnd);
    if (c.firstSound)
      ExpectFile(scope / "out/first.wav", testing::ExpectedWav(16, 1, 22050, first));
    const std::string failing = scope / (c.streamed ? "out/bank_1.wav" : "out/full.wav");
    EXPECT_TRUE(testing::ReadFileBytes(failing).empty()) << "the header did not fit";
  }
}

// A file-size limit refuses a write of the group file, be it in the lead-in (copied in the
// counting form) or in the samples (strict): the run fails, and the file keeps its provisional
// header and the bytes that fitted.
TEST_F(IoFailureTest, FileSizeLimitStopsAGroupFile) {
  if (e2e::ToolIsWindows()) GTEST_SKIP() << e2e::kNeedsFileSizeLimit;
  const StreamPartSpec part = Part(10, 1000);  // 20 bytes of lead-in, 4000 bytes of samples
  const Bytes output = PartOutput(part, part.Adpcm.size());
  const Bytes before = PatternBytes(10, 35);
  struct Case {
    const char* what;
    bool fileBefore;   // an in-bank sound completed first: its sizes stand in the header
    std::size_t kept;  // bytes of the part's output that fit under the limit
  };
  const Case cases[] = {
      {.what = "in the samples, at an odd byte", .fileBefore = false, .kept = 20 + 1001},
      {.what = "in the samples, after a completed file", .fileBefore = true, .kept = 20 + 2000},
      {.what = "in the lead-in", .fileBefore = false, .kept = 7},
      {.what = "at the end of the lead-in", .fileBefore = false, .kept = 20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir scope;
    StreamFileBuilder stream;
    stream.Append(part);
    stream.WriteTo(scope / "s.str");
    BankBuilder bank;
    if (c.fileBefore) bank.AddInBankSound("before.wav", before);
    bank.AddStreamPart("s.str", 0, testing::StreamPartSize(part));
    bank.WriteTo(scope / "bank.sb0");
    const rlim_t limit = 44 + c.kept;
    e2e::ProcessOptions options;
    options.ChildSetup = [limit] { LimitChild(RLIMIT_FSIZE, limit); };

    ExpectRun(e2e::RunTool({"bank.sb0", "out", "/q"}, scope.Path(), options),
              Prefix("bank.sb0") + (c.fileBefore ? ".." : ".") + kFailureMessage + kLineEnd);
    const Bytes kept(output.begin(), output.begin() + static_cast<std::ptrdiff_t>(c.kept));
    const std::uint32_t riff = c.fileBefore ? 36 + 10 : 0, data = c.fileBefore ? 10 : 0;
    ExpectFile(scope / "out/bank_1.wav",
               testing::ExpectedWavWithSizes(16, 1, 22050, kept, riff, data));
  }
}

// The file-size limit cuts an in-bank sound's copy (counting form) in its first block or in a
// later one: the platform takes the bytes that fit and then refuses the rest, and a refusal is a
// failure in either form, never a short file passed off as complete. The file keeps its
// provisional header and what fitted; no dot, and the sound after it is not written.
TEST_F(IoFailureTest, FileSizeLimitStopsAnInBankSound) {
  if (e2e::ToolIsWindows()) GTEST_SKIP() << e2e::kNeedsFileSizeLimit;
  const Bytes big = PatternBytes((3u << 20) / 2, 36);  // one and a half copy blocks of 1 MiB
  for (const std::size_t kept : {std::size_t{300}, std::size_t{(1u << 20) + 10}}) {
    SCOPED_TRACE(kept);
    testing::TempDir scope;
    BankBuilder bank;
    bank.AddInBankSound("big.wav", big);
    bank.AddInBankSound("after.wav", PatternBytes(10, 37));
    bank.WriteTo(scope / "bank.sb0");
    const rlim_t limit = 44 + kept;
    e2e::ProcessOptions options;
    options.ChildSetup = [limit] { LimitChild(RLIMIT_FSIZE, limit); };

    ExpectRun(e2e::RunTool({"bank.sb0", "out", "/q"}, scope.Path(), options),
              Prefix("bank.sb0") + kFailureMessage + kLineEnd);
    const Bytes cut(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(kept));
    ExpectFile(scope / "out/big.wav", testing::ExpectedWavWithSizes(16, 1, 22050, cut, 0, 0));
    EXPECT_FALSE(testing::PathExists(scope / "out/after.wav"));
  }
}

// Standard output is a pipe whose reader goes away after some bytes: the next console write
// fails, the failure message cannot be printed either, and the process ends with exit status 1,
// not by SIGPIPE. The pipe is made small and the bank prints far more than it holds, so the tool
// is still printing when the reader goes.
TEST_F(IoFailureTest, StandardOutputClosedInTheMiddleOfTheRun) {
  constexpr std::size_t kSounds = 20000;
  BankBuilder bank;
  for (std::size_t i = 0; i < kSounds; ++i) bank.AddInBankSound("same.wav", {});
  bank.WriteTo(At("bank.sb0"));
  const std::string all = e2e::BannerLine() + Prefix("bank.sb0") + std::string(kSounds, '.');
  struct Case {
    const char* what;
    std::size_t readLimit;
  };
  const Case cases[] = {
      {"in the banner", 5},
      {"after the progress prefix", e2e::BannerLine().size() + Prefix("bank.sb0").size()},
      {"among the dots", e2e::BannerLine().size() + Prefix("bank.sb0").size() + 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    e2e::ProcessOptions options;
    options.StdoutReadLimit = c.readLimit;
    options.ChildSetup = [] { ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 4096); };
    const e2e::ProcessResult r = Run({"bank.sb0", "out"}, options);
    EXPECT_TRUE(r.Exited) << "ended by signal " << r.Signal;
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_EQ(r.Stdout, all.substr(0, c.readLimit));
  }
}

}  // namespace
}  // namespace sb0::hostile
