// The final output names: which file keeps a shared name, which numbered name each other one
// gets, the warning that says so, and the lookups by final name.
#include "unpack/output_names.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "platform/dir_listing.h"
#include "platform/path_rules.h"

namespace sb0::unpack {
namespace {

// The tool follows the Windows rules where '\' separates the parts of a bank path.
bool WindowsRules() { return platform::IsBankPathSeparator('\\'); }

// Joined with the platform's own separator so that the bank's base name is just "lvl". The
// expected group names, such as "lvl_1.wav", depend on that.
std::string In(const testing::TempDir& dir, const std::string& name) {
  return dir.Path() + platform::OutDirSeparator() + name;
}

TEST(NumberedName, GoesBeforeTheLastExtension) {
  // The number is inserted as given; whether the resulting name is free is for the callers to find
  // out.
  struct Case {
    const char* name;
    std::int32_t n;
    const char* want;
  };
  // A dot at the very start begins no extension, so ".cfg" gets its number at the end. A number
  // already in the name is plain text: "x~2.wav" becomes "x~2~2.wav", not "x~3.wav".
  const Case cases[] = {
      {"dup.wav", 2, "dup~2.wav"},
      {"a.b.wav", 3, "a.b~3.wav"},
      {"dup", 2, "dup~2"},
      {".cfg", 2, ".cfg~2"},
      {"lvl_1.2.wav", 12, "lvl_1.2~12.wav"},
      {"x~2.wav", 2, "x~2~2.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(NumberedName(c.name, c.n), c.want);
  }
}

// A bank of the given in-bank names and streamed parts: "@" adds a part in the first format,
// "@2" one in a second format (which closes the group before it), "#" an entry that is no sound.
void WriteBank(const std::string& path, const std::vector<std::string>& entries) {
  testing::BankBuilder b;
  // Offset of the next part, so that parts follow one another in the stream file in steps of 100
  // bytes.
  std::uint32_t at = 0;
  for (const std::string& e : entries) {
    if (e == "@") {
      // "s.str" is never created: building the name table needs only the bank's entries.
      b.AddStreamPart("s.str", at, 100);
      at += 100;
    } else if (e == "@2") {
      b.AddStreamPart("s.str", at, 100, {16, 2, 22050});
      at += 100;
    } else if (e == "#") {
      // Takes up an index in the table but gives no output file, so the entry numbers after it
      // differ from the positions in Files().
      b.AddOther(7);
    } else {
      // All sounds have the same bytes, since only their names matter here.
      b.AddInBankSound(e, testing::PatternBytes(4, 1));
    }
  }
  b.WriteTo(path);
}

// `parts` chooses what a group contributes to the table: one group file, or a file for each of its
// parts instead. `want` therefore has one name per file, not per entry: two "@" give one name
// without parts and two with them.
struct TableCase {
  const char* what;
  std::vector<std::string> entries;
  bool parts;
  std::set<std::string> taken;        // names an earlier bank writes
  std::vector<std::string> want;      // every file's final name, in the order written
  std::vector<std::string> warnings;  // the renamings' texts, in table order
  std::vector<FindingCode> codes;     // and their codes
};

// The bank file, its directory and the walk are gone when this returns, so whatever the tests read
// from the table must not depend on them.
OutputNameTable Table(const TableCase& c) {
  testing::TempDir dir;
  WriteBank(In(dir, "lvl.sb0"), c.entries);
  BankWalk walk(In(dir, "lvl.sb0"));
  // Clashes inside the bank are already settled by this call. Decide() below runs only when names
  // of an earlier bank have to be avoided as well.
  OutputNameTable table = BuildOutputNameTable(walk, c.parts);
  if (!c.taken.empty()) {
    std::set<std::string> keys;
    // The predicate is asked about keys, not names, so the taken names are turned into the
    // platform's keys first.
    for (const std::string& name : c.taken) keys.insert(platform::FileNameKey(name));
    // `keys` is captured by reference and ends with this block, so the predicate must not be used
    // after the call returns.
    table.Decide([&keys](const std::string& key) { return keys.contains(key); });
  }
  return table;
}

TEST(OutputNameTable, TheLastWrittenKeepsTheNameAndEveryOtherGetsTheLowestFreeNumber) {
  using Code = FindingCode;
  // In the last case "a.wav", "a~2.wav" and "lvl_1.wav" are taken. Entry 1 would keep "a.wav"
  // within its own bank but has to move too: entry 0 skips the taken ~2 and gets ~3, entry 1 gets
  // ~4, and the group file gets "lvl_1~2.wav".
  const TableCase cases[] = {
      {"distinct names: nothing moves",
       {"a.wav", "b.wav", "@", "@"},
       false,
       {},
       {"a.wav", "b.wav", "lvl_1.wav"},
       {},
       {}},
      {"one name three times: the earlier two numbered in table order",
       {"dup.wav", "x.wav", "dup.wav", "dup.wav"},
       false,
       {},
       {"dup~2.wav", "x.wav", "dup~3.wav", "dup.wav"},
       {"entries 0 and 3 are both named \"dup.wav\": entry 0's sound is written as "
        "\"dup~2.wav\" instead",
        "entries 2 and 3 are both named \"dup.wav\": entry 2's sound is written as "
        "\"dup~3.wav\" instead"},
       {Code::BothNamed, Code::BothNamed}},
      {"a numbered name another entry has is skipped",
       {"dup.wav", "dup.wav", "dup~2.wav"},
       false,
       {},
       {"dup~3.wav", "dup.wav", "dup~2.wav"},
       {"entries 0 and 1 are both named \"dup.wav\": entry 0's sound is written as "
        "\"dup~3.wav\" instead"},
       {Code::BothNamed}},
      {"a name without extension",
       {"dup", "dup"},
       false,
       {},
       {"dup~2", "dup"},
       {"entries 0 and 1 are both named \"dup\": entry 0's sound is written as \"dup~2\" "
        "instead"},
       {Code::BothNamed}},
      {"two names written alike",
       {"x/y", "x_y"},
       false,
       {},
       {"x_y~2", "x_y"},
       {"entries 0 (\"x/y\") and 1 (\"x_y\") would both be written as \"x_y\": entry 0's sound "
        "is written as \"x_y~2\" instead"},
       {Code::BothWrittenAs}},
      {"a sound before a group file of its name: the group file, written later, keeps it",
       {"lvl_1.wav", "@", "@"},
       false,
       {},
       {"lvl_1~2.wav", "lvl_1.wav"},
       {"entry 0 is named \"lvl_1.wav\", which is also the name of group file 1 (entry 1): "
        "entry 0's sound is written as \"lvl_1~2.wav\" instead"},
       {Code::NamedAsGroupFile}},
      {"a group file before a sound of its name: the group file moves",
       {"@", "@", "lvl_1.wav"},
       false,
       {},
       {"lvl_1~2.wav", "lvl_1.wav"},
       {"entry 2 is named \"lvl_1.wav\", which is also the name of group file 1 (entry 0): "
        "group file 1 is written as \"lvl_1~2.wav\" instead"},
       {Code::NamedAsGroupFile}},
      {"with part files a part meets the sound instead of its group file",
       {"@", "@", "#", "lvl_1.2.wav", "lvl_1.wav"},
       true,
       {},
       {"lvl_1.1.wav", "lvl_1.2~2.wav", "lvl_1.2.wav", "lvl_1.wav"},
       {"entry 3 is named \"lvl_1.2.wav\", which is also the name of part 2 of group file 1 "
        "(entry 1): part 2 of group file 1 is written as \"lvl_1.2~2.wav\" instead"},
       {Code::NamedAsGroupFile}},
      {"names of no file keep their name, so that creating them fails",
       {"", "", "..", ".."},
       false,
       {},
       {"", "", "..", ".."},
       {},
       {}},
      {"a name an earlier bank writes: even the last moves",
       {"a.wav", "a.wav", "b.wav", "@"},
       false,
       {"a.wav", "lvl_1.wav", "a~2.wav"},
       {"a~3.wav", "a~4.wav", "b.wav", "lvl_1~2.wav"},
       {"entry 0 would be written as \"a.wav\", which an earlier bank of the run writes: entry "
        "0's sound is written as \"a~3.wav\" instead",
        "entry 1 would be written as \"a.wav\", which an earlier bank of the run writes: entry "
        "1's sound is written as \"a~4.wav\" instead",
        "group file 1 (entry 3) would be written as \"lvl_1.wav\", which an earlier bank of the "
        "run writes: group file 1 is written as \"lvl_1~2.wav\" instead"},
       {Code::NameTaken, Code::NameTaken, Code::NameTaken}},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.what);
    const OutputNameTable table = Table(c);
    std::vector<std::string> names;
    // The final name, after renaming; the name a file had before is in Given.
    for (const OutputNameTable::File& f : table.Files()) names.push_back(f.Name);
    EXPECT_EQ(names, c.want);
    std::vector<std::string> texts;
    std::vector<FindingCode> codes;
    for (const Renaming& r : table.Renamings()) {
      const Finding f = RenamingFinding(r, "out/");
      EXPECT_EQ(f.Level, Severity::Warning);
      // The warning is attached to the file that moves, not to the one that keeps the name. For a
      // group file that is the entry of its first part, for a part file the part's own entry.
      EXPECT_EQ(f.Entry, r.File.Entry);
      texts.push_back(f.Text);
      codes.push_back(f.Code);
    }
    // Whole vectors are compared, so a missing, extra or reordered warning fails as well.
    EXPECT_EQ(texts, c.warnings);
    EXPECT_EQ(codes, c.codes);
  }
}

TEST(OutputNameTable, LetterCaseSharesANameWhereTheFileSystemIgnoresIt) {
  // Only the entries are used; the expected names depend on the platform and are written out
  // below.
  const TableCase c{"", {"Dup.wav", "dup.wav", "DUP~2.wav"}, false, {}, {}, {}, {}};
  const OutputNameTable table = Table(c);
  std::vector<std::string> names;
  for (const OutputNameTable::File& f : table.Files()) names.push_back(f.Name);
  // Without the Windows rules the three spellings are three different names, so nothing moves and
  // there is no renaming to look at.
  if (!WindowsRules()) {
    EXPECT_EQ(names, (std::vector<std::string>{"Dup.wav", "dup.wav", "DUP~2.wav"}));
    EXPECT_TRUE(table.Renamings().empty());
    return;
  }
  // "Dup~2.wav" is the key of entry 2's own name.
  EXPECT_EQ(names, (std::vector<std::string>{"Dup~3.wav", "dup.wav", "DUP~2.wav"}));
  // Stops the test here if the count is wrong, because the next line indexes the first renaming.
  ASSERT_EQ(table.Renamings().size(), 1u);
  const Finding f = RenamingFinding(table.Renamings()[0], "out\\");
  EXPECT_EQ(f.Code, FindingCode::LetterCase);
  // The path in the finding has the keeper's spelling, "dup.wav", and not the "Dup.wav" of the
  // entry that moved.
  EXPECT_EQ(f.File, "out\\dup.wav");
  EXPECT_EQ(f.Text,
            "entries 0 (\"Dup.wav\") and 1 (\"dup.wav\") differ only in letter case, which the "
            "file system ignores: entry 0's sound is written as \"Dup~3.wav\" instead");
}

TEST(OutputNameTable, LooksEntriesUpByTheirFinalNames) {
  testing::TempDir dir;
  WriteBank(In(dir, "lvl.sb0"), {"dup.wav", "@", "@", "#", "dup.wav", "@2", "lvl_1.wav"});
  BankWalk walk(In(dir, "lvl.sb0"));
  const OutputNameTable table = BuildOutputNameTable(walk);
  struct Case {
    const char* name;
    std::vector<std::int32_t> want;
  };
  // Names compare as the file system compares them: in either case where it ignores case.
  const std::vector<std::int32_t> otherCase =
      platform::FileNamesIgnoreCase() ? std::vector<std::int32_t>{0} : std::vector<std::int32_t>{};
  const Case cases[] = {
      {"dup.wav", {4}},   {"dup~2.wav", {0}},       {"lvl_1~2.wav", {1, 2}}, {"lvl_1.wav", {6}},
      {"lvl_2.wav", {5}}, {"DUP~2.WAV", otherCase}, {"lvl_1.1.wav", {}},     {"other", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table.Entries(c.name), c.want);
  }
  ASSERT_NE(table.FileOf(2), nullptr);
  EXPECT_EQ(table.FileOf(2)->Name, "lvl_1~2.wav");
  EXPECT_EQ(table.FileOf(2)->Given.Name, "lvl_1.wav");
  EXPECT_EQ(table.FileOf(3), nullptr);  // no sound
  EXPECT_EQ(table.FileOf(7), nullptr);  // past the table
  ASSERT_NE(table.FileOf(0), nullptr);
  EXPECT_EQ(table.FileOf(0)->Name, "dup~2.wav");
}

// In a format other than WAV every name takes its extension, names that meet there share as any
// other names do, and a file the format cannot hold keeps the WAV name ("NAME.wav"): judged
// from its entry's format, and again from its data's length once the caller knows it. A name
// stands for its file under the other extension too.
TEST(OutputNameTable, NamesFollowTheFormatAndAFileItCannotHoldStaysWav) {
  testing::TempDir dir;
  testing::BankBuilder b;
  b.AddInBankSound("x.wav", testing::PatternBytes(4, 1));                  // 0
  b.AddInBankSound("x", testing::PatternBytes(4, 1));                      // 1
  b.AddInBankSound("a.wav", testing::PatternBytes(4, 1), {12, 1, 22050});  // 2: 12 bits
  b.AddInBankSound("a.WAV", testing::PatternBytes(4, 1));                  // 3
  b.AddInBankSound("b.wav", testing::PatternBytes(4, 1), {16, 9, 22050});  // 4: 9 channels
  b.AddInBankSound("b.wav", testing::PatternBytes(4, 1), {16, 9, 22050});  // 5
  b.AddInBankSound("c.wav", testing::PatternBytes(4, 1));                  // 6
  b.AddStreamPart("s.str", 0, 100);                                        // 7: lvl_1
  b.AddStreamPart("s.str", 100, 100, {16, 9, 22050});                      // 8: lvl_2
  b.WriteTo(In(dir, "lvl.sb0"));
  BankWalk walk(In(dir, "lvl.sb0"));
  OutputNameTable table(false, OutputFormat::Flac);
  while (const WalkEntry* e = walk.Next()) table.Add(*e);
  // The data of entry 6 as its caller knows it: it ends inside a frame, and then it does not.
  const SampleFormat mono16{22050, 1, 16, 2};
  table.DecideFormat(6, mono16, 5);
  table.Decide();
  const auto names = [&] {
    std::vector<std::string> out;
    for (const OutputNameTable::File& f : table.Files()) out.push_back(f.Name);
    return out;
  };
  EXPECT_EQ(names(), (std::vector<std::string>{"x~2.flac", "x.flac", "a.wav", "a.flac", "b~2.wav",
                                               "b.wav", "c.wav", "lvl_1.flac", "lvl_2.wav"}));
  std::vector<std::string> texts;
  for (const Renaming& r : table.Renamings()) texts.push_back(RenamingFinding(r, "").Text);
  EXPECT_EQ(texts, (std::vector<std::string>{
                       "entries 0 (\"x.wav\") and 1 (\"x\") would both be written as \"x.flac\": "
                       "entry 0's sound is written as \"x~2.flac\" instead",
                       "entries 4 and 5 are both named \"b.wav\": entry 4's sound is written as "
                       "\"b~2.wav\" instead"}));
  EXPECT_EQ(table.FileOf(2)->Format, OutputFormat::Wav);
  EXPECT_EQ(table.FileOf(3)->Format, OutputFormat::Flac);
  table.DecideFormat(6, mono16, 6);
  table.Decide();
  EXPECT_EQ(table.FileOf(6)->Name, "c.flac");

  walk = BankWalk(In(dir, "lvl.sb0"));
  NameResolver resolver(OutputFormat::Flac);
  while (const WalkEntry* e = walk.Next()) resolver.Add(*e);
  resolver.Decide();
  struct Case {
    const char* name;
    std::int32_t entry;  // -1: none
  };
  const Case cases[] = {
      {"x~2.flac", 0},
      {"x.flac", 1},
      {"x.wav", 0},  // entry 0's own name
      {"a.wav", 2},
      {"a.flac", 3},
      // Entry 3's own name; where letter case is ignored, it is the name of entry 2's file.
      {"a.WAV", WindowsRules() ? 2 : 3},
      {"b~2.wav", 4},
      {"b~2.flac", 4},
      {"lvl_1.flac", 7},
      {"lvl_1.wav", 7},
      {"lvl_2.wav", 8},
      {"lvl_2.flac", 8},
      {"nothing.flac", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OutputNameTable::File* file = resolver.Resolve(c.name);
    if (c.entry < 0) {
      EXPECT_EQ(file, nullptr);
    } else {
      ASSERT_NE(file, nullptr);
      EXPECT_EQ(file->Entries.front(), c.entry);
    }
  }
}

TEST(DecideRenamings, NumbersAreGivenInTableOrderAcrossShares) {
  // Two shares whose numbered names meet: the earlier entry takes the lower number.
  NamedOutput late{OutputKind::Sound, 5, 0, 0, "A.wav", "A.wav"};
  // Entry 1 comes before entry 5 in the table, but its share is passed second, so the order of the
  // shares cannot produce the expected numbers by itself.
  NamedOutput early{OutputKind::Sound, 1, 0, 0, "a.wav", "a.wav"};
  NamedOutput keeper1{OutputKind::Sound, 8, 0, 0, "A.wav", "A.wav"};
  NamedOutput keeper2{OutputKind::Sound, 9, 0, 0, "a.wav", "a.wav"};
  // The last file of each share is its keeper; the ones before it have to move.
  const std::vector<SharedName> shares = {{{late, keeper1}, false}, {{early, keeper2}, false}};
  // "a~2.wav" and "A~2.wav" are one name only where the file system ignores letter case.
  const std::vector<Renaming> got = DecideRenamings(
      shares, [](const std::string& key) { return key == platform::FileNameKey("a~3.wav"); });
  ASSERT_EQ(got.size(), 2u);
  // The results are in entry order, not in the order of the shares.
  EXPECT_EQ(got[0].File.Entry, 1);
  EXPECT_EQ(got[0].NewName, "a~2.wav");
  EXPECT_EQ(got[1].File.Entry, 5);
  // Under the platform's key the second is either free (bytes differ) or the next number.
  EXPECT_EQ(got[1].NewName, WindowsRules() ? "A~4.wav" : "A~2.wav");
  // Where letter case is ignored, entry 5 finds "A~2.wav" just given to entry 1 and "A~3.wav"
  // refused by the predicate, and ends at 4. The predicate knows nothing of the first of these, so
  // the call itself must remember the names it gives.
  ASSERT_TRUE(got[1].Keeper.has_value());
  // The reordering leaves each renaming with the keeper of its own share.
  EXPECT_EQ(got[1].Keeper->Entry, 8);
}

}  // namespace
}  // namespace sb0::unpack
