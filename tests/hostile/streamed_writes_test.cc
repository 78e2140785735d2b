// A group of long parts is written on a thread of its own while the next chunk and the next
// part are read and decoded. A failure at any point leaves the bytes the one-thread order would
// have left: everything handed to the writer before it, nothing decoded after a refused write.
#include <gtest/gtest.h>

#include <string>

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

class StreamedWritesTest : public e2e::ToolTest {};

// Two parts of three sample chunks each (1 MiB, 1 MiB and the rest), in two stream files.
StreamPartSpec LongPart(std::uint8_t seed) {
  StreamPartSpec p;
  p.LeadInSamples = 10;
  p.Predictor0 = 0x0400;
  p.StepIndex0 = 40;
  p.LeadIn = PatternBytes(20, seed);
  p.Adpcm = PatternBytes(600000, static_cast<std::uint8_t>(seed + 1));
  return p;
}

TEST_F(StreamedWritesTest, AFailureLeavesWhatTheWriterWasHandedBeforeIt) {
  const StreamPartSpec a = LongPart(40), b = LongPart(50);
  Bytes both = PartOutput(a, a.Adpcm.size());
  const std::size_t first = both.size();
  const Bytes second = PartOutput(b, b.Adpcm.size());
  both.insert(both.end(), second.begin(), second.end());
  struct Case {
    const char* what;
    bool secondFileMissing;  // the run fails opening it, with the first part's writes queued
    std::size_t kept;        // bytes of the group's samples under the file-size limit
  };
  const std::size_t mib = 1u << 20;
  const Case cases[] = {
      {"the limit in the first part's second chunk", false, 20 + mib + 5},
      {"the limit in the first part's last chunk, at an odd byte", false, 20 + 2 * mib + 7},
      {"the limit in the second part's lead-in", false, first + 7},
      {"the limit at the end of the second part's lead-in", false, first + 20},
      {"the limit in the second part's second chunk", false, first + 20 + mib + 1000},
      {"the second stream file missing", true, first},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (!c.secondFileMissing && e2e::ToolIsWindows()) continue;
    testing::TempDir scope;
    for (const auto& [name, part] : {std::pair{"a.str", &a}, std::pair{"b.str", &b}}) {
      if (c.secondFileMissing && part == &b) continue;
      StreamFileBuilder stream;
      stream.Append(*part);
      stream.WriteTo(scope / name);
    }
    BankBuilder bank;
    bank.AddStreamPart("a.str", 0, testing::StreamPartSize(a));
    bank.AddStreamPart("b.str", 0, testing::StreamPartSize(b));
    bank.WriteTo(scope / "bank.sb0");
    e2e::ProcessOptions options;
    if (!c.secondFileMissing) {
      const rlim_t limit = 44 + c.kept;
      options.ChildSetup = [limit] { LimitChild(RLIMIT_FSIZE, limit); };
    }

    ExpectRun(e2e::RunTool({"bank.sb0", "out", "/q"}, scope.Path(), options),
              Prefix("bank.sb0") + "." + kFailureMessage + kLineEnd);
    const Bytes kept(both.begin(), both.begin() + static_cast<std::ptrdiff_t>(c.kept));
    ExpectFile(scope / "out/bank_1.wav", testing::ExpectedWavWithSizes(16, 1, 22050, kept, 0, 0));
  }
}

// With no failure the group holds both parts whole, and its header their sizes.
TEST_F(StreamedWritesTest, AGroupOfLongPartsIsWrittenWhole) {
  const StreamPartSpec a = LongPart(60), b = LongPart(70);
  Bytes both = PartOutput(a, a.Adpcm.size());
  const Bytes second = PartOutput(b, b.Adpcm.size());
  both.insert(both.end(), second.begin(), second.end());
  StreamFileBuilder stream;
  const std::uint32_t at = stream.Place(0, a);
  const std::uint32_t bAt = stream.Place(at + testing::StreamPartSize(a) + 3, b);
  stream.WriteTo(At("s.str"));
  BankBuilder bank;
  bank.AddStreamPart("s.str", at, testing::StreamPartSize(a));
  bank.AddStreamPart("s.str", bAt, testing::StreamPartSize(b));
  bank.WriteTo(At("bank.sb0"));

  ExpectRun(Run({"bank.sb0", "out", "/q"}), Prefix("bank.sb0") + "." + kLineEnd);
  ExpectFile(At("out/bank_1.wav"), testing::ExpectedWav(16, 1, 22050, both));
}

}  // namespace
}  // namespace sb0::hostile
