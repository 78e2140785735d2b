// In-bank sounds end to end: the header tests, the walk over the entry table, the data area
// arithmetic, the output names, and what stays on disk after a failure.
#include <sys/resource.h>

#include <cstdint>

#include "e2e/harness.h"

namespace sb0::e2e {
namespace {

using testing::BankBuilder;
using testing::EntrySpec;
using testing::ExpectedWav;
using testing::ExpectedWavWithSizes;
using testing::PatternBytes;

class InBankTest : public ToolTest {
 protected:
  // Runs "bank.sb0 out /q" and expects the progress line to end in `tail`.
  ProcessResult RunBank(const BankBuilder& bank, const std::string& tail,
                        ProcessOptions options = {}) {
    bank.WriteTo(At("bank.sb0"));
    ProcessResult r = Run({"bank.sb0", "out", "/q"}, std::move(options));
    ExpectRun(r, Prefix("bank.sb0") + tail + kLineEnd);
    return r;
  }
  std::vector<std::string> OutFiles() { return testing::ListDirectory(At("out")); }
};

TEST_F(InBankTest, SoundsAreCopiedUnchangedBehindTheirFormat) {
  // a.wav is longer than the tool's copy chunks.
  const Bytes a = PatternBytes((5u << 19) + 1001, 1), b = PatternBytes(6, 2),
              c = PatternBytes(3, 3);
  BankBuilder bank;
  bank.AddInBankSound("a.wav", a, {16, 2, 22050});
  bank.AddInBankSound("b.raw", b, {8, 1, 11025});
  bank.AddInBankSound("noext", c, {24, 6, 48000});
  RunBank(bank, "...");
  EXPECT_EQ(OutFiles(), (std::vector<std::string>{"a.wav", "b.raw", "noext"}));
  ExpectFile(At("out/a.wav"), ExpectedWav(16, 2, 22050, a));
  ExpectFile(At("out/b.raw"), ExpectedWav(8, 1, 11025, b));
  ExpectFile(At("out/noext"), ExpectedWav(24, 6, 48000, c));
}

TEST_F(InBankTest, FormatFieldsGoToTheHeaderAsTheWriterStoresThem) {
  // Bits below 8 give block align and byte rate 0; channels above 65535 keep their low 16 bits.
  BankBuilder bank;
  bank.AddInBankSound("four", PatternBytes(2, 4), {4, 2, 44100});
  bank.AddInBankSound("wide", PatternBytes(2, 5), {16, 65537, 8000});
  RunBank(bank, "..");
  const testing::WavFields four = testing::ParseWavHeader(testing::ReadFileBytes(At("out/four")));
  EXPECT_EQ(four.BitsPerSample, 4);
  EXPECT_EQ(four.Channels, 2);
  EXPECT_EQ(four.BlockAlign, 0);
  EXPECT_EQ(four.ByteRate, 0u);
  const testing::WavFields wide = testing::ParseWavHeader(testing::ReadFileBytes(At("out/wide")));
  EXPECT_EQ(wide.Channels, 1);
  EXPECT_EQ(wide.BlockAlign, 2);  // (16 / 8) * 65537, low 16 bits
  EXPECT_EQ(wide.ByteRate, 16000u);
}

TEST_F(InBankTest, AcceptedAndRejectedVersions) {
  struct Case {
    const char* what;
    std::uint32_t version;
    bool accepted;
  };
  const Case cases[] = {
      {"0x00120006", 0x00120006u, true},    {"0x00120009", 0x00120009u, true},
      {"0x00120007", 0x00120007u, false},   {"0x00120008", 0x00120008u, false},
      {"byte-swapped", 0x06001200u, false}, {"zero", 0, false},
  };
  const Bytes data = PatternBytes(10, 6);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    BankBuilder bank;
    bank.SetVersion(c.version);
    bank.AddInBankSound("a.wav", data);
    bank.WriteTo(dir / "bank.sb0");
    const ProcessResult r = RunTool({"bank.sb0", "out"}, dir.Path());
    ExpectRun(r,
              BannerLine() + Prefix("bank.sb0") + (c.accepted ? "." : kVersionMessage) + kLineEnd);
    // The output directory is made either way; only an accepted bank fills it.
    EXPECT_TRUE(testing::IsDirectory(dir / "out"));
    if (c.accepted) {
      ExpectFile(dir / "out/a.wav", ExpectedWav(16, 1, 22050, data));
    } else {
      EXPECT_TRUE(testing::ListDirectory(dir / "out").empty());
    }
  }
}

// Header bytes the file does not deliver read as 0.
TEST_F(InBankTest, ShortBankFiles) {
  struct Case {
    const char* what;
    Bytes file;
    std::string tail;
  };
  const Case cases[] = {
      {"empty file: version 0", {}, kVersionMessage},
      {"two bytes: version 0x0006", {0x06, 0x00}, kVersionMessage},
      {"three bytes: an accepted bank without entries", {0x06, 0x00, 0x12}, ""},
      {"header only, one entry claimed",
       [] {
         BankBuilder b;
         b.SetEntryCount(1);
         return b.Build();
       }(),
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    testing::WriteFileBytes(dir / "bank.sb0", c.file);
    ExpectRun(RunTool({"bank.sb0", "out", "/q"}, dir.Path()),
              Prefix("bank.sb0") + c.tail + kLineEnd);
    EXPECT_TRUE(testing::ListDirectory(dir / "out").empty());
  }
}

// No entries: nothing after the header is read and no seek is made, so counts that would fail
// the seek or the arithmetic cause nothing.
TEST_F(InBankTest, NoEntriesWithHugeOtherCounts) {
  for (const std::uint32_t entryCount : {0u, 0xFFFFFFFFu, 0x80000000u}) {
    SCOPED_TRACE(entryCount);
    BankBuilder bank;
    bank.SetEntryCount(entryCount)
        .SetPrefixRecordCount(0xFFFFFFFFu)
        .SetTrailer(0xFFFFFFFFu, 0xFFFFFFFFu);
    bank.OmitRegions();
    bank.AddInBankSound("a.wav", PatternBytes(4, 7));  // written, but never to be read
    RunBank(bank, "");
    EXPECT_TRUE(OutFiles().empty());
  }
}

// PrefixRecordCount 1, EntryCount 2, TrailerRecordCount 3, TrailerByteCount 5: entries at 136
// and 268, DataAreaStart 429. Data regions may lie in any order.
TEST_F(InBankTest, DataAreaFollowsPrefixEntriesAndTrailer) {
  BankBuilder bank;
  bank.SetPrefixRecordCount(1).SetTrailer(3, 5);
  EntrySpec first;
  first.Name = "first";
  first.DataOffset = 10;
  first.DataSize = 4;
  EntrySpec second;
  second.Name = "second";
  second.DataOffset = 0;
  second.DataSize = 10;
  bank.AddEntry(first);
  bank.AddEntry(second);
  const Bytes area = PatternBytes(14, 8);
  bank.PutData(0, area);
  ASSERT_EQ(bank.EntryTableOffset(), 136u);
  ASSERT_EQ(bank.DataAreaOffset(), 429u);
  const Bytes file = bank.Build();
  RunBank(bank, "..");
  ExpectFile(At("out/first"),
             ExpectedWav(16, 1, 22050, Bytes(file.begin() + 439, file.begin() + 443)));
  ExpectFile(At("out/second"), ExpectedWav(16, 1, 22050, Bytes(area.begin(), area.begin() + 10)));
}

// The bank's positions are 32-bit and wrap; a seek to 2^31 or more fails, a wrap that lands below
// it is fine.
TEST_F(InBankTest, PositionArithmeticModulo2To32) {
  // 27 * kInverse27 = 1 modulo 2^30, so kInverse27 * 108 = 4 modulo 2^32.
  constexpr std::uint32_t kInverse27 = [] {
    std::uint32_t x = 1;
    for (int i = 0; i < 5; ++i) x *= 2 - 27 * x;  // Newton's iteration for the inverse
    return x & 0x3FFFFFFFu;
  }();
  static_assert(std::uint32_t{kInverse27 * 108u} == 4u);
  const Bytes data = PatternBytes(5, 9);

  {
    SCOPED_TRACE("PrefixRecordCount wraps the entry table to 32");
    testing::TempDir scope;
    BankBuilder bank;
    bank.SetPrefixRecordCount(kInverse27).SetWrittenPrefixBytes(4).PointDataAtWrittenArea();
    bank.AddInBankSound("wrapped", data);
    bank.WriteTo(scope / "bank.sb0");
    ExpectRun(RunTool({"bank.sb0", "", "/q"}, scope.Path()), Prefix("bank.sb0") + "." + kLineEnd);
    ExpectFile(scope / "wrapped", ExpectedWav(16, 1, 22050, data));
  }
  {
    SCOPED_TRACE("TrailerRecordCount * 8 wraps to 0");
    testing::TempDir scope;
    BankBuilder bank;
    bank.SetTrailer(0x20000000u, 0).OmitRegions();
    bank.AddInBankSound("trailer", data);
    bank.WriteTo(scope / "bank.sb0");
    ExpectRun(RunTool({"bank.sb0", "", "/q"}, scope.Path()), Prefix("bank.sb0") + "." + kLineEnd);
    ExpectFile(scope / "trailer", ExpectedWav(16, 1, 22050, data));
  }
  {
    // EntryCount 0x7FFFFFFF puts DataAreaStart at 2^32 - 104; the offset wraps the data read
    // back to 160, right after the one record written. The table ends there (too short for a
    // record), so the walk stops after one entry.
    SCOPED_TRACE("EntryCount * 132 wraps, DataAreaStart + DataOffset wraps");
    testing::TempDir scope;
    BankBuilder bank;
    bank.SetEntryCount(0x7FFFFFFFu);
    const std::size_t i = bank.AddInBankSound("entries", data);
    ASSERT_EQ(bank.ClaimedDataAreaStart(), 0xFFFFFF98u);
    bank.Entry(i).DataOffset = 104 + 160;
    bank.WriteTo(scope / "bank.sb0");
    ExpectRun(RunTool({"bank.sb0", "", "/q"}, scope.Path()), Prefix("bank.sb0") + "." + kLineEnd);
    ExpectFile(scope / "entries", ExpectedWav(16, 1, 22050, data));
  }
  {
    SCOPED_TRACE("DataOffset wraps into the header");
    testing::TempDir scope;
    BankBuilder bank;
    const std::size_t i = bank.AddInBankSound("header", data);
    bank.Entry(i).DataOffset = 0u - bank.ClaimedDataAreaStart();
    bank.Entry(i).DataSize = 8;
    bank.WriteTo(scope / "bank.sb0");
    const Bytes file = bank.Build();
    ExpectRun(RunTool({"bank.sb0", "", "/q"}, scope.Path()), Prefix("bank.sb0") + "." + kLineEnd);
    ExpectFile(scope / "header", ExpectedWav(16, 1, 22050, Bytes(file.begin(), file.begin() + 8)));
  }
}

TEST_F(InBankTest, SeekOf2To31OrMoreFails) {
  // The largest and smallest prefix counts on either side of 2^31.
  constexpr std::uint32_t kLastBelow = (0x80000000u - 28 - 1) / 108;
  {
    SCOPED_TRACE("entry table at 2^31 or more");
    BankBuilder bank;
    bank.SetPrefixRecordCount(kLastBelow + 1).OmitRegions();
    bank.AddInBankSound("a.wav", PatternBytes(4, 10));
    RunBank(bank, kFailureMessage);
    EXPECT_TRUE(OutFiles().empty());
  }
  {
    SCOPED_TRACE("entry table just below 2^31: past the end, nothing to read");
    BankBuilder bank;
    bank.SetPrefixRecordCount(kLastBelow).OmitRegions();
    bank.AddInBankSound("a.wav", PatternBytes(4, 10));
    RunBank(bank, "");
    EXPECT_TRUE(OutFiles().empty());
  }
}

// DataAreaStart + DataOffset of 2^31 or more fails before the sound's file is made, whatever its
// DataSize; a completed file before it stays complete. 2^31 - 1 is past the end: nothing read.
TEST_F(InBankTest, DataPositionOf2To31OrMore) {
  struct Case {
    const char* what;
    std::uint32_t position;
    std::uint32_t dataSize;
    bool fails;
  };
  const Case cases[] = {
      {.what = "2^31, DataSize 4", .position = 0x80000000u, .dataSize = 4, .fails = true},
      {.what = "2^31, DataSize 0", .position = 0x80000000u, .dataSize = 0, .fails = true},
      {.what = "0xFFFFFFFF", .position = 0xFFFFFFFFu, .dataSize = 4, .fails = true},
      {.what = "2^31 - 1", .position = 0x7FFFFFFFu, .dataSize = 4, .fails = false},
  };
  const Bytes first = PatternBytes(10, 11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir scope;
    BankBuilder bank;
    bank.AddInBankSound("first.wav", first, {16, 2, 44100});
    EntrySpec far;
    far.Name = "far.wav";
    far.DataSize = c.dataSize;
    const std::size_t i = bank.AddEntry(far);
    bank.Entry(i).DataOffset = c.position - bank.ClaimedDataAreaStart();
    bank.WriteTo(scope / "bank.sb0");
    ExpectRun(
        RunTool({"bank.sb0", "out", "/q"}, scope.Path()),
        Prefix("bank.sb0") + (c.fails ? "." + kFailureMessage : std::string("..")) + kLineEnd);
    ExpectFile(scope / "out/first.wav", ExpectedWav(16, 2, 44100, first));
    if (c.fails) {
      EXPECT_EQ(testing::ListDirectory(scope / "out"), std::vector<std::string>{"first.wav"});
    } else {
      ExpectFile(scope / "out/far.wav", ExpectedWav(16, 1, 22050, {}));
    }
  }
}

TEST_F(InBankTest, EmptySoundGivesAHeaderOnlyFile) {
  BankBuilder bank;
  bank.AddInBankSound("empty.wav", {}, {16, 2, 22050});
  RunBank(bank, ".");
  const Bytes file = testing::ReadFileBytes(At("out/empty.wav"));
  ExpectFile(At("out/empty.wav"), ExpectedWav(16, 2, 22050, {}));
  const testing::WavFields f = testing::ParseWavHeader(file);
  EXPECT_EQ(f.RiffSize, 36u);
  EXPECT_EQ(f.DataSize, 0u);
}

TEST_F(InBankTest, ASecondSoundOfTheSameNameReplacesTheFirst) {
  const Bytes longer = PatternBytes(100, 12), shorter = PatternBytes(5, 13);
  BankBuilder bank;
  bank.AddInBankSound("same.wav", longer, {16, 2, 22050});
  bank.AddInBankSound("same.wav", shorter, {8, 1, 8000});
  RunBank(bank, "..");
  EXPECT_EQ(OutFiles(), std::vector<std::string>{"same.wav"});
  ExpectFile(At("out/same.wav"), ExpectedWav(8, 1, 8000, shorter));
}

// Kind 1 is a sound; Location 1 is a streamed part, any other value an in-bank sound.
TEST_F(InBankTest, KindAndLocationChooseTheHandling) {
  BankBuilder bank;
  const Bytes data = PatternBytes(6, 14);
  for (const std::uint32_t kind : {0u, 2u, 0xFFFFFFFFu}) {
    const std::size_t i = bank.AddInBankSound("kind" + std::to_string(kind), data);
    bank.Entry(i).Kind = kind;
  }
  for (const std::uint32_t location : {0u, 2u, 0xFFFFFFFFu}) {
    const std::size_t i = bank.AddInBankSound("loc" + std::to_string(location), data);
    bank.Entry(i).Location = location;
  }
  RunBank(bank, "...");
  EXPECT_EQ(OutFiles(), (std::vector<std::string>{"loc0", "loc2", "loc4294967295"}));
  for (const std::string name : {"loc0", "loc2", "loc4294967295"}) {
    ExpectFile(At("out/" + name), ExpectedWav(16, 1, 22050, data));
  }
}

TEST_F(InBankTest, OnlyOtherKindsGiveNoFileAndNoDot) {
  BankBuilder bank;
  bank.AddOther(0, "x");
  bank.AddOther(7, "y");
  RunBank(bank, "");
  EXPECT_TRUE(OutFiles().empty());
}

// A name from the bank never leaves the output directory: every '/' becomes '_'. On POSIX '\'
// and ':' are ordinary bytes; bytes from 0x80 up pass unchanged; the name ends at its first NUL
// or after 40 bytes. Windows: '\' and ':' become '_' too, and a device name gets a '_' in front.
TEST_F(InBankTest, OutputNamesComeFromTheEntry) {
  struct Case {
    std::string name;  // as the entry holds it
    PerPlatform file;  // as it lands in the output directory
  };
  const std::string forty = "abcdefghijklmnopqrstuvwxyz0123456789ABCD";
  const Case cases[] = {
      {"a/b.wav", {"a_b.wav", "a_b.wav"}},
      {"../up.wav", {".._up.wav", ".._up.wav"}},
      {"/abs.wav", {"_abs.wav", "_abs.wav"}},
      {"back\\slash", {"back\\slash", "back_slash"}},
      {"c:colon", {"c:colon", "c_colon"}},
      {std::string("nul\0after", 9), {"nul", "_nul"}},
      {"CON.wav", {"CON.wav", "_CON.wav"}},
      {"com1", {"com1", "_com1"}},
      {"Lpt9 .x", {"Lpt9 .x", "_Lpt9 .x"}},
      {"CONSOLE.wav", {"CONSOLE.wav", "CONSOLE.wav"}},
      // Windows takes the bytes in the ANSI code page (1252 under Wine: U+00FE U+20AC U+00FF),
      // and Wine stores the name in UTF-8.
      {"\xFE\x80\xFF.wav", {"\xFE\x80\xFF.wav", "\xC3\xBE\xE2\x82\xAC\xC3\xBF.wav"}},
      {forty, {forty, forty}},
  };
  BankBuilder bank;
  std::vector<std::string> want;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    bank.AddInBankSound(cases[i].name, PatternBytes(3, static_cast<std::uint8_t>(i)));
    want.push_back(cases[i].file.Get());
  }
  RunBank(bank, std::string(std::size(cases), '.'));
  std::sort(want.begin(), want.end());
  EXPECT_EQ(OutFiles(), want);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    ExpectFile(At("out/" + cases[i].file.Get()),
               ExpectedWav(16, 1, 22050, PatternBytes(3, static_cast<std::uint8_t>(i))));
  }
  EXPECT_TRUE(testing::ListDirectory(dir_.Path()) == (std::vector<std::string>{"bank.sb0", "out"}));
}

// A name that names no file makes creating it fail: the failure message after the files made
// before, which stay complete.
TEST_F(InBankTest, NameThatNamesNoFileFails) {
  const Bytes first = PatternBytes(8, 15);
  for (const std::string name : {"", ".", ".."}) {
    for (const std::string outDir : {"out", ""}) {
      SCOPED_TRACE("name '" + name + "' in output directory '" + outDir + "'");
      testing::TempDir scope;
      testing::MakeDirectory(scope / "work");
      BankBuilder bank;
      bank.AddInBankSound("first.wav", first);
      bank.AddInBankSound(name, PatternBytes(8, 16));
      bank.AddInBankSound("never.wav", PatternBytes(8, 17));
      bank.WriteTo(scope / "work/bank.sb0");
      ExpectRun(RunTool({"bank.sb0", outDir, "/q"}, scope / "work"),
                Prefix("bank.sb0") + "." + kFailureMessage + kLineEnd);
      const std::string out = outDir.empty() ? scope / "work" : scope / "work/out";
      ExpectFile(out + "/first.wav", ExpectedWav(16, 1, 22050, first));
      EXPECT_FALSE(testing::PathExists(out + "/never.wav"));
      EXPECT_EQ(testing::ListTree(scope.Path()).size(), outDir.empty() ? 3u : 4u)
          << "nothing else is made";
    }
  }
}

// A record the file delivers only in part, or not at all, ends the walk like the end of the
// table: no message, and each sound written once.
TEST_F(InBankTest, TableCutShortEndsTheWalk) {
  const Bytes a = PatternBytes(12, 18), b = PatternBytes(13, 19);
  for (const std::size_t partial : {std::size_t{0}, std::size_t{1}, std::size_t{131}}) {
    SCOPED_TRACE(partial);
    testing::TempDir scope;
    // The sounds' data lies in the (skipped) prefix record, so that the cut can end the file.
    BankBuilder bank;
    bank.SetEntryCount(5).SetPrefixRecordCount(1);
    EntrySpec ea, eb, ec;
    ea.Name = "a.wav";
    ea.DataSize = static_cast<std::uint32_t>(a.size());
    eb.Name = "b.wav";
    eb.DataSize = static_cast<std::uint32_t>(b.size());
    ec.Name = "c.wav";
    bank.AddEntry(ea);
    bank.AddEntry(eb);
    bank.AddEntry(ec);
    const std::uint32_t base = 28 - bank.ClaimedDataAreaStart();
    bank.Entry(0).DataOffset = base;
    bank.Entry(1).DataOffset = base + static_cast<std::uint32_t>(a.size());
    Bytes file = bank.Build();
    std::copy(a.begin(), a.end(), file.begin() + 28);
    std::copy(b.begin(), b.end(), file.begin() + 28 + a.size());
    file.resize(bank.EntryTableOffset() + 2 * 132 + partial);
    testing::WriteFileBytes(scope / "bank.sb0", file);
    ExpectRun(RunTool({"bank.sb0", "out", "/q"}, scope.Path()),
              Prefix("bank.sb0") + ".." + kLineEnd);
    EXPECT_EQ(testing::ListDirectory(scope / "out"), (std::vector<std::string>{"a.wav", "b.wav"}));
    ExpectFile(scope / "out/a.wav", ExpectedWav(16, 1, 22050, a));
    ExpectFile(scope / "out/b.wav", ExpectedWav(16, 1, 22050, b));
  }
}

// Data that reaches past the end of the bank: only the bytes the file holds are written, and a
// huge DataSize allocates nothing large.
TEST_F(InBankTest, DataPastTheEndOfTheBank) {
  const Bytes held = PatternBytes(30, 20);
  for (const std::uint32_t dataSize : {31u, 1000u, 0x7FFFFFFFu, 0xFFFFFFFFu}) {
    SCOPED_TRACE(dataSize);
    testing::TempDir scope;
    BankBuilder bank;
    const std::size_t i = bank.AddInBankSound("cut.wav", held);
    bank.Entry(i).DataSize = dataSize;
    bank.WriteTo(scope / "bank.sb0");
    ProcessOptions options;
    if (ToolRunsDirectly() && !ToolIsSanitized()) {
      // Far less than a buffer of DataSize bytes would need.
      options.ChildSetup = [] {
        const rlimit limit{256u << 20, 256u << 20};
        ::setrlimit(RLIMIT_AS, &limit);
      };
    }
    ExpectRun(RunTool({"bank.sb0", "out", "/q"}, scope.Path(), options),
              Prefix("bank.sb0") + "." + kLineEnd);
    ExpectFile(scope / "out/cut.wav", ExpectedWav(16, 1, 22050, held));
  }
}

// A failure while a file is open leaves it as far as it was written: the provisional header,
// which holds the sizes of the previous file the run completed, and the bytes appended so far.
// A file-size limit makes the platform refuse the write (no signal ends the tool).
TEST_F(InBankTest, FileOpenAtAFailureKeepsItsProvisionalHeader) {
  if (!ToolRunsDirectly()) GTEST_SKIP() << kNeedsFileSizeLimit;
  const Bytes first = PatternBytes(10, 21), second = PatternBytes(300, 22);
  BankBuilder bank;
  bank.AddInBankSound("first.wav", first, {16, 1, 22050});
  bank.AddInBankSound("second.wav", second, {8, 2, 11025});
  bank.AddInBankSound("third.wav", PatternBytes(3, 23));
  ProcessOptions options;
  options.ChildSetup = [] {
    const rlimit limit{144, 144};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  RunBank(bank, "." + kFailureMessage, options);
  ExpectFile(At("out/first.wav"), ExpectedWav(16, 1, 22050, first));
  // second.wav: its own format, first.wav's sizes (46 and 10), then the 100 bytes that fit.
  ExpectFile(
      At("out/second.wav"),
      ExpectedWavWithSizes(8, 2, 11025, Bytes(second.begin(), second.begin() + 100), 46, 10));
  EXPECT_FALSE(testing::PathExists(At("out/third.wav")));
}

TEST_F(InBankTest, FirstFileOfTheRunHasZeroSizesInItsProvisionalHeader) {
  if (!ToolRunsDirectly()) GTEST_SKIP() << kNeedsFileSizeLimit;
  BankBuilder bank;
  bank.AddInBankSound("first.wav", PatternBytes(300, 24), {16, 2, 22050});
  ProcessOptions options;
  options.ChildSetup = [] {
    const rlimit limit{50, 50};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  RunBank(bank, kFailureMessage, options);
  const Bytes data = PatternBytes(300, 24);
  ExpectFile(At("out/first.wav"),
             ExpectedWavWithSizes(16, 2, 22050, Bytes(data.begin(), data.begin() + 6), 0, 0));
}

TEST_F(InBankTest, HeaderThatCannotBeWrittenWhole) {
  if (!ToolRunsDirectly()) GTEST_SKIP() << kNeedsFileSizeLimit;
  BankBuilder bank;
  bank.AddInBankSound("first.wav", PatternBytes(30, 25), {16, 2, 22050});
  ProcessOptions options;
  options.ChildSetup = [] {
    const rlimit limit{20, 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  RunBank(bank, kFailureMessage, options);
  const Bytes header = ExpectedWavWithSizes(16, 2, 22050, {}, 0, 0);
  ExpectFile(At("out/first.wav"), Bytes(header.begin(), header.begin() + 20));
}

}  // namespace
}  // namespace sb0::e2e
