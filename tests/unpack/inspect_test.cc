// The inspection of a bank: which findings it makes, for which entries, and when each arrives.
#include "unpack/inspect.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/stream_parts.h"
#include "platform/path_rules.h"

namespace sb0::unpack {
namespace {

using testing::BankBuilder;
using testing::Bytes;
using testing::EntrySpec;
using testing::PatternBytes;
using testing::StreamFileBuilder;
using testing::StreamPartSpec;
using testing::TempDir;

using Code = FindingCode;
// A finding as the rows give it: its code and the entry it concerns.
using Found = std::pair<Code, std::optional<std::int32_t>>;

// Marks a finding about the bank as a whole. An empty optional orders before every entry number,
// so in a sorted list such a finding comes first among those of its code.
constexpr std::optional<std::int32_t> kNoEntry = std::nullopt;

// A path in the directory, joined by the system's own separator, which the bank path splits at too.
std::string In(const TempDir& dir, const std::string& name) {
  // The file need not exist: the rows also use this for paths that are to be missing, such as
  // "out".
  return dir.Path() + platform::OutDirSeparator() + name;
}
std::string In(const TempDir& dir, const std::string& subdir, const std::string& name) {
  return In(dir, subdir) + platform::OutDirSeparator() + name;
}

}  // namespace

// A code as GoogleTest shows it in a failure; the findings' words follow it there.
void PrintTo(FindingCode code, std::ostream* out) { *out << "code " << static_cast<int>(code); }

namespace {

// Reduces findings to sorted pairs of code and entry, so a comparison ignores the order they came
// in but still counts repeats: a code given twice for one entry must be expected twice. Severity,
// file and text are left out.
std::vector<Found> CodesOf(const std::vector<Finding>& findings) {
  std::vector<Found> out;
  for (const Finding& f : findings) out.emplace_back(f.Code, f.Entry);
  std::sort(out.begin(), out.end());
  return out;
}

// The findings' own words, for a failure's message.
std::string TextsOf(const std::vector<Finding>& findings) {
  std::string out;
  for (const Finding& f : findings) out += f.File + ": " + f.Text + "\n";
  return out;
}

// Twelve bytes make six whole 16-bit mono frames, so this data adds no NotWholeFrames finding to a
// row that tests something else.
const Bytes kSound = PatternBytes(12, 71);

// Gives a new copy at each call, so a test can spoil one field of a part without touching the
// others.
StreamPartSpec Part() { return testing::SoundPart(); }

struct Row {
  const char* what;
  // Writes the bank (dir/bank.sb0) and what stands around it; gives OUTDIR, or nothing for none.
  std::function<std::optional<std::string>(const TempDir&)> make;
  // May be written in any order, since the test sorts a copy; an empty list means that the bank
  // must give no finding.
  std::vector<Found> want;
};

// Each row builds its own directory, runs CheckBank on bank.sb0 in it and compares the full list,
// so an extra finding fails the row just as a missing one does.
TEST(InspectTest, EachBankGivesExactlyItsCodesAndEntries) {
  const Row rows[] = {
      {"sounds and a group of parts with nothing wrong",
       [](const TempDir& dir) -> std::optional<std::string> {
         StreamFileBuilder stream;
         stream.Append(Part());
         // Append gives the offset at which the part starts in the stream file, and the bank entry
         // below must carry that same offset to find it.
         const std::uint32_t second = stream.Append(Part());
         stream.WriteTo(In(dir, "s.str"));
         BankBuilder b;
         b.AddInBankSound("a.wav", kSound);
         b.AddStreamPart("s.str", 0, testing::StreamPartSize(Part()));
         b.AddStreamPart("s.str", second, testing::StreamPartSize(Part()));
         b.AddInBankSound("b.wav", kSound);
         b.WriteTo(In(dir, "bank.sb0"));
         // Nothing creates "out", and the row expects no finding, so an output directory that does
         // not exist yet is no finding in itself.
         return In(dir, "out");
       },
       {}},
      {"a bank that is not there",
       [](const TempDir& dir) -> std::optional<std::string> { return In(dir, "out"); },
       {{Code::BankUnreadable, kNoEntry}}},
      {"a version not accepted: its entries are not read",
       [](const TempDir& dir) -> std::optional<std::string> {
         BankBuilder b;
         b.SetVersion(0xDEADBEEFu);
         // Two entries share a name, the case that gives BothNamed in the next row; here the
         // version finding must stand alone.
         b.AddInBankSound("a.wav", kSound);
         b.AddInBankSound("a.wav", kSound);
         b.WriteTo(In(dir, "bank.sb0"));
         return std::nullopt;
       },
       {{Code::VersionNotAccepted, kNoEntry}}},
      {"a table cut short after the entries it holds",
       [](const TempDir& dir) -> std::optional<std::string> {
         BankBuilder b;
         // The header claims three entries while two are added, so the table ends before the
         // third. The two present are still inspected: entry 0 gives up its name to entry 1, and
         // the cut itself belongs to no entry.
         b.SetEntryCount(3).PointDataAtWrittenArea();
         b.AddInBankSound("a.wav", kSound);
         b.AddInBankSound("a.wav", kSound);
         b.WriteTo(In(dir, "bank.sb0"));
         return In(dir, "out");
       },
       {{Code::BothNamed, 0}, {Code::TableCutShort, kNoEntry}}},
      {"a name given three times and a name of no file",
       [](const TempDir& dir) -> std::optional<std::string> {
         BankBuilder b;
         // "a.wav" stands at entries 0, 2 and 4. Entry 4 keeps the name, so 0 and 2 are reported;
         // the empty name at 3 is a finding of its own and not a duplicate.
         b.AddInBankSound("a.wav", kSound);
         b.AddInBankSound("b.wav", kSound);
         b.AddInBankSound("a.wav", kSound);
         b.AddInBankSound("", kSound);
         b.AddInBankSound("a.wav", kSound);
         b.WriteTo(In(dir, "bank.sb0"));
         return In(dir, "out");
       },
       // Each entry that moves to a name of its own is named: all but the last of the name.
       {{Code::NameNamesNoFile, 3}, {Code::BothNamed, 0}, {Code::BothNamed, 2}}},
      {"in-bank data past the bank's end, in part frames, in a format readers reject",
       [](const TempDir& dir) -> std::optional<std::string> {
         BankBuilder b;
         b.AddInBankSound("whole.wav", kSound);
         b.AddInBankSound("odd.wav", PatternBytes(3, 1));
         b.AddInBankSound("nochannels.wav", kSound, {16, 0, 22050});
         // Two findings are expected for this one entry, as both the 12 bits and the rate of 0 are
         // rejected. The entry before it has one bad value, its 0 channels, and gets one.
         b.AddInBankSound("twice.wav", kSound, {12, 1, 0});
         // Set after the sounds are added, so their data is laid out by the true sizes: 12 + 3 +
         // 12 + 12 = 39 bytes from the first sound's start to the bank's end. Only the size that
         // entry 0 claims changes.
         b.Entry(0).DataSize = 5000;
         b.WriteTo(In(dir, "bank.sb0"));
         return In(dir, "out");
       },
       // The first sound's 5000 bytes reach past the others' data and the end of the bank: the
       // 39 bytes there are no whole number of frames either.
       {{Code::DataPastEnd, 0},
        {Code::NotWholeFrames, 0},
        {Code::FormatRejected, 2},
        {Code::FormatRejected, 3},
        {Code::FormatRejected, 3},
        {Code::NotWholeFrames, 1}}},
      {"parts: a missing stream file once for its entries, a step index above 88, no samples, "
       "a lead-in cut",
       [](const TempDir& dir) -> std::optional<std::string> {
         StreamPartSpec high = Part();
         high.StepIndex0 = 100;
         StreamPartSpec plain = Part();
         // The count and the bytes are cleared together; a count left above zero would ask for
         // lead-in bytes that are not there.
         plain.LeadInSamples = 0;
         plain.LeadIn.clear();
         StreamPartSpec cut;
         cut.LeadInSamples = 10;  // 20 bytes asked for, 4 there
         cut.LeadIn = PatternBytes(4, 3);
         StreamFileBuilder stream;
         const std::uint32_t highAt = stream.Append(high);
         const std::uint32_t plainAt = stream.Append(plain);
         const std::uint32_t cutAt = stream.Append(cut);
         stream.WriteTo(In(dir, "s.str"));
         BankBuilder b;
         // Both entries name the same missing file, and only the first, entry 0, is to report it.
         b.AddStreamPart("none.str", 0, 100);
         b.AddStreamPart("none.str", 0, 100);
         b.AddStreamPart("s.str", highAt, testing::StreamPartSize(high));
         // The size is 4 bytes instead of the part's full size. With no lead-in either, nothing is
         // left to give a sample, hence NoSamples for entry 3.
         b.AddStreamPart("s.str", plainAt, 4);
         b.AddStreamPart("s.str", cutAt, testing::StreamPartSize(cut));
         b.WriteTo(In(dir, "bank.sb0"));
         return In(dir, "out");
       },
       {{Code::NoSamples, 3},
        {Code::LeadInCut, 4},
        {Code::StepIndexAbove88, 2},
        {Code::NoStreamFile, 0}}},
      {"a stream name that leads outside the bank's directory",
       [](const TempDir& dir) -> std::optional<std::string> {
         BankBuilder b;
         // Two findings are expected: leaving the directory does not stop the lookup, which then
         // finds no file. The path points beside the temporary directory, so the name is an
         // unusual one that should not exist there.
         b.AddStreamPart("../sb0-inspect-none.str", 0, 100);
         b.WriteTo(In(dir, "bank.sb0"));
         return In(dir, "out");
       },
       {{Code::StreamNameLeavesDirectory, 0}, {Code::NoStreamFile, 0}}},
      {"outputs on the bank, on a stream file read before, on a directory, on existing files",
       [](const TempDir& dir) -> std::optional<std::string> {
         StreamFileBuilder stream;
         stream.Append(Part());
         stream.WriteTo(In(dir, "s.str"));
         testing::WriteFileText(In(dir, "old.wav"), "old");
         testing::WriteFileText(In(dir, "again.wav"), "old");
         testing::MakeDirectory(In(dir, "sub"));
         BankBuilder b;
         // The part comes first so that s.str has already been read as a stream file when entry 2
         // wants to write to that name.
         b.AddStreamPart("s.str", 0, testing::StreamPartSize(Part()));
         b.AddInBankSound("bank.sb0", kSound);
         b.AddInBankSound("s.str", kSound);
         b.AddInBankSound("old.wav", kSound);
         b.AddInBankSound("sub", kSound);
         b.AddInBankSound("again.wav", kSound);
         b.AddInBankSound("again.wav", kSound);
         b.WriteTo(In(dir, "bank.sb0"));
         // OUTDIR is the bank's own directory, which is what makes the output names meet the files
         // made above. The bank and s.str exist too, but their entries get the more specific code
         // and no OutputExists.
         return dir.Path();
       },
       // An existing output is reported for the last entry written there.
       {{Code::WritesBank, 1},
        {Code::ReplacesStreamFile, 2},
        {Code::BothNamed, 5},
        {Code::OutputIsDirectory, 4},
        {Code::OutputExists, 3},
        {Code::OutputExists, 6}}},
#ifndef _WIN32
      {"two outputs that are one existing file by hard links: found for the later entry",
       [](const TempDir& dir) -> std::optional<std::string> {
         testing::WriteFileText(In(dir, "b.wav"), "old");
         if (::link(In(dir, "b.wav").c_str(), In(dir, "c.wav").c_str()) != 0) {
           // The lambda returns a value, so GoogleTest's ASSERT macros, which return void, cannot
           // be used here. The exception ends the test as a failure instead of letting it go on
           // without the link.
           throw std::runtime_error("cannot make a hard link");
         }
         BankBuilder b;
         // No a.wav exists, so entry 0 gives nothing. b.wav and c.wav each exist and are reported
         // as such; that they are one file shows only once the second is reached, so entry 2
         // carries that finding as well.
         b.AddInBankSound("a.wav", kSound);
         b.AddInBankSound("b.wav", kSound);
         b.AddInBankSound("c.wav", kSound);
         b.WriteTo(In(dir, "bank.sb0"));
         return dir.Path();
       },
       {{Code::OutputExists, 1}, {Code::OutputExists, 2}, {Code::OneFileTwoNames, 2}}},
#endif
      {"an output directory that is a file: nothing is written, nothing exists",
       [](const TempDir& dir) -> std::optional<std::string> {
         testing::WriteFileText(In(dir, "file"), "x");
         BankBuilder b;
         b.AddInBankSound("a.wav", kSound);
         b.WriteTo(In(dir, "bank.sb0"));
         return In(dir, "file");
       },
       {{Code::OutputDirNotADirectory, kNoEntry}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    TempDir dir;
    const std::optional<std::string> outDir = row.make(dir);
    const InspectionReport report = CheckBank(In(dir, "bank.sb0"), outDir);
    // The rows are const, so a copy is sorted, by the same order that CodesOf uses.
    std::vector<Found> want = row.want;
    std::sort(want.begin(), want.end());
    EXPECT_EQ(CodesOf(report.Findings), want) << TextsOf(report.Findings);
  }
}

// Drives the Inspector step by step, with Begin, Start, Inspect for each entry of the walk and
// then Finish, and checks what each call returns by itself. A finding that comes a step early or
// late therefore fails, even if the full set is right.
TEST(InspectTest, AnEntrysFindingsArriveWithItAndAGroupsWhenItCloses) {
  TempDir dir;
  // Mono parts in groups whose format says two channels: their samples are no whole number of
  // frames, which only a group's end tells. The first group holds 3 lead-in samples and 80
  // decoded, then 80 more; the second 83: odd counts both.
  StreamPartSpec high = Part();
  high.StepIndex0 = 90;
  StreamPartSpec plain = Part();
  plain.LeadInSamples = 0;
  plain.LeadIn.clear();
  StreamFileBuilder stream;
  // The parts lie in the file in the opposite order to entries 2 and 3, so each entry must be read
  // at its own offset.
  const std::uint32_t plainAt = stream.Append(plain);
  const std::uint32_t highAt = stream.Append(high);
  stream.WriteTo(In(dir, "s.str"));
  const testing::Format stereo{16, 2, 22050};
  BankBuilder b;
  b.AddInBankSound("a.wav", kSound);
  b.AddInBankSound("odd.wav", PatternBytes(3, 1));
  // Entries 2 and 3 form the first group: 83 + 80 = 163 samples, which two channels cannot share
  // evenly. The in-bank sound at entry 4 closes it. Entry 5 starts a second group that no later
  // entry closes.
  b.AddStreamPart("s.str", highAt, testing::StreamPartSize(high), stereo);
  b.AddStreamPart("s.str", plainAt, testing::StreamPartSize(plain), stereo);
  b.AddInBankSound("b.wav", kSound);
  b.AddStreamPart("s.str", highAt, testing::StreamPartSize(high), stereo);
  b.WriteTo(In(dir, "bank.sb0"));

  Inspector inspector(In(dir, "bank.sb0"), In(dir, "out"));
  EXPECT_EQ(CodesOf(inspector.Begin()), std::vector<Found>{});
  BankWalk walk(In(dir, "bank.sb0"));
  EXPECT_EQ(CodesOf(inspector.Start(walk)), std::vector<Found>{});
  // The loop below needs a walk under way, so the test stops here if there is none.
  ASSERT_TRUE(inspector.Walking());

  // A group's finding names its first entry, and comes with the entry that closes the group.
  const std::vector<std::vector<Found>> want = {
      {}, {{Code::NotWholeFrames, 1}}, {{Code::StepIndexAbove88, 2}},
      {}, {{Code::NotWholeFrames, 2}}, {{Code::StepIndexAbove88, 5}},
  };
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    const WalkEntry* entry = walk.Next();
    // Next gives null at the end of the entries; stopping here keeps the next line from
    // dereferencing it.
    ASSERT_NE(entry, nullptr);
    const std::vector<Finding> found = inspector.Inspect(walk, *entry);
    EXPECT_EQ(CodesOf(found), want[i]) << TextsOf(found);
  }
  EXPECT_EQ(walk.Next(), nullptr);
  // The second group is still open when the entries run out, so its finding can come only from
  // this call.
  const std::vector<Finding> last = inspector.Finish(&walk);
  EXPECT_EQ(CodesOf(last), (std::vector<Found>{{Code::NotWholeFrames, 5}})) << TextsOf(last);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].Level, Severity::Warning);
  // The finding names the output file of the group, made from the bank's base name and the group's
  // number, and not the bank.
  EXPECT_EQ(last[0].File, In(dir, "out", "bank_2.wav"));
  // Entries 0, 1 and 4 are the in-bank sounds and 2, 3 and 5 the parts. Entries with findings
  // count too, as odd.wav does.
  EXPECT_EQ(inspector.Counts().InBankSounds, 3);
  EXPECT_EQ(inspector.Counts().Groups, 2);
  EXPECT_EQ(inspector.Counts().StreamedParts, 3);
}

}  // namespace
}  // namespace sb0::unpack
