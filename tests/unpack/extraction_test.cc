// A bank's extraction plan: the files it becomes, what it refuses, the files it reads, and what
// it says of a bank it cannot extract.
#include "unpack/extraction.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/stream_parts.h"
#include "platform/file_status.h"
#include "platform/path_rules.h"

namespace sb0::unpack {
namespace {

// A path the bank reader splits as the system does: the directory's own separator before the
// name (the bank's stream files are found beside it).
std::string In(const testing::TempDir& dir, const std::string& name) {
  return dir.Path() + platform::OutDirSeparator() + name;
}

const std::string kSep(1, platform::OutDirSeparator());

// Inputs are compared by file identity, so the spelling of a path does not matter. The file must
// exist by now, as neither value() has a fallback.
platform::FileIdentity IdentityOf(const std::string& path) {
  return platform::QueryFileStatus(path).value().Identity.value();
}

// Keeps the plan's order, so a comparison fails on a reordered plan as well as on a wrong name.
std::vector<std::string> Names(const BankPlan& plan) {
  std::vector<std::string> names;
  for (const PlannedFile& file : plan.Files) names.push_back(file.File.Name);
  return names;
}

// Plans one bank twice, with outside streams refused and then allowed. The same files are planned
// both times; what changes is the refusal on the first group and whether the outside stream file
// counts as an input.
TEST(PlanBank, RefusesStreamsOutsideTheBanksDirectoryAndCountsOnlyTheFilesItReads) {
  testing::TempDir dir;
  testing::MakeDirectory(dir / "banks");
  testing::WriteFileText(dir / "up.str", "a stream file outside");
  testing::WriteFileText(dir / "banks/m.str", "a stream file beside");
  testing::BankBuilder bank;
  bank.AddInBankSound("door.wav", testing::PatternBytes(10, 1));
  bank.AddStreamPart("../up.str", 0, 100);
  bank.AddStreamPart("m.str", 0, 100);  // joins the group: the refusal stays the group's
  // The same stream file as the part before, but the format given here starts a second group,
  // lvl_2.wav.
  bank.AddStreamPart("m.str", 0, 100, {16, 2, 22050});
  bank.SetEntryCount(6);  // two records the file does not hold
  const std::string path = In(dir, "banks") + kSep + "lvl.sb0";
  bank.WriteTo(path);

  for (const bool allow : {false, true}) {
    SCOPED_TRACE(allow ? "outside streams allowed" : "outside streams refused");
    ExtractionSettings settings;
    settings.OutDir = "out";
    // The pattern matches both groups in spite of its capitals and leaves out door.wav, so entry 0
    // has no file in the plan.
    settings.Select = {"LVL_*"};
    settings.AllowOutsideStreams = allow;
    const BankPlan plan = PlanBank(path, settings);
    ASSERT_TRUE(plan.Usable);
    // Without Flat, a bank gets a directory named after its file less the extension. The closing
    // separator lets a file name be appended as it is.
    EXPECT_EQ(plan.Normalised, "out" + kSep + "lvl" + kSep);
    EXPECT_EQ(Names(plan), (std::vector<std::string>{"lvl_1.wav", "lvl_2.wav"}));
    EXPECT_EQ(plan.Files[0].File.Pieces.size(), 2u);
    // A refused group stays in the plan with both its pieces. The refusal names entry 1, counted
    // from door.wav as 0, because that entry holds the outside name.
    EXPECT_EQ(plan.Files[0].Refusal.has_value(), !allow);
    if (!allow) {
      EXPECT_EQ(plan.Files[0].Refusal->Index, 1);
      EXPECT_EQ(plan.Files[0].Refusal->StreamName, "../up.str");
    }
    EXPECT_FALSE(plan.Files[1].Refusal.has_value());
    // The bank comes first, then the stream files in entry order. m.str is listed once though both
    // groups use it, and up.str goes between the two only when it may be read.
    std::vector<platform::FileIdentity> want{IdentityOf(path),
                                             IdentityOf(In(dir, "banks") + kSep + "m.str")};
    if (allow) want.insert(want.begin() + 1, IdentityOf(In(dir, "up.str")));
    EXPECT_EQ(plan.Inputs, want);
    // The header claims six entries and four records are there: the plan reports both numbers and
    // stays usable for the four.
    EXPECT_TRUE(plan.CutShort);
    EXPECT_EQ(plan.EntryCount, 6);
    EXPECT_EQ(plan.EntriesRead, 4);
    EXPECT_EQ(plan.DataAreaStart, bank.ClaimedDataAreaStart());  // as the header counts it
  }
}

// What planning read of each part stays with it: its header always, and its stream file, open,
// while the run's budget lasts; the budget comes back once the plan lets the files go.
TEST(PlanBank, KeepsWhatItReadOfEachPartAndItsStreamFilesWhileTheBudgetLasts) {
  testing::TempDir dir;
  testing::StreamFileBuilder a, b;
  const testing::StreamPartSpec first = testing::PatternPart(0, 4, 50, 1);
  const testing::StreamPartSpec second = testing::PatternPart(1, 0, 60, 2);
  const std::uint32_t atFirst = a.Append(first), atSecond = a.Append(second);
  const std::uint32_t atB = b.Append(testing::PatternPart(0, 0, 30, 3));
  a.WriteTo(dir / "a.str");
  b.WriteTo(dir / "b.str");
  testing::BankBuilder bank;
  bank.AddStreamPart("a.str", atFirst, testing::StreamPartSize(first));
  bank.AddStreamPart("a.str", atSecond, testing::StreamPartSize(second), {16, 2, 22050});
  bank.AddStreamPart("b.str", atB, testing::StreamPartSize(testing::PatternPart(0, 0, 30, 3)));
  bank.AddStreamPart("gone.str", 0, 100);  // nothing is read of it
  const std::string path = In(dir, "k.sb0");
  bank.WriteTo(path);
  const auto budget = std::make_shared<OpenFileBudget>(1);
  ExtractionSettings settings;
  settings.OutDir = "out";
  settings.PartFiles = true;
  BankPlan plan = PlanBank(path, settings, {nullptr, budget});
  ASSERT_EQ(plan.Files.size(), 4u);
  const auto known = [&plan](std::size_t f) -> const KnownPart& {
    return plan.Files[f].File.Pieces.front().Known;
  };
  EXPECT_TRUE(known(0).Read && known(1).Read && known(2).Read);
  EXPECT_FALSE(known(3).Read);
  EXPECT_EQ(known(1).Header.Stereo, 1);
  EXPECT_EQ(known(0).Header.LeadInSamples, 4);
  EXPECT_EQ(known(2).StreamSize, b.Build().size());
  // The one file the budget allows is a.str, shared by its two parts; b.str is opened again.
  EXPECT_TRUE(known(0).Stream && known(0).Stream == known(1).Stream);
  EXPECT_FALSE(known(2).Stream);
  EXPECT_FALSE(budget->Take());
  ReleaseStreamFiles(plan);
  EXPECT_TRUE(budget->Take());
}

TEST(PlanBank, SaysWhyABankIsNotExtracted) {
  testing::TempDir dir;
  testing::BankBuilder refused;
  // The sound itself is in order, so the empty file list below can only come from the version.
  refused.SetVersion(0x00120007u).AddInBankSound("a.wav", testing::PatternBytes(4, 1));
  refused.WriteTo(In(dir, "v.sb0"));
  const BankPlan version = PlanBank(In(dir, "v.sb0"), {});
  EXPECT_FALSE(version.Usable);
  EXPECT_EQ(version.RefusedVersion, 0x00120007u);
  EXPECT_TRUE(version.Files.empty());

  const BankPlan missing = PlanBank(In(dir, "none.sb0"), {});
  EXPECT_FALSE(missing.Usable);
  // An ASSERT, because the next line dereferences the optional.
  ASSERT_TRUE(missing.ReadFailure.has_value());
  EXPECT_FALSE(missing.ReadFailure->empty());
  // A bank that cannot be opened is not counted as an input either.
  EXPECT_TRUE(missing.Inputs.empty());
}

// The plan carries the inspection's warnings the extraction prints as they are, for the files it
// writes; what it words itself or does not write is left out, and a dry run keeps the errors.
TEST(PlanBank, KeepsTheInspectionsWarningsForWhatItWrites) {
  struct Case {
    const char* what;
    std::vector<std::string> select;
    bool noClobber, dryRun;
    std::vector<FindingCode> want;
    bool parts = false;
  };
  const Case cases[] = {
      {"every file, the existing ones replaced without a word",
       {},
       false,
       false,
       {FindingCode::NotWholeFrames, FindingCode::BothNamed}},
      {"--no-clobber words the existing file itself",
       {},
       true,
       false,
       {FindingCode::NotWholeFrames, FindingCode::BothNamed}},
      {"an entry left out by --select", {"dup.wav"}, false, false, {FindingCode::BothNamed}},
      {"a dry run keeps the errors and says which files it would replace",
       {},
       false,
       true,
       {FindingCode::NotWholeFrames, FindingCode::BothNamed, FindingCode::NoStreamFile,
        FindingCode::OutputExists, FindingCode::OutputExists}},
      {"a dry run under --no-clobber replaces nothing, so it says nothing of the files there",
       {},
       true,
       true,
       {FindingCode::NotWholeFrames, FindingCode::BothNamed, FindingCode::NoStreamFile}},
      {"--parts writes no group file over the one there",
       {},
       false,
       true,
       {FindingCode::NotWholeFrames, FindingCode::BothNamed, FindingCode::NoStreamFile,
        FindingCode::OutputExists},
       true},
  };
  testing::TempDir dir;
  testing::BankBuilder bank;
  bank.AddInBankSound("odd.wav", testing::PatternBytes(41, 1));  // not whole 16-bit frames
  bank.AddInBankSound("dup.wav", testing::PatternBytes(10, 2));
  bank.AddInBankSound("dup.wav", testing::PatternBytes(12, 3));
  bank.AddStreamPart("gone.str", 0, 100);  // no such stream file: an error
  const std::string path = In(dir, "b.sb0");
  bank.WriteTo(path);
  testing::MakeDirectory(dir / "out");
  testing::WriteFileText(dir / "out/odd.wav", "there");
  testing::WriteFileText(dir / "out/b_1.wav", "a group file there");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExtractionSettings settings;
    settings.OutDir = In(dir, "out");
    settings.Flat = true;
    settings.Select = c.select;
    settings.NoClobber = c.noClobber;
    settings.DryRun = c.dryRun;
    settings.PartFiles = c.parts;
    const BankPlan plan = PlanBank(path, settings);
    ASSERT_TRUE(plan.Usable);
    std::vector<FindingCode> got;
    for (const Finding& f : plan.Findings) got.push_back(f.Code);
    std::sort(got.begin(), got.end());
    std::vector<FindingCode> want = c.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(got, want);
  }
}

// The names follow the output format's extension rule before they are shared out: under FLAC a
// ".wav" ending in any case becomes ".flac", other names get it added, and two names that meet
// only in the new format ("door.WAV" and "door") still each keep a file.
TEST(PlanBank, NamesTakeTheExtensionOfTheOutputFormat) {
  testing::TempDir dir;
  testing::WriteFileText(dir / "m.str", std::string(200, '\0'));
  testing::BankBuilder bank;
  bank.AddInBankSound("door.WAV", testing::PatternBytes(4, 1));
  bank.AddInBankSound("door", testing::PatternBytes(4, 2));
  bank.AddInBankSound("x.flac", testing::PatternBytes(4, 3));
  bank.AddStreamPart("m.str", 0, 60);
  bank.AddStreamPart("m.str", 60, 60);
  const std::string path = In(dir, "lvl.sb0");
  bank.WriteTo(path);
  struct Case {
    OutputFormat format;
    bool parts;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {OutputFormat::Wav, false, {"door.WAV", "door", "x.flac", "lvl_1.wav"}},
      {OutputFormat::Wav, true, {"door.WAV", "door", "x.flac", "lvl_1.1.wav", "lvl_1.2.wav"}},
      {OutputFormat::Flac, false, {"door~2.flac", "door.flac", "x.flac.flac", "lvl_1.flac"}},
      {OutputFormat::Flac,
       true,
       {"door~2.flac", "door.flac", "x.flac.flac", "lvl_1.1.flac", "lvl_1.2.flac"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(DescriptorOf(c.format).Name) + (c.parts ? " --parts" : ""));
    ExtractionSettings settings;
    settings.OutDir = "out";
    settings.Format = c.format;
    settings.PartFiles = c.parts;
    const BankPlan plan = PlanBank(path, settings);
    EXPECT_EQ(Names(plan), c.want);
    // The table front ends look names up in holds the same names.
    for (std::size_t f = 0; f < plan.Files.size(); ++f) {
      EXPECT_EQ(plan.Names.FileOf(plan.Files[f].File.Pieces.front().Index)->Name, c.want[f]);
    }
  }
}

TEST(NameAcrossBanks, ABankTakesTheNamesTheBanksBeforeItLeaveInItsDirectory) {
  testing::TempDir dir;
  testing::MakeDirectory(dir / "a");
  testing::BankBuilder one;
  one.AddInBankSound("door.wav", testing::PatternBytes(4, 1));
  one.AddInBankSound("bell.wav", testing::PatternBytes(4, 2));
  one.WriteTo(In(dir, "a") + kSep + "same.sb0");
  testing::BankBuilder two;
  two.AddInBankSound("bell.wav", testing::PatternBytes(4, 3));
  two.AddInBankSound("bell.wav", testing::PatternBytes(4, 5));
  two.WriteTo(In(dir, "same.sb0"));
  testing::BankBuilder three;
  three.AddInBankSound("wind.wav", testing::PatternBytes(4, 4));
  three.AddInBankSound("bell~2.wav", testing::PatternBytes(4, 6));
  three.WriteTo(In(dir, "other.sb0"));
  for (const bool flat : {false, true}) {
    SCOPED_TRACE(flat ? "flat" : "a directory per bank");
    ExtractionSettings settings;
    settings.OutDir = "out";
    settings.Flat = flat;
    std::vector<BankPlan> plans = {PlanBank(In(dir, "a") + kSep + "same.sb0", settings),
                                   PlanBank(In(dir, "other.sb0"), settings),
                                   PlanBank(In(dir, "same.sb0"), settings)};
    // Within the last bank the first bell moves for the second.
    EXPECT_EQ(Names(plans[2]), (std::vector<std::string>{"bell~2.wav", "bell.wav"}));
    NameAcrossBanks(plans, settings);
    EXPECT_EQ(Names(plans[0]), (std::vector<std::string>{"door.wav", "bell.wav"}));
    EXPECT_EQ(Names(plans[1]), (std::vector<std::string>{"wind.wav", "bell~2.wav"}));
    // The first bank took "bell.wav"; under --flat the second "bell~2.wav" too.
    const std::vector<std::string> last =
        flat ? std::vector<std::string>{"bell~3.wav", "bell~4.wav"}
             : std::vector<std::string>{"bell~2.wav", "bell~3.wav"};
    EXPECT_EQ(Names(plans[2]), last);
    EXPECT_EQ(plans[2].Names.Entries(last[1]), std::vector<std::int32_t>{1});
    std::vector<std::string> texts;
    for (const Finding& f : plans[2].Findings) {
      EXPECT_EQ(f.Code, FindingCode::NameTaken);
      EXPECT_EQ(f.File, plans[2].Normalised + "bell.wav");
      texts.push_back(f.Text);
    }
    EXPECT_EQ(texts, (std::vector<std::string>{
                         "entry 0 would be written as \"bell.wav\", which an earlier bank of the "
                         "run writes: entry 0's sound is written as \"" +
                             last[0] + "\" instead",
                         "entry 1 would be written as \"bell.wav\", which an earlier bank of the "
                         "run writes: entry 1's sound is written as \"" +
                             last[1] + "\" instead"}));
    EXPECT_TRUE(plans[0].Findings.empty());
    EXPECT_TRUE(plans[1].Findings.empty());
  }

  // A file refused for its stream file outside the bank's directory writes nothing: under
  // --flat a later bank's file of its name keeps the name.
  testing::WriteFileText(dir / "up.str", "a stream file outside");
  testing::BankBuilder refused;
  refused.AddStreamPart("../up.str", 0, 100);
  refused.WriteTo(In(dir, "a") + kSep + "far.sb0");
  testing::BankBuilder after;
  after.AddInBankSound("far_1.wav", testing::PatternBytes(4, 7));
  after.WriteTo(In(dir, "later.sb0"));
  ExtractionSettings settings;
  settings.OutDir = "out";
  settings.Flat = true;
  std::vector<BankPlan> plans = {PlanBank(In(dir, "a") + kSep + "far.sb0", settings),
                                 PlanBank(In(dir, "later.sb0"), settings)};
  ASSERT_EQ(Names(plans[0]), std::vector<std::string>{"far_1.wav"});
  ASSERT_TRUE(plans[0].Files[0].Refusal.has_value());
  NameAcrossBanks(plans, settings);
  EXPECT_EQ(Names(plans[1]), std::vector<std::string>{"far_1.wav"});
  EXPECT_TRUE(plans[1].Findings.empty());
}

}  // namespace
}  // namespace sb0::unpack
