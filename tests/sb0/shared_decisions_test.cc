// The decisions sb0 shares with the extraction: each entry's output file and group, and the
// output directory text worked out without creating it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/files.h"
#include "platform/path_rules.h"
#include "unpack/output_dir.h"
#include "unpack/planner.h"

namespace sb0::companion {
namespace {

// Tables of cases drive two functions. TargetEntry is called once per entry with a GroupState that
// carries the open group from one call to the next, so a case is a sequence and its order matters.
// NormalisedOutputDir is compared with the text PrepareOutputDir returns, and must run first
// because the preparation creates directories. Part, Sound and Skipped build the entries and set
// only the fields these cases turn on.
bank::BankEntry Part(std::int32_t bits, std::int32_t channels, std::int32_t rate) {
  bank::BankEntry e;
  e.Kind = 1;
  e.Location = 1;
  e.BitsPerSample = bits;
  e.Channels = channels;
  e.SampleRate = rate;
  return e;
}

bank::BankEntry Sound(const std::string& name) {
  bank::BankEntry e;
  e.Kind = 1;
  e.Location = 0;
  // The loop does not cut a long name, so callers must keep it within the field.
  for (std::size_t i = 0; i < name.size(); ++i) e.Name[i] = static_cast<std::uint8_t>(name[i]);
  return e;
}

bank::BankEntry Skipped() {
  bank::BankEntry e;
  e.Kind = 0;
  return e;
}

// Group 0 stands for no group, and an empty FileName for an entry that names no file.
struct Step {
  std::string FileName;
  std::int32_t Group;
  bool Closes;
  bool Starts;
};

struct TargetCase {
  const char* what;
  std::vector<bank::BankEntry> entries;
  std::vector<Step> want;
  bool openAfter;
};

TEST(TargetEntry, NamesEachEntrysFileAndMovesTheGroupOn) {
  const bank::BankEntry a = Part(16, 1, 22050);
  // In the first case the change from 1 to 2 channels closes group 1 and opens group 2 in one
  // step, and the return to mono opens group 3 instead of joining group 1 again. In the 65537 case
  // the low 16 bits are 1, so a format kept in 16 bits never equals the 32-bit field, and even two
  // equal entries get separate groups.
  const std::vector<TargetCase> cases = {
      {"formats A A B A: a new group at each change",
       {a, a, Part(16, 2, 22050), a},
       {{"lvl_1.wav", 1, false, true},
        {"lvl_1.wav", 1, false, false},
        {"lvl_2.wav", 2, true, true},
        {"lvl_3.wav", 3, true, true}},
       true},
      {"an in-bank sound ends the group; the next part of the same format starts another",
       {a, Sound("x.wav"), a},
       {{"lvl_1.wav", 1, false, true}, {"x.wav", 0, true, false}, {"lvl_2.wav", 2, false, true}},
       true},
      {"a skipped entry ends the group and names nothing",
       {a, Skipped(), a, Skipped()},
       {{"lvl_1.wav", 1, false, true},
        {"", 0, true, false},
        {"lvl_2.wav", 2, false, true},
        {"", 0, true, false}},
       false},
      {"Channels 65537 never matches its own 16-bit copy",
       {Part(16, 65537, 8000), Part(16, 65537, 8000)},
       {{"lvl_1.wav", 1, false, true}, {"lvl_2.wav", 2, true, true}},
       true},
      {"in-bank sounds are not counted, and '/' in a name becomes '_'",
       {Sound("a/b"), Sound("c"), a},
       {{"a_b", 0, false, false}, {"c", 0, false, false}, {"lvl_1.wav", 1, false, true}},
       true},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new state for each case makes its group numbers start from 1 again.
    unpack::GroupState group;
    ASSERT_EQ(c.entries.size(), c.want.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      SCOPED_TRACE(i);
      const unpack::EntryTarget t = unpack::TargetEntry(group, c.entries[i], "lvl");
      EXPECT_EQ(t.FileName, c.want[i].FileName);
      EXPECT_EQ(t.GroupNumber, c.want[i].Group);
      EXPECT_EQ(t.Plan.ClosesGroup, c.want[i].Closes);
      EXPECT_EQ(t.Plan.StartsGroup, c.want[i].Starts);
    }
    EXPECT_EQ(group.IsOpen, c.openAfter);
  }
}

TEST(NormalisedOutputDir, GivesWhatPreparationGivesAndCreatesNothing) {
  // The rows use '\' as the alternate separator, which holds only where '/' is the main one.
  if (platform::OutDirSeparator() != '/') GTEST_SKIP() << "the rows are written for POSIX paths";
  const testing::TempDir dir;
  struct Row {
    std::string text;
    std::string firstLevel;  // what the preparation creates first; empty: nothing
  };
  // POSIX separators: '/' is the separator and '\' its alternate.
  const std::vector<Row> rows = {
      {"", ""},
      {dir / "one", dir / "one"},
      {dir / "two/", dir / "two"},
      {dir / "three\\sub", dir / "three"},
      {dir / "four//deep/", dir / "four"},
      {dir / "five\\", dir / "five"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    // This has to come before PrepareOutputDir: once that has run, the directory exists and the
    // check for "creates nothing" would mean nothing.
    const std::string normalised = unpack::NormalisedOutputDir(row.text);
    if (!row.firstLevel.empty()) {
      EXPECT_FALSE(testing::PathExists(row.firstLevel));
    }
    EXPECT_EQ(normalised, unpack::PrepareOutputDir(row.text));
    if (!row.firstLevel.empty()) {
      EXPECT_TRUE(testing::IsDirectory(row.firstLevel));
    }
  }
}

TEST(NormalisedOutputDir, TurnsTheAlternateSeparatorAndAppendsOne) {
  // Built from the platform's own separators, so unlike the rows above this test runs everywhere.
  const std::string sep(1, platform::OutDirSeparator());
  const std::string alt(1, platform::OutDirAlternateSeparator());
  EXPECT_EQ(unpack::NormalisedOutputDir("a" + alt + "b"), "a" + sep + "b" + sep);
  // Only the separator itself counts as a final one: an alternate one still gets one appended.
  EXPECT_EQ(unpack::NormalisedOutputDir("a" + alt), "a" + sep + sep);
  EXPECT_EQ(unpack::NormalisedOutputDir("a" + sep), "a" + sep);
  // Empty stays empty: with a separator appended it would name the root directory on POSIX.
  EXPECT_EQ(unpack::NormalisedOutputDir(""), "");
}

}  // namespace
}  // namespace sb0::companion
