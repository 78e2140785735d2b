// The one bank walk: which entries it hands out, how it groups and numbers streamed parts, the
// names each entry answers to, and the banks it has no table for.
#include "unpack/bank_walk.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "platform/io_error.h"
#include "platform/path_rules.h"

namespace sb0::unpack {
namespace {

// The tool follows the Windows rules where '\' separates the parts of a bank path.
bool WindowsRules() { return platform::IsBankPathSeparator('\\'); }

// A path in the directory, joined with the separator the bank path rule splits at.
std::string Join(const testing::TempDir& dir, const std::string& name) {
  return dir.Path() + (WindowsRules() ? "\\" : "/") + name;
}

// What the walk says of one entry, beside its record.
struct Seen {
  // SeenOf and the rows of the tables below fill these fields by position, so a field added or
  // moved here shifts the meaning of every row.
  std::int32_t Index = 0;
  bank::EntryRole Role = bank::EntryRole::Skipped;
  bool Closes = false;
  bool Starts = false;
  std::int32_t Group = 0;
  std::int32_t Part = 0;
  std::string Output;
  std::string PartOutput;

  // Compares all fields, so a field added to Seen takes part in the checks without further work.
  bool operator==(const Seen&) const = default;
};

// GoogleTest finds this operator through the argument's namespace and prints mismatches with it;
// otherwise they would show as raw bytes. The role is cast because a scoped enum has no stream
// output of its own.
std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "{#" << s.Index << " role " << static_cast<int>(s.Role) << " closes " << s.Closes
            << " starts " << s.Starts << " group " << s.Group << " part " << s.Part << " '"
            << s.Output << "' '" << s.PartOutput << "'}";
}

// Takes copies of the strings, so what is kept does not depend on how long the entry behind the
// pointer from Next stays as it is.
Seen SeenOf(const WalkEntry& e) {
  return {e.Index,      e.Plan.Role,  e.Plan.ClosesGroup, e.Plan.StartsGroup, e.Plan.GroupNumber,
          e.PartNumber, e.OutputName, e.PartOutputName};
}

// Begins wherever the walk stands and runs it to the first null, so the walk is spent afterwards
// and only its end state is left to check.
std::vector<Seen> WalkAll(BankWalk& walk) {
  std::vector<Seen> seen;
  while (const WalkEntry* e = walk.Next()) seen.push_back(SeenOf(*e));
  return seen;
}

constexpr bank::EntryRole kSkipped = bank::EntryRole::Skipped;
constexpr bank::EntryRole kInBank = bank::EntryRole::InBankSound;
constexpr bank::EntryRole kPart = bank::EntryRole::StreamedPart;

// Bits, channels and rate. kStereo differs from kMono in its channels alone and kFast in its rate
// alone.
const testing::Format kMono{16, 1, 22050};
const testing::Format kStereo{16, 2, 22050};
const testing::Format kFast{16, 1, 44100};

struct GroupCase {
  const char* what;
  std::function<void(testing::BankBuilder&)> build;
  // Where the bank file is cut, from the start of its entry table; whole when empty.
  std::optional<std::size_t> cutInTable;
  // The entries in table order; their number is also what EntriesRead must give.
  std::vector<Seen> want;
  // True where the table ends before the number of records its EntryCount promises.
  bool cutShort;
};

TEST(BankWalkTest, GroupsAndNumbersPartsAndEndsWhereTheTableDoes) {
  // A row of want reads: index, role, closes a group, starts a group, group number, part number,
  // group file, part file.
  const std::vector<GroupCase> cases = {
      {"a part of another format starts a group, and the part number starts again at 1",
       [](testing::BankBuilder& b) {
         // No case writes m.str to the directory: the groups, numbers and names must come from the
         // bank alone.
         b.AddStreamPart("m.str", 0, 100, kMono);
         b.AddStreamPart("m.str", 100, 100, kMono);
         // Entry 2 closes group 1 and starts group 2 at once, so both flags are true. It stays
         // alone, because entry 3 has yet another format and opens group 3, where entry 4 becomes
         // part 2.
         b.AddStreamPart("m.str", 200, 100, kStereo);
         b.AddStreamPart("m.str", 300, 100, kFast);
         b.AddStreamPart("m.str", 400, 100, kFast);
       },
       std::nullopt,
       {{0, kPart, false, true, 1, 1, "lvl_1.wav", "lvl_1.1.wav"},
        {1, kPart, false, false, 1, 2, "lvl_1.wav", "lvl_1.2.wav"},
        {2, kPart, true, true, 2, 1, "lvl_2.wav", "lvl_2.1.wav"},
        {3, kPart, true, true, 3, 1, "lvl_3.wav", "lvl_3.1.wav"},
        {4, kPart, false, false, 3, 2, "lvl_3.wav", "lvl_3.2.wav"}},
       false},
      {"an in-bank sound between parts of one format closes the group",
       [](testing::BankBuilder& b) {
         b.AddStreamPart("m.str", 0, 100, kMono);
         b.AddStreamPart("m.str", 100, 100, kMono);
         // The sound has the parts' own format, so it is its role and not a change of format that
         // ends group 1. Since the group is already closed here, entry 3 starts group 2 with its
         // closing flag false.
         b.AddInBankSound("mid.wav", {1, 2, 3, 4}, kMono);
         b.AddStreamPart("m.str", 200, 100, kMono);
       },
       std::nullopt,
       {{0, kPart, false, true, 1, 1, "lvl_1.wav", "lvl_1.1.wav"},
        {1, kPart, false, false, 1, 2, "lvl_1.wav", "lvl_1.2.wav"},
        {2, kInBank, true, false, 0, 0, "mid.wav", ""},
        {3, kPart, false, true, 2, 1, "lvl_2.wav", "lvl_2.1.wav"}},
       false},
      {"a skipped entry closes the group and names nothing",
       [](testing::BankBuilder& b) {
         b.AddStreamPart("m.str", 0, 100, kMono);
         // The entry has a name in the table, yet both its output names must stay empty.
         b.AddOther(0, "other");
         b.AddStreamPart("m.str", 100, 100, kMono);
         b.AddStreamPart("m.str", 200, 100, kMono);
         // Closes group 2 although no part follows: the closing flag belongs to the entry that
         // ends a group, not to the next part.
         b.AddOther(7, "after");
       },
       std::nullopt,
       {{0, kPart, false, true, 1, 1, "lvl_1.wav", "lvl_1.1.wav"},
        {1, kSkipped, true, false, 0, 0, "", ""},
        {2, kPart, false, true, 2, 1, "lvl_2.wav", "lvl_2.1.wav"},
        {3, kPart, false, false, 2, 2, "lvl_2.wav", "lvl_2.2.wav"},
        {4, kSkipped, true, false, 0, 0, "", ""}},
       false},
      {"in-bank sounds and skipped entries count no group",
       [](testing::BankBuilder& b) {
         // No group is open at the first two entries, so neither closes one, and the part after
         // them still gets number 1.
         b.AddInBankSound("a.wav", {1, 2});
         b.AddOther(3);
         b.AddStreamPart("m.str", 0, 100, kMono);
       },
       std::nullopt,
       {{0, kInBank, false, false, 0, 0, "a.wav", ""},
        {1, kSkipped, false, false, 0, 0, "", ""},
        {2, kPart, false, true, 1, 1, "lvl_1.wav", "lvl_1.1.wav"}},
       false},
      {"a record the file holds only in part ends the table",
       [](testing::BankBuilder& b) {
         b.AddStreamPart("m.str", 0, 100, kMono);
         b.AddStreamPart("m.str", 100, 100, kMono);
         // The cut falls 131 bytes into this third record. The walk hands out the two whole
         // records before it, does not count the broken one and reports the table as cut short.
         b.AddStreamPart("m.str", 200, 100, kMono);
       },
       2 * testing::layout::kBankEntrySize + 131,
       {{0, kPart, false, true, 1, 1, "lvl_1.wav", "lvl_1.1.wav"},
        {1, kPart, false, false, 1, 2, "lvl_1.wav", "lvl_1.2.wav"}},
       true},
      {"an EntryCount above the records the file holds",
       [](testing::BankBuilder& b) {
         // The count set here must outlast the two additions below. Neither of them is given sound
         // data, as bytes after the second record could be taken for a third one.
         b.SetEntryCount(5);
         b.AddOther(0);
         b.AddOther(0);
       },
       std::nullopt,
       {{0, kSkipped, false, false, 0, 0, "", ""}, {1, kSkipped, false, false, 0, 0, "", ""}},
       true},
      {"an EntryCount below the records written: the rest is not table",
       [](testing::BankBuilder& b) {
         // The walk stops because the count is met, not because the file ends, so the table is not
         // cut short even though a whole record follows.
         b.SetEntryCount(1);
         b.AddOther(0);
         b.AddStreamPart("m.str", 0, 100, kMono);
       },
       std::nullopt,
       {{0, kSkipped, false, false, 0, 0, "", ""}},
       false},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::TempDir dir;
    testing::BankBuilder builder;
    c.build(builder);
    // The base name lvl is where the expected names come from: lvl_2.wav is group 2, and
    // lvl_2.1.wav is its part 1.
    const std::string path = Join(dir, "lvl.sb0");
    std::optional<std::size_t> cut;
    // Turns an offset within the table into one within the file. An empty cut stays empty and the
    // whole bank is written.
    if (c.cutInTable) cut = builder.EntryTableOffset() + *c.cutInTable;
    builder.WriteTo(path, cut);

    BankWalk walk(path);
    // Asked before the first Next, so whether there is a table must be known without an entry
    // having been handed out.
    EXPECT_TRUE(walk.HasTable());
    EXPECT_EQ(WalkAll(walk), c.want);
    EXPECT_EQ(walk.EntriesRead(), static_cast<std::int32_t>(c.want.size()));
    EXPECT_EQ(walk.CutShort(), c.cutShort);
    EXPECT_EQ(walk.Next(), nullptr);  // the end stays the end

    // Without the companion's names: the same plans and part numbers, and the names empty.
    BankWalk bare(path, WalkNames::None);
    std::vector<Seen> plansOnly = c.want;
    for (Seen& s : plansOnly) s.Output = s.PartOutput = "";
    EXPECT_EQ(WalkAll(bare), plansOnly);
    EXPECT_EQ(bare.CutShort(), c.cutShort);
  }
}

struct NoTableCase {
  const char* what;
  std::uint32_t version;
  std::optional<std::uint32_t> entryCount;
  // What VersionAccepted must say. HasTable is false in every case, so the two answers differ
  // where only the count is at fault.
  bool accepted;
};

TEST(BankWalkTest, HandsOutNothingWithoutAnAcceptedVersionAndAPositiveEntryCount) {
  // The counts are given as raw bits and must be taken as signed: 0xFFFFFFFF is -1 and 0x80000000
  // is the lowest 32-bit value. Taken as unsigned they would be huge counts, and the records
  // written below would be handed out.
  const std::vector<NoTableCase> cases = {
      {"a version that is not accepted", 0x00120007u, std::nullopt, false},
      {"EntryCount 0", testing::layout::kVersionA, 0u, true},
      {"EntryCount -1", testing::layout::kVersionA, 0xFFFFFFFFu, true},
      {"EntryCount -2^31", testing::layout::kVersionB, 0x80000000u, true},
  };
  for (const NoTableCase& c : cases) {
    SCOPED_TRACE(c.what);
    const testing::TempDir dir;
    testing::BankBuilder builder;
    builder.SetVersion(c.version);
    if (c.entryCount) builder.SetEntryCount(*c.entryCount);
    // Each bank holds two real records, so an empty walk can only come from the version or the
    // count and not from an empty file.
    builder.AddInBankSound("a.wav", {1, 2, 3, 4});
    builder.AddStreamPart("m.str", 0, 100);
    const std::string path = Join(dir, "bank.sb0");
    builder.WriteTo(path);

    BankWalk walk(path);
    EXPECT_EQ(walk.VersionAccepted(), c.accepted);
    EXPECT_FALSE(walk.HasTable());
    // The header stays readable even when its version is refused, so a caller can still tell which
    // version it met.
    EXPECT_EQ(walk.Header().Version, c.version);
    EXPECT_EQ(walk.Next(), nullptr);
    EXPECT_EQ(walk.Next(), nullptr);
    EXPECT_EQ(walk.EntriesRead(), 0);
    // A bank without a table is not a table cut short; callers can tell the two apart.
    EXPECT_FALSE(walk.CutShort());
    EXPECT_EQ(walk.DataAreaStart(), 0u);
  }

  // The other accepted version, with a table, for contrast.
  const testing::TempDir dir;
  testing::BankBuilder builder;
  builder.SetVersion(testing::layout::kVersionB).AddOther(0);
  const std::string path = Join(dir, "b.sb0");
  builder.WriteTo(path);
  BankWalk walk(path);
  EXPECT_TRUE(walk.HasTable());
  ASSERT_NE(walk.Next(), nullptr);
  EXPECT_EQ(walk.Next(), nullptr);
  EXPECT_EQ(walk.EntriesRead(), 1);
}

TEST(BankWalkTest, AMissingBankIsAFailureOfTheConstructor) {
  const testing::TempDir dir;
  // The block calls neither Start nor Next, so the exception has to come from building the walk.
  EXPECT_THROW({ BankWalk walk(Join(dir, "missing.sb0")); }, platform::IoError);
}

struct NameCase {
  std::string raw;
  std::string posix, windows;
  // Picks the expected name by the rules in force at run time. The reference is to a member, so it
  // lives only as long as the case.
  const std::string& Want() const { return WindowsRules() ? windows : posix; }
};

TEST(BankWalkTest, InBankSoundsAreWrittenUnderTheirMendedNames) {
  // Under the POSIX rules only '/' becomes '_'. The Windows rules also replace '\', ':', '<', '>',
  // '|', '?', '*', '"' and control bytes, one '_' for each byte: x<y>|z?*".wav gives
  // x_y__z___.wav. A device name such as nul gets a '_' in front instead. When adding rows, mind
  // that a \x escape swallows every hex digit after it.
  const std::vector<NameCase> cases = {
      {"plain.wav", "plain.wav", "plain.wav"},
      {"a/b.wav", "a_b.wav", "a_b.wav"},
      {"dir\\x.wav", "dir\\x.wav", "dir_x.wav"},
      {"C:x.wav", "C:x.wav", "C_x.wav"},
      {"x<y>|z?*\".wav", "x<y>|z?*\".wav", "x_y__z___.wav"},
      {"ctl\x01\x1f.wav", "ctl\x01\x1f.wav", "ctl__.wav"},
      {"nul.wav", "nul.wav", "_nul.wav"},
      // Trailing dots and blanks dropped, as the system stores the name; nothing left is no name.
      {"end. .", "end. .", "end"},
      {"a.b c. ", "a.b c. ", "a.b c"},
      {". . .", ". . .", ". . ."},
      {"\xe9t\xe9.wav", "\xe9t\xe9.wav", "\xe9t\xe9.wav"},
      // Names that name no file stay as they are, so creating them fails.
      {"..", "..", ".."},
      {".", ".", "."},
      // All 40 bytes of a name without a NUL.
      {std::string(36, 'n') + ".wav", std::string(36, 'n') + ".wav", std::string(36, 'n') + ".wav"},
  };
  const testing::TempDir dir;
  testing::BankBuilder builder;
  // One entry for each case, in the same order, so that the loop below can pair the nth entry with
  // the nth case.
  for (const NameCase& c : cases) builder.AddInBankSound(c.raw, {1, 2});
  const std::string path = Join(dir, "names.sb0");
  builder.WriteTo(path);

  BankWalk walk(path);
  for (const NameCase& c : cases) {
    SCOPED_TRACE("'" + c.raw + "'");
    const WalkEntry* e = walk.Next();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->Name, c.raw);
    EXPECT_EQ(e->OutputName, c.Want());
    // Part numbers start at 1, so 0 marks an entry that is no part; it has no part file and no
    // stream file either.
    EXPECT_EQ(e->PartNumber, 0);
    EXPECT_EQ(e->PartOutputName, "");
    EXPECT_EQ(e->StreamFile, "");
  }
  EXPECT_EQ(walk.Next(), nullptr);
}

TEST(BankWalkTest, PartsAreReadFromTheBanksDirectoryAndNamedAfterItsBaseName) {
  const testing::TempDir dir;
  testing::BankBuilder builder;
  builder.AddStreamPart("music.str", 0, 100);
  // Another stream file does not start a group while the format stays the same: this is part 2 of
  // group 1. The next entry goes back to music.str but is stereo, and so opens group 2.
  builder.AddStreamPart("sub/voice.str", 0, 100);
  builder.AddStreamPart("music.str", 100, 100, kStereo);
  builder.AddInBankSound("x.wav", {1, 2});
  // Only the last extension is dropped for the base name: my.level.sb0 gives my.level, with its
  // inner dot kept.
  const std::string path = Join(dir, "my.level.sb0");
  builder.WriteTo(path);

  BankWalk walk(path);
  EXPECT_EQ(walk.BankPath(), path);
  EXPECT_EQ(walk.BaseName(), "my.level");
  const std::string sep = WindowsRules() ? "\\" : "/";
  const std::vector<std::vector<std::string>> want = {
      {dir.Path() + sep + "music.str", "my.level_1.wav", "my.level_1.1.wav"},
      {dir.Path() + sep + "sub/voice.str", "my.level_1.wav", "my.level_1.2.wav"},
      {dir.Path() + sep + "music.str", "my.level_2.wav", "my.level_2.1.wav"},
      {"", "x.wav", ""},
  };
  for (const std::vector<std::string>& w : want) {
    const WalkEntry* e = walk.Next();
    ASSERT_NE(e, nullptr);
    // Comes after the null check because it reads the entry.
    SCOPED_TRACE(e->Index);
    // The '/' within sub/voice.str is kept under both rules: the stored name is a path to read
    // from and is not mended as an output name is.
    EXPECT_EQ(e->StreamFile, w[0]);
    EXPECT_EQ(e->OutputName, w[1]);
    EXPECT_EQ(e->PartOutputName, w[2]);
  }
}

TEST(BankWalkTest, TheCurrentEntrysDataIsReadWithoutLosingThePlaceInTheTable) {
  const testing::TempDir dir;
  testing::BankBuilder builder;
  builder.SetPrefixRecordCount(2);
  // 5000 bytes need at least ten reads of the 512-byte piece used below, while the second sound's
  // 7 bytes do not fill one.
  const testing::Bytes first = testing::PatternBytes(5000, 1);
  const testing::Bytes second = testing::PatternBytes(7, 2);
  builder.AddInBankSound("one.wav", first);
  builder.AddStreamPart("m.str", 0, 100);
  builder.AddInBankSound("two.wav", second);
  const std::string path = Join(dir, "data.sb0");
  builder.WriteTo(path);

  BankWalk walk(path);
  // The data area's start is checked before any entry is asked for, so the walk is started by
  // hand; the tests that go straight to Next do without this call.
  walk.Start();
  EXPECT_EQ(walk.DataAreaStart(), builder.ClaimedDataAreaStart());
  const auto readData = [&walk](const WalkEntry& e) {
    walk.Bank().BeginInBankData(walk.DataAreaStart(), e.Entry);
    testing::Bytes data, piece(512);
    // A count of 0 ends the loop. A read may fill less than the whole piece, so only the n bytes
    // it reports are appended.
    while (const std::size_t n = walk.Bank().ReadData(piece)) {
      data.insert(data.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(n));
    }
    // The read is ended before the walk goes on, and the next Next must then give the record after
    // this entry, not bytes of its sound.
    walk.Bank().EndInBankData();
    return data;
  };
  const WalkEntry* e = walk.Next();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(readData(*e), first);
  e = walk.Next();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Name, "m.str");
  e = walk.Next();
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Name, "two.wav");
  EXPECT_EQ(readData(*e), second);
  EXPECT_EQ(walk.Next(), nullptr);
  EXPECT_FALSE(walk.CutShort());
}

struct AnswerCase {
  // The entry's place in the table, which is also its place in the list of copies.
  std::int32_t index;
  std::string name;
  bool posix, windows;
};

TEST(BankWalkTest, AnEntryAnswersToItsOutputNamesAndAnInBankSoundToItsRawName) {
  const testing::TempDir dir;
  testing::BankBuilder builder;
  // The name holds '/' and '?' because the rules treat them differently: POSIX gives a_b?.wav and
  // Windows a_b_.wav.
  builder.AddInBankSound("a/b?.wav", {1, 2});  // 0
  builder.AddStreamPart("music.str", 0, 100);  // 1: lvl_1.wav, part 1
  builder.AddStreamPart("music.str", 100, 100);
  builder.AddOther(0, "other");  // 3
  const std::string path = Join(dir, "lvl.sb0");
  builder.WriteTo(path);

  // Holds copies, as the entries are questioned only after the walk has ended.
  std::vector<WalkEntry> entries;
  BankWalk walk(path);
  while (const WalkEntry* e = walk.Next()) entries.push_back(*e);
  ASSERT_EQ(entries.size(), 4u);

  // Under the Windows rules entry 0 answers to three names: a_b_.wav, a_b?.wav and the raw one;
  // under POSIX a_b_.wav is not among them. The whole name must match, in the same case, so b?.wav
  // and A_B?.WAV fail. The empty name is tried because an in-bank sound has an empty part file
  // name and a skipped entry has no output name at all: an empty field must not count as a match.
  const std::vector<AnswerCase> cases = {
      // In-bank: the name sb0decode writes, the mended one, and the raw one.
      {0, "a_b?.wav", true, true},
      {0, "a_b_.wav", false, true},
      {0, "a/b?.wav", true, true},
      {0, "b?.wav", false, false},
      {0, "A_B?.WAV", false, false},
      {0, "", false, false},
      // A part: its group file and its own part file, not another part's, not its stream file.
      {1, "lvl_1.wav", true, true},
      {1, "lvl_1.1.wav", true, true},
      {1, "lvl_1.2.wav", false, false},
      {1, "music.str", false, false},
      {1, "lvl_2.wav", false, false},
      {2, "lvl_1.2.wav", true, true},
      {2, "lvl_1.wav", true, true},
      {2, "lvl_1.1.wav", false, false},
      // A skipped entry answers to nothing, its own name included.
      {3, "other", false, false},
      {3, "", false, false},
  };
  for (const AnswerCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.index) + " '" + c.name + "'");
    EXPECT_EQ(entries.at(static_cast<std::size_t>(c.index)).AnswersTo(c.name),
              WindowsRules() ? c.windows : c.posix);
  }
}

}  // namespace
}  // namespace sb0::unpack
