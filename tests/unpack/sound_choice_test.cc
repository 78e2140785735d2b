// Choosing the one sound a request names: by index, by a file name of the extraction's, or by an
// in-bank entry's own name.
#include "unpack/sound_choice.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "platform/dir_listing.h"
#include "platform/path_rules.h"

namespace sb0::unpack {
namespace {

// A path the bank reader splits as the system does: the directory's own separator before the
// name (the bank's stream files are found beside it).
std::string In(const testing::TempDir& dir, const std::string& name) {
  return dir.Path() + platform::OutDirSeparator() + name;
}

// Keeps the order of the pieces, so comparing the result with an expected list also catches parts
// that are swapped, missing or given twice.
std::vector<std::int32_t> Indexes(const OutputFile& file) {
  std::vector<std::int32_t> out;
  for (const OutputPiece& piece : file.Pieces) out.push_back(piece.Index);
  return out;
}

// One bank is written once and each request then gets a new BankWalk over it, so no case depends
// on where an earlier walk stopped. A request carries an optional index and a name; the cases that
// set the index leave the name empty.
TEST(ChooseSound, GivesTheEntriesTheRequestNames) {
  testing::TempDir dir;
  testing::BankBuilder bank;
  // The order of the entries fixes the names asked for below. Entries 3 to 5 are no stream parts,
  // so they end the group of 1 and 2 without taking a group number, and parts 6 and 7 become
  // lvl_2.
  bank.AddInBankSound("dup.wav", testing::PatternBytes(10, 1));  // 0
  bank.AddStreamPart("m.str", 0, 100);                           // 1: lvl_1.1
  bank.AddStreamPart("m.str", 100, 100);                         // 2: lvl_1.2
  bank.AddOther(7);                                              // 3
  bank.AddInBankSound("dup.wav", testing::PatternBytes(10, 2));  // 4
  bank.AddInBankSound("a/b", testing::PatternBytes(10, 3));      // 5
  bank.AddStreamPart("m.str", 200, 100, {16, 2, 22050});         // 6: lvl_2.1
  bank.AddStreamPart("m.str", 300, 100, {16, 2, 22050});         // 7: lvl_2.2
  bank.WriteTo(In(dir, "lvl.sb0"));

  struct Case {
    const char* what;
    std::optional<std::uint32_t> entry;
    const char* name;
    ChoiceProblem problem;
    bool inBank;
    std::vector<std::int32_t> pieces;
    std::vector<std::string> close = {};  // the names offered for a name nothing answers to
  };
  // The table holds eight entries, so index 7 would be the last valid one and 8 is the first past
  // the end. Index 2 gives {2} alone, although the same entry also belongs to lvl_1.wav, which
  // gives {1, 2}.
  std::vector<Case> cases = {
      {"a group file: the whole group", {}, "lvl_1.wav", ChoiceProblem::None, false, {1, 2}},
      {"the last group, to the table's end", {}, "lvl_2.wav", ChoiceProblem::None, false, {6, 7}},
      {"a part's own file", {}, "lvl_2.2.wav", ChoiceProblem::None, false, {7}},
      {"a name given twice: the later", {}, "dup.wav", ChoiceProblem::None, true, {4}},
      {"an in-bank entry's raw name", {}, "a/b", ChoiceProblem::None, true, {5}},
      {"its output name", {}, "a_b", ChoiceProblem::None, true, {5}},
      {"a part by index: that part alone", 2u, "", ChoiceProblem::None, false, {2}},
      {"an in-bank sound by index", 0u, "", ChoiceProblem::None, true, {0}},
      {"an entry that is no sound", 3u, "", ChoiceProblem::NotASound, false, {}},
      {"an index past the table", 8u, "", ChoiceProblem::NoSuchEntry, false, {}},
      {"a name nothing answers to",
       {},
       "lvl_3.wav",
       ChoiceProblem::NoSuchName,
       false,
       {},
       {"lvl_1.wav", "lvl_2.wav"}},
      {"a part's name is no group's",
       {},
       "lvl_1.1",
       ChoiceProblem::NoSuchName,
       false,
       {},
       {"lvl_1.1.wav"}},
  };
  // A name in another letter case names the file where the file system ignores case.
  const Case otherCase = platform::FileNamesIgnoreCase()
                             ? Case{"a name in another letter case",
                                    {},
                                    "LVL_2.2.WAV",
                                    ChoiceProblem::None,
                                    false,
                                    {7}}
                             : Case{"a name in another letter case: the closest three",
                                    {},
                                    "LVL_2.2.WAV",
                                    ChoiceProblem::NoSuchName,
                                    false,
                                    {},
                                    {"lvl_2.2.wav", "lvl_1.2.wav", "lvl_2.1.wav"}};
  // Added at run time because the expected answer depends on the platform's file name rule. Letter
  // case aside, the first name offered equals the request and the other two differ from it by one
  // digit.
  cases.push_back(otherCase);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BankWalk walk(In(dir, "lvl.sb0"));
    const SoundChoice choice = ChooseSound(walk, {c.entry, c.name});
    // A wrong Problem ends the whole test here, since the fields read below have a meaning that
    // depends on it.
    ASSERT_EQ(choice.Problem, c.problem);
    // Compared before the early continue, so a request that succeeds is also shown to offer no
    // close names.
    EXPECT_EQ(choice.CloseNames, c.close);
    if (c.problem != ChoiceProblem::None) continue;
    EXPECT_EQ(choice.File.InBank, c.inBank);
    EXPECT_EQ(Indexes(choice.File), c.pieces);
    EXPECT_EQ(choice.DataAreaStart, bank.DataAreaOffset());
  }
}

// Names that collide are told apart by a number, and the last entry to claim a name keeps it
// plain. Entries 0, 1 and 6 all want dup.wav: 6 keeps it, 0 becomes dup~2.wav and 1 becomes
// dup~3.wav. The group of 2 and 3 loses lvl_1.wav to the later in-bank entry 4, and part 3's own
// file loses lvl_1.2.wav to entry 5.
TEST(ChooseSound, TheNameAFileIsExtractedUnderGivesThatFile) {
  testing::TempDir dir;
  testing::BankBuilder bank;
  bank.AddInBankSound("dup.wav", testing::PatternBytes(10, 1));      // 0: dup~2.wav
  bank.AddInBankSound("dup.wav", testing::PatternBytes(12, 2));      // 1: dup~3.wav
  bank.AddStreamPart("m.str", 0, 100);                               // 2: lvl_1~2.wav, lvl_1.1
  bank.AddStreamPart("m.str", 100, 100);                             // 3: lvl_1.2~2.wav alone
  bank.AddInBankSound("lvl_1.wav", testing::PatternBytes(16, 3));    // 4
  bank.AddInBankSound("lvl_1.2.wav", testing::PatternBytes(18, 4));  // 5
  bank.AddInBankSound("dup.wav", testing::PatternBytes(14, 5));      // 6
  bank.WriteTo(In(dir, "lvl.sb0"));

  struct Case {
    const char* name;
    ChoiceProblem problem;
    bool inBank;
    std::vector<std::int32_t> pieces;
  };
  // Three entries share dup.wav and use up the plain name, ~2 and ~3, so dup~4.wav is the first
  // number that names nothing.
  const Case cases[] = {
      {"dup.wav", ChoiceProblem::None, true, {6}},
      {"dup~2.wav", ChoiceProblem::None, true, {0}},
      {"dup~3.wav", ChoiceProblem::None, true, {1}},
      {"lvl_1.wav", ChoiceProblem::None, true, {4}},
      {"lvl_1~2.wav", ChoiceProblem::None, false, {2, 3}},
      {"lvl_1.2.wav", ChoiceProblem::None, true, {5}},
      {"lvl_1.2~2.wav", ChoiceProblem::None, false, {3}},  // as --parts writes it
      {"dup~4.wav", ChoiceProblem::NoSuchName, false, {}},
  };
  // Indexed by the entry's place in the bank table, not by case. The in-bank sizes all differ, so
  // a record taken from another dup.wav shows up as a wrong size: dup~2.wav must bring 10 bytes,
  // dup~3.wav 12 and dup.wav 14.
  const std::uint32_t sizes[] = {10, 12, 100, 100, 16, 18, 14};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BankWalk walk(In(dir, "lvl.sb0"));
    const SoundChoice choice = ChooseSound(walk, {{}, c.name});
    ASSERT_EQ(choice.Problem, c.problem);
    if (c.problem != ChoiceProblem::None) continue;
    EXPECT_EQ(choice.File.InBank, c.inBank);
    EXPECT_EQ(Indexes(choice.File), c.pieces);
    // The records come with the pieces, as the walk read them.
    for (const OutputPiece& piece : choice.File.Pieces) {
      // Piece.Index is a table index, so for lvl_1~2.wav this looks up places 2 and 3, both 100.
      EXPECT_EQ(piece.Entry.DataSize, sizes[piece.Index]);
    }
    EXPECT_EQ(choice.DataAreaStart, bank.DataAreaOffset());
  }
}

// Both failures concern the bank as a whole and are reported through Problem, after the walk has
// been constructed.
TEST(ChooseSound, SaysWhyABankHasNoSoundToGive) {
  testing::TempDir dir;
  testing::BankBuilder refused;
  // The bank does hold a.wav, so the request fails for the version alone, and the choice hands
  // back the version number it refused.
  refused.SetVersion(0x00120007u).AddInBankSound("a.wav", testing::PatternBytes(4, 1));
  refused.WriteTo(In(dir, "v.sb0"));
  testing::BankBuilder().WriteTo(In(dir, "empty.sb0"));
  BankWalk version(In(dir, "v.sb0"));
  const SoundChoice wrong = ChooseSound(version, {{}, "a.wav"});
  EXPECT_EQ(wrong.Problem, ChoiceProblem::VersionRefused);
  EXPECT_EQ(wrong.Version, 0x00120007u);
  BankWalk empty(In(dir, "empty.sb0"));
  // Index 0 in an empty table answers NoEntries, distinct from the NoSuchEntry that an index past
  // the end of a filled table gets.
  EXPECT_EQ(ChooseSound(empty, {0u, ""}).Problem, ChoiceProblem::NoEntries);
}

}  // namespace
}  // namespace sb0::unpack
