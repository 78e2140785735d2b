// Output names: the bank's base name, group file names, in-bank names made safe.
#include "unpack/names.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "bank/stream_part.h"
#include "platform/path_rules.h"
#include "unpack/output_format.h"

namespace sb0::unpack {
namespace {

// The tool follows the Windows rules where '\' separates the parts of a bank path.
bool WindowsRules() { return platform::IsBankPathSeparator('\\'); }

struct PathCase {
  std::string bankPath;
  std::string posix, windows;
  const std::string& Want() const { return WindowsRules() ? windows : posix; }
};

TEST(NamesTest, BankBaseNameTakesTheLastPartWithoutItsLastExtension) {
  const PathCase cases[] = {
      {"level1.sb0", "level1", "level1"},
      {"level1", "level1", "level1"},
      {"my.level.sb0", "my.level", "my.level"},
      {".sb0", "", ""},
      {"", "", ""},
      {"level1.", "level1", "level1"},
      {"snd/level1.sb0", "level1", "snd/level1"},
      {"snd.old/bank", "bank", "snd"},
      {"a/b/c/deep.sb0", "deep", "a/b/c/deep"},
      {"snd/", "", "snd/"},  // Windows: '/' is an ordinary byte, and there is no '.'
      {"C:\\snd\\level1.sb0", "C:\\snd\\level1", "level1"},
      {"snd.old\\bank", "snd", "bank"},
      {"D:bank.sb0", "D:bank", "bank"},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(BankBaseName(c.bankPath), c.Want()) << "'" << c.bankPath << "'";
  }
}

TEST(NamesTest, StreamFilesAreLookedUpInTheBanksDirectory) {
  const PathCase cases[] = {
      {"bank.sb0", "part1.str", "part1.str"},
      {"snd/bank.sb0", "snd/part1.str", "part1.str"},
      {"/abs/snd/bank.sb0", "/abs/snd/part1.str", "part1.str"},
      {"snd.old/x/", "snd.old/x/part1.str", "part1.str"},
      {"C:\\snd\\bank.sb0", "part1.str", "C:\\snd\\part1.str"},
      {"D:bank.sb0", "part1.str", "D:part1.str"},
  };
  bank::BankEntry entry;
  const std::string name = "part1.str";
  std::copy(name.begin(), name.end(), entry.Name.begin());
  for (const PathCase& c : cases) {
    EXPECT_EQ(bank::StreamFilePath(c.bankPath, entry), c.Want()) << "'" << c.bankPath << "'";
  }
}

TEST(NamesTest, GroupFileNamesCountInPlainDecimal) {
  EXPECT_EQ(GroupFileName("level1", 1), "level1_1.wav");
  EXPECT_EQ(GroupFileName("level1", 10), "level1_10.wav");
  EXPECT_EQ(GroupFileName("", 2), "_2.wav");
  EXPECT_EQ(GroupFileName("my.level", 2147483647), "my.level_2147483647.wav");
  // A bank whose base name begins with a device name gets its group files named as files.
  const PathCase devices[] = {
      {"nul.x", "nul.x_1.wav", "_nul.x_1.wav"},
      {"Com1.bank", "Com1.bank_1.wav", "_Com1.bank_1.wav"},
      {"con", "con_1.wav", "con_1.wav"},  // "con_1" is no device
  };
  for (const PathCase& c : devices) EXPECT_EQ(GroupFileName(c.bankPath, 1), c.Want()) << c.bankPath;
}

TEST(NamesTest, PartFileNamesNumberThePartBeforeTheGroupFilesExtension) {
  struct PartCase {
    const char* what;
    std::string group;
    std::int32_t part;
    std::string want;
  };
  const std::vector<PartCase> cases = {
      {"first part of the first group", "level1_1.wav", 1, "level1_1.1.wav"},
      {"numbers in plain decimal", "level1_10.wav", 12, "level1_10.12.wav"},
      {"only the last extension goes: dots in the base stay", "my.level_2.wav", 3,
       "my.level_2.3.wav"},
      {"an empty base", "_2.wav", 1, "_2.1.wav"},
  };
  for (const PartCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(PartFileName(c.group, c.part), c.want);
  }
  // Made from the name the planner gives a group, so the two cannot drift apart.
  EXPECT_EQ(PartFileName(GroupFileName("bank", 7), 4), "bank_7.4.wav");
}

TEST(NamesTest, InBankNamesNeverLeaveTheOutputDirectory) {
  const PathCase cases[] = {
      {"a.wav", "a.wav", "a.wav"},
      {"a/b.wav", "a_b.wav", "a_b.wav"},
      {"../../etc/x", ".._.._etc_x", ".._.._etc_x"},
      {"/abs", "_abs", "_abs"},
      {"dir\\x.wav", "dir\\x.wav", "dir_x.wav"},
      {"C:x.wav", "C:x.wav", "C_x.wav"},
      {"\xFE\x80.wav", "\xFE\x80.wav", "\xFE\x80.wav"},
      {"CON", "CON", "_CON"},
      {"nul.wav", "nul.wav", "_nul.wav"},
      // The code page's superscript digits make device names too.
      {"COM\xB9", "COM\xB9", "_COM\xB9"},
      {"lpt\xB3.wav", "lpt\xB3.wav", "_lpt\xB3.wav"},
      {"COM\xB4", "COM\xB4", "COM\xB4"},
      // These name no file; creating them fails, as it should.
      {"", "", ""},
      {".", ".", "."},
      {"..", "..", ".."},
  };
  for (const PathCase& c : cases) {
    EXPECT_EQ(InBankOutputName(c.bankPath), c.Want()) << "'" << c.bankPath << "'";
  }
}

TEST(NamesTest, OnlyEmptyDotAndDotDotNameNoFile) {
  for (const char* name : {"", ".", ".."}) EXPECT_TRUE(NamesNoFile(name)) << "'" << name << "'";
  // Near misses that do name a file.
  for (const char* name : {"...", ". ", " .", "._", "a", "./", "..a"}) {
    EXPECT_FALSE(NamesNoFile(name)) << "'" << name << "'";
  }
}

// The one extension rule of an output format: WAV keeps sb0decode's names; FLAC takes the place
// of a ".wav" ending in any letter case, or is added, and leaves names that name no file alone.
TEST(NamesTest, NamesInAFormatTakeItsExtension) {
  struct Case {
    const char* name;
    const char* flac;
  };
  const Case cases[] = {
      {"door.wav", "door.flac"},
      {"DOOR.WAV", "DOOR.flac"},
      {"x.Wav", "x.flac"},
      {"lvl_1.2.wav", "lvl_1.2.flac"},
      {"a.wav.wav", "a.wav.flac"},
      {"plain", "plain.flac"},
      {"wav", "wav.flac"},
      {"x.wave", "x.wave.flac"},
      {"x.flac", "x.flac.flac"},
      {".wav", ".flac"},
      {"", ""},
      {".", "."},
      {"..", ".."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NameInFormat(c.name, OutputFormat::Wav), c.name);
    EXPECT_EQ(NameInFormat(c.name, OutputFormat::Flac), c.flac);
  }
  EXPECT_EQ(DescriptorOf(OutputFormat::Wav).Extension, ".wav");
  EXPECT_EQ(DescriptorOf(OutputFormat::Flac).Extension, ".flac");
}

}  // namespace
}  // namespace sb0::unpack
