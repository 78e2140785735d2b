// sb0 list, find and check end to end, run as processes through the harness (under Wine for the
// Windows build): the listing read back and held against what sb0decode writes for the same bank,
// and the checks held against whether sb0decode's run on the bank fails.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "e2e/harness.h"

namespace sb0::testing {
namespace {

// The text that marks a failed run. sb0decode is expected to exit with 0 even when it fails, so
// ExtractionFails looks for this sentence on its stdout instead of at the exit status.
const std::string kFailureMessage = "Something really wrong. Check the files and try again.";

// Decodes two lower-case hex digits per byte.
std::string FromHex(const std::string& hex) {
  // Takes the digits in pairs, so "61e9" gives the two bytes 0x61 and 0xE9 and an empty string
  // gives an empty one. An odd digit at the end is dropped by the loop's condition, and a pair
  // that is not hex makes std::stoi throw, which fails the test.
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::string HexOf(const std::string& bytes) {
  std::string out;
  // Two digits and the terminating NUL that snprintf writes.
  char two[3];
  for (const char c : bytes) {
    // The cast keeps bytes from 0x80 up in one pair of digits: where char is signed, 0xE9 would
    // otherwise widen to ffffffe9 and be cut to "ff".
    std::snprintf(two, sizeof two, "%02x", static_cast<unsigned char>(c));
    out += two;
  }
  return out;
}

// Builds a part that is consistent in itself: the header's LeadInSamples agrees with the bytes in
// LeadIn, at two bytes per 16-bit mono sample. A test that wants a damaged or stereo part changes
// single fields afterwards and has to keep the two in step itself.
StreamPartSpec MonoPart(std::uint16_t leadInSamples, std::size_t adpcmBytes, std::uint8_t seed) {
  StreamPartSpec p;
  p.LeadInSamples = leadInSamples;
  p.Predictor0 = 100;
  p.StepIndex0 = 20;
  p.LeadIn = PatternBytes(leadInSamples * 2u, seed);
  // Seeded one higher than the lead-in, so that the two byte runs come from different seeds. The
  // cast wraps a seed of 255 to 0.
  p.Adpcm = PatternBytes(adpcmBytes, static_cast<std::uint8_t>(seed + 1));
  return p;
}

// The PCM bytes a part adds to its group file: the lead-in, then four bytes per ADPCM byte.
std::uint32_t PcmBytes(const StreamPartSpec& p) {
  // For MonoPart(5, 40, 1) this is 10 + 40 * 4 = 170 bytes. It holds only for parts whose header
  // values are sound and whose bytes are all in the stream file; the tests on mended or cut parts
  // do not use it.
  return static_cast<std::uint32_t>(p.LeadIn.size() + p.Adpcm.size() * 4);
}

// The system's text for a file that is not there: strerror's on POSIX; under Wine that of
// ERROR_FILE_NOT_FOUND.
std::string NoSuchFile() { return e2e::PerPlatform{std::strerror(ENOENT), "File not found"}.Get(); }

// Runs the two programs under comparison in one temporary directory. Arguments name files relative
// to it, as the expected messages repeat those names as given, while the test itself reaches the
// same files through At(). GoogleTest makes a new fixture object for each test, so no bank or
// output is left over from another one.
class CommandsTest : public ::testing::Test {
 protected:
  // The options are taken by value, so a caller can pass the same set for several runs, as the
  // tests with a ChildSetup do in their loops.
  ProcessResult Companion(const std::vector<std::string>& args, ProcessOptions options = {}) {
    return e2e::RunCompanion(args, dir_.Path(), std::move(options));
  }
  ProcessResult Decode(const std::vector<std::string>& args) {
    return e2e::RunTool(args, dir_.Path());
  }
  // True when sb0decode's run on the bank ends with the failure or the version message.
  bool ExtractionFails(const std::string& bank, const std::string& outDir) {
    const ProcessResult r = Decode({bank, outDir, "/q"});
    // A failed extraction must still exit normally with 0, so this holds on both outcomes. It is
    // an EXPECT because the ASSERT macros return without a value and cannot be used in a function
    // that returns bool.
    EXPECT_TRUE(r.Exited && r.ExitStatus == 0);
    return r.Stdout.find(kFailureMessage) != std::string::npos ||
           r.Stdout.find("Bad sb0 file") != std::string::npos;
  }
  std::string At(const std::string& relative) const { return dir_ / relative; }

  TempDir dir_;
};

// Runs the extraction first, then holds each row of the listing against the file that row names:
// format, data size, frames and duration come from the WAV header on disk, not from numbers worked
// out here. The entries cover the ways a group of streamed parts can end.
TEST_F(CommandsTest, ListingNamesTheFilesTheExtractionWrites) {
  // The channel count of wide, 65537, is 0x10001 and does not fit the 16-bit field of a WAV
  // header, where only 1 is left. The listing has to show the bank's full value while the file
  // holds the cut one.
  const Format a{16, 1, 22050}, stereo{16, 2, 44100}, wide{16, 65537, 8000};
  StreamFileBuilder stream;
  const std::vector<StreamPartSpec> parts = {MonoPart(5, 40, 1), MonoPart(0, 17, 2),
                                             MonoPart(3, 9, 3), MonoPart(1, 4, 4),
                                             MonoPart(0, 6, 5)};
  std::vector<std::uint32_t> at;
  // Append gives the offset at which the part starts in the stream file, which becomes the
  // DataOffset of its entry.
  for (const StreamPartSpec& p : parts) at.push_back(stream.Append(p));
  stream.WriteTo(At("s.str"));

  BankBuilder bank;
  // The order of the entries makes the groups. Entries 1 and 2 are adjacent parts of one format
  // and form group 1; the skipped entry 3 ends it, so entry 4 is group 2 in spite of its equal
  // format; the in-bank sound at 5 ends that; entries 6 and 7 are adjacent but differ in format,
  // which makes them groups 3 and 4.
  bank.AddInBankSound("a.wav", PatternBytes(10, 9), a);
  bank.AddStreamPart("s.str", at[0], StreamPartSize(parts[0]), a);
  bank.AddStreamPart("s.str", at[1], StreamPartSize(parts[1]), a);
  bank.AddOther(0, "skip\xff");
  bank.AddStreamPart("s.str", at[2], StreamPartSize(parts[2]), a);
  // A name with a separator and a byte the text form escapes. Windows takes no control byte in a
  // file name, so there it is a ':' that the output name replaces too.
  const e2e::PerPlatform oddName{"b\x01/c", "b:/c"};
  bank.AddInBankSound(oddName.Get(), PatternBytes(7, 8), {8, 1, 11025});
  // The entry's format, not the part's, goes into the WAV header. This mono part gives 2 + 4 * 4 =
  // 18 bytes, which as 16-bit stereo are 4 whole frames with 2 bytes over, so the frame count must
  // round down.
  bank.AddStreamPart("s.str", at[3], StreamPartSize(parts[3]), stereo);
  bank.AddStreamPart("s.str", at[4], StreamPartSize(parts[4]), wide);
  bank.WriteTo(At("bank.sb0"));
  // The PCM bytes each group file must hold, by its name.
  const std::map<std::string, std::uint32_t> groupData = {
      {"bank_1.wav", PcmBytes(parts[0]) + PcmBytes(parts[1])},
      {"bank_2.wav", PcmBytes(parts[2])},
      {"bank_3.wav", PcmBytes(parts[3])},
      {"bank_4.wav", PcmBytes(parts[4])}};

  // An ASSERT, since the rest of the test reads the files this run leaves in out.
  ASSERT_FALSE(ExtractionFails("bank.sb0", "out"));
  const ProcessResult r = Companion({"list", "--json", "bank.sb0"});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 0);
  EXPECT_EQ(r.Stderr, "");
  // Parsing throws on anything that is not one JSON document; at() throws for a missing member.
  const nlohmann::json doc = nlohmann::json::parse(r.Stdout);
  ASSERT_EQ(doc.at("banks").size(), 1u);
  const nlohmann::json& d = doc.at("banks").at(0);
  EXPECT_EQ(d.at("bank").at("text").get<std::string>(), "bank.sb0");
  EXPECT_EQ(d.at("version").get<long long>(), 0x00120006);
  EXPECT_TRUE(d.at("version_accepted").get<bool>());
  EXPECT_EQ(d.at("entry_count").get<long long>(), 8);
  EXPECT_EQ(d.at("entries_read").get<long long>(), 8);
  EXPECT_FALSE(d.at("table_cut_short").get<bool>());
  // The kinds add up to the entry count, 2 + 5 + 1 = 8, while the output files are counted by
  // group: 2 sounds and 4 group files make 6.
  EXPECT_EQ(d.at("counts").at("in_bank_sounds").get<long long>(), 2);
  EXPECT_EQ(d.at("counts").at("streamed_parts").get<long long>(), 5);
  EXPECT_EQ(d.at("counts").at("groups").get<long long>(), 4);
  EXPECT_EQ(d.at("counts").at("skipped").get<long long>(), 1);
  EXPECT_EQ(d.at("counts").at("output_files").get<long long>(), 6);

  const nlohmann::json& entries = d.at("entries");
  ASSERT_TRUE(entries.is_array());
  ASSERT_EQ(entries.size(), 8u);
  // A set, because entries 1 and 2 both name bank_1.wav; it also puts the names in the order in
  // which they are later compared with the directory listing.
  std::set<std::string> listedFiles;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json& e = entries.at(i);
    // The record as the builder holds it, including the DataOffset it gave to in-bank sounds, so
    // the expected values need not be worked out a second time.
    const EntrySpec& spec = bank.Entry(i);
    EXPECT_EQ(e.at("index").get<long long>(), static_cast<long long>(i));
    EXPECT_EQ(e.at("kind").get<long long>(), spec.Kind);
    EXPECT_EQ(e.at("location").get<long long>(), spec.Location);
    // Names are compared through their hex form, which keeps the raw bytes; the text form escapes
    // or converts some of them and differs between the platforms.
    EXPECT_EQ(FromHex(e.at("name").at("hex").get<std::string>()), spec.Name);
    EXPECT_EQ(e.at("bits_per_sample").get<long long>(), spec.BitsPerSample);
    EXPECT_EQ(e.at("channels").get<long long>(), spec.Channels);
    EXPECT_EQ(e.at("sample_rate").get<long long>(), spec.SampleRate);
    EXPECT_EQ(e.at("data_size").get<long long>(), spec.DataSize);
    EXPECT_EQ(e.at("data_offset").get<long long>(), spec.DataOffset);
    const std::string action = e.at("action").get<std::string>();
    if (action == "skipped") {
      EXPECT_EQ(spec.Kind, 0u);
      EXPECT_TRUE(e.at("output_file").is_null());
      EXPECT_TRUE(e.at("stream_file").is_null());
      // A skipped entry has no file to open, so the checks below do not apply to it.
      continue;
    }
    const std::string file = FromHex(e.at("output_file").at("hex").get<std::string>());
    listedFiles.insert(file);
    // Opened under the bytes of the hex form: the escaped text of entry 5 is not the name on disk.
    const Bytes written = ReadFileBytes(At("out/" + file));
    // 44 bytes are the header of a plain PCM WAV file; a shorter file could not be parsed.
    ASSERT_GE(written.size(), 44u) << file;
    const WavFields wav = ParseWavHeader(written);
    // The header fields are narrower than the bank's, so the bank's values are cut to the same
    // width before comparing. Only the 65537 channels of the last entry change by it, to 1.
    EXPECT_EQ(wav.BitsPerSample, static_cast<std::uint16_t>(spec.BitsPerSample));
    EXPECT_EQ(wav.Channels, static_cast<std::uint16_t>(spec.Channels));
    EXPECT_EQ(wav.SampleRate, static_cast<std::uint32_t>(spec.SampleRate));
    // The duration is that of the file written: its data bytes over its own block align, at its
    // own rate; for a part, the whole group file.
    ASSERT_NE(wav.BlockAlign, 0u) << file;
    const std::uint64_t frames = wav.DataSize / wav.BlockAlign;
    EXPECT_EQ(e.at("frames").get<std::uint64_t>(), frames);
    // The duration is given to six decimals, so it may be off by half a unit in the last one.
    EXPECT_NEAR(e.at("duration_seconds").get<double>(),
                static_cast<double>(frames) / wav.SampleRate, 0.5e-6);
    if (action == "in_bank_sound") {
      EXPECT_TRUE(e.at("group").is_null());
      EXPECT_EQ(wav.DataSize, spec.DataSize);
    } else {
      ASSERT_EQ(action, "streamed_part");
      EXPECT_EQ(FromHex(e.at("stream_file").at("hex").get<std::string>()), "s.str");
      // The group number is the one in the file name, counted from 1, after the bank's name
      // without its extension.
      EXPECT_EQ(file, "bank_" + std::to_string(e.at("group").get<long long>()) + ".wav");
      // Checked before at(), which would throw for an unexpected name and hide which file it was.
      ASSERT_TRUE(groupData.count(file)) << file;
      EXPECT_EQ(wav.DataSize, groupData.at(file));
    }
  }
  // The escaped text and the renamed output of the entry with a control byte (Windows: ':') and a
  // '/'.
  const std::string oddText = e2e::PerPlatform{"b\\x01/c", "b:/c"}.Get();
  const std::string oddOutput = e2e::PerPlatform{"b\\x01_c", "b__c"}.Get();
  // Entry 5 is the oddly named sound: its name keeps the separator in the text form, and only the
  // output name has it replaced by '_'.
  EXPECT_EQ(entries.at(5).at("name").at("text").get<std::string>(), oddText);
  EXPECT_EQ(entries.at(5).at("output_file").at("text").get<std::string>(), oddOutput);
  // The byte 0xFF as the code page's character where names are text (Windows 1252: ÿ).
  const e2e::PerPlatform skipText{"skip\\xff", "skip\xC3\xBF"};
  EXPECT_EQ(entries.at(3).at("name").at("text").get<std::string>(), skipText.Get());
  const std::vector<std::string> onDisk = ListDirectory(At("out"));
  // Compares both ways at once: a listed file that was not written fails, and so does a written
  // file that no row names.
  EXPECT_EQ(std::vector<std::string>(listedFiles.begin(), listedFiles.end()), onDisk);

  // The table form says the same in rows.
  const ProcessResult table = Companion({"list", "bank.sb0"});
  EXPECT_EQ(table.ExitStatus, 0);
  // If there is no newline at all, npos + 1 wraps to 0 and head is empty, so the comparison below
  // fails cleanly instead of substr throwing.
  const std::string head = table.Stdout.substr(0, table.Stdout.find('\n') + 1);
  EXPECT_EQ(head,
            "bank.sb0: version 0x00120006, EntryCount 8: 2 in-bank sounds, 5 streamed parts in "
            "4 group files, 1 skipped\n");
  EXPECT_NE(table.Stdout.find(oddText), std::string::npos);
  EXPECT_NE(table.Stdout.find(oddOutput), std::string::npos);
  EXPECT_NE(table.Stdout.find("bank_1.wav (group 1)"), std::string::npos);
  EXPECT_NE(table.Stdout.find("bank_4.wav (group 4)"), std::string::npos);
  // The summary line, the column headings and one row for each of the 8 entries.
  EXPECT_EQ(std::count(table.Stdout.begin(), table.Stdout.end(), '\n'), 1 + 1 + 8);
}

// An absent stream file is one error however many entries use it, with their indexes gathered in
// one message. It also shows that a change of stream file does not end a group: the parts from
// gone.str and here.str count as one group of three.
TEST_F(CommandsTest, MissingStreamFileIsNamedWithItsReason) {
  StreamFileBuilder here;
  const StreamPartSpec p = MonoPart(2, 8, 1);
  here.Append(p);
  here.WriteTo(At("here.str"));
  BankBuilder bank;
  bank.AddStreamPart("gone.str", 0, StreamPartSize(p));
  bank.AddStreamPart("gone.str", 0, StreamPartSize(p));
  bank.AddStreamPart("here.str", 0, StreamPartSize(p));
  bank.WriteTo(At("bank.sb0"));

  const ProcessResult r = Companion({"check", "bank.sb0"});
  // The exit statuses used throughout these tests: 0 when there is nothing to report, 1 when there
  // are only warnings, 2 when there is an error.
  EXPECT_EQ(r.ExitStatus, 2);
  EXPECT_EQ(r.Stderr,
            "gone.str: error: cannot open the stream file of entries 0, 1: " + NoSuchFile() + "\n");
  EXPECT_EQ(r.Stdout,
            "1 output file: 0 in-bank sounds, 1 group of 3 streamed parts; 0 entries skipped; "
            "0 warnings; 1 error\n");
  // The error is matched by a real failure: sb0decode cannot extract this bank either.
  EXPECT_TRUE(ExtractionFails("bank.sb0", "out"));
}

// The stream file is looked for beside the bank, not in the working directory, which is why the
// message names snd/voice.str. Where the file system tells letter case apart, the file is missing
// and the differently spelled one is offered as a hint.
TEST_F(CommandsTest, CaseOnlyMismatchIsSuggested) {
  MakeDirectory(At("snd"));
  StreamFileBuilder stream;
  const StreamPartSpec p = MonoPart(2, 8, 1);
  stream.Append(p);
  stream.WriteTo(At("snd/Voice.STR"));
  BankBuilder bank;
  bank.AddStreamPart("voice.str", 0, StreamPartSize(p));
  bank.WriteTo(At("snd/bank.sb0"));

  // Windows opens a name whatever its letter case: the stream file is found, and the extraction
  // does not fail either.
  const std::string bankPath = e2e::PerPlatform{"snd/bank.sb0", "snd\\bank.sb0"}.Get();
  // The outcome splits by platform from here on, and the Windows branch returns before the checks
  // for the error.
  const ProcessResult r = Companion({"check", bankPath});
  if (e2e::ToolIsWindows()) {
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_EQ(r.Stderr, "");
    EXPECT_FALSE(ExtractionFails(bankPath, "out"));
    return;
  }
  EXPECT_EQ(r.ExitStatus, 2);
  EXPECT_EQ(r.Stderr,
            "snd/voice.str: error: cannot open the stream file of entry 0: " + NoSuchFile() +
                "; did you mean \"snd/Voice.STR\" (the name differs only in letter "
                "case)? sb0 extract reads it\n");
  EXPECT_TRUE(ExtractionFails(bankPath, "out"));
}

// Brings together the ways two outputs can claim one name: two equal names, two names that become
// equal once '/' is replaced, a sound named like a group file, and a file that is already in the
// output directory. These are warnings, not errors, since the extraction still succeeds.
TEST_F(CommandsTest, CollidingOutputNamesAreWarnings) {
  StreamFileBuilder stream;
  const StreamPartSpec p = MonoPart(2, 8, 1);
  stream.Append(p);
  stream.WriteTo(At("s.str"));
  BankBuilder bank;
  bank.AddInBankSound("a.wav", PatternBytes(4, 1));
  bank.AddInBankSound("a.wav", PatternBytes(4, 2));
  bank.AddInBankSound("x/y", PatternBytes(4, 3));
  bank.AddInBankSound("x_y", PatternBytes(4, 4));
  // Entry 5 below is the first streamed part, so its group file is bank_1.wav, the very name of
  // this sound.
  bank.AddInBankSound("bank_1.wav", PatternBytes(4, 5));
  bank.AddStreamPart("s.str", 0, StreamPartSize(p));
  bank.WriteTo(At("bank.sb0"));
  MakeDirectory(At("out"));
  // Put there before the check, to bring out the warning about replacing a file. It is also the
  // only name the directory may hold once the check has run.
  WriteFileText(At("out/x_y"), "old");

  // The last argument is the output directory. With it the check can look for files already there,
  // and its messages show the path each file would get.
  const ProcessResult r = Companion({"check", "bank.sb0", "out"});
  // Five warnings and no error: the renamed "x/y", the three shared names and the file that
  // exists.
  EXPECT_EQ(r.ExitStatus, 1);
  // The output directory and a name are joined by a backslash on Windows.
  const std::string out = e2e::PerPlatform{"out/", "out\\"}.Get();
  // Each file that shares a name with a later one is named with where it goes, after the walk.
  EXPECT_EQ(r.Stderr,
            "bank.sb0: warning: entry 2: the name \"x/y\" is written as \"x_y\", since the file "
            "system would not take it as a file name in the output directory\n" +
                out +
                "a.wav: warning: entries 0 and 1 are both named \"a.wav\": entry 0's sound is "
                "written as \"a~2.wav\" instead\n" +
                out +
                "x_y: warning: entries 2 (\"x/y\") and 3 (\"x_y\") would both be written as "
                "\"x_y\": entry 2's sound is written as \"x_y~2\" instead\n" +
                out +
                "bank_1.wav: warning: entry 4 is named \"bank_1.wav\", which is also the name of "
                "group file 1 (entry 5): entry 4's sound is written as \"bank_1~2.wav\" "
                "instead\n" +
                out + "x_y: warning: already exists: the extraction replaces it\n");
  EXPECT_EQ(r.Stdout,
            "6 output files: 5 in-bank sounds, 1 group of 1 streamed part; 0 entries skipped; "
            "5 warnings; 0 errors\n");
  // Checking wrote nothing; the extraction then leaves one file per distinct name.
  EXPECT_EQ(ListDirectory(At("out")), std::vector<std::string>{"x_y"});
  EXPECT_FALSE(ExtractionFails("bank.sb0", "out"));
  // Six outputs fall onto three names, as sb0decode lets a later file replace an earlier one of
  // the same name.
  EXPECT_EQ(ListDirectory(At("out")), (std::vector<std::string>{"a.wav", "bank_1.wav", "x_y"}));
  // The companion's extraction keeps every sound, under the names check gave.
  const ProcessResult extracted = Companion({"extract", "-q", "--flat", "-o", "out", "bank.sb0"});
  // The sounds are all kept, but the renaming is still reported, so the status is 1 and not 0.
  EXPECT_EQ(extracted.ExitStatus, 1) << extracted.Stderr;
  // In each pair the earlier entry gets the "~2" and the later one keeps the plain name, so the
  // file under the plain name is the one sb0decode would leave there too.
  EXPECT_EQ(ListDirectory(At("out")), (std::vector<std::string>{"a.wav", "a~2.wav", "bank_1.wav",
                                                                "bank_1~2.wav", "x_y", "x_y~2"}));
}

// One damaged bank and the exact warnings it must bring. The builders are filled by build and
// written by the test afterwards, so a case can alter records after adding them.
struct DamageCase {
  const char* what;
  std::function<void(BankBuilder&, StreamFileBuilder&)> build;
  // The number of bytes of the bank to keep; without a value the whole bank is written.
  std::optional<std::size_t> truncateBank;
  // The number of lines on stderr must equal the size of this list, so an entry has to be one
  // whole line and a new warning needs an entry of its own.
  std::vector<std::string> reported;  // each must appear on stderr
  // Texts that must not appear. The line count would already fail on an extra warning; these say
  // which value was wrongly reported.
  std::vector<std::string> notReported;
  int listStatus = 0;  // sb0 list reads only the table: only a table cut short is a warning there
};

// Each case has a value that sb0decode works around instead of failing on. The check must warn and
// exit with 1, and the extraction of the same bank must succeed.
TEST_F(CommandsTest, EachValueTheExtractionMendsIsReported) {
  // Starts from a sound part of 40 bytes, a 28-byte header, 4 bytes of lead-in and 8 of ADPCM
  // data, and lets the case change some fields. Only what the case changes can then be reported.
  const auto part = [](auto change) {
    StreamPartSpec p = MonoPart(2, 8, 1);
    change(p);
    return p;
  };
  const std::vector<DamageCase> cases = {
      {"a part shorter than its header",
       [](BankBuilder& b, StreamFileBuilder& s) {
         // The stream file holds a whole header of 28 bytes, so only the entry's DataSize of 20 is
         // wrong and no warning about the end of the file joins in.
         s.Append(MonoPart(0, 0, 1));
         b.AddStreamPart("s.str", 0, 20);
       },
       {},
       {"bank.sb0: warning: entry 0: DataSize 20 is below 28, the size of a part's header: the "
        "part adds no samples\n"},
       {}},
      {"a lead-in longer than the part",
       [&](BankBuilder& b, StreamFileBuilder& s) {
         // Changes the count in the header but not the bytes: 100 samples claim 200 bytes, while
         // only 4 + 8 = 12 follow the header.
         const StreamPartSpec p = part([](StreamPartSpec& q) { q.LeadInSamples = 100; });
         s.Append(p);
         b.AddStreamPart("s.str", 0, StreamPartSize(p));
       },
       {},
       {"s.str: warning: entry 0: LeadInSamples 100 (200 bytes) is more than the 12 bytes after "
        "the part's header: the lead-in is cut to them\n"},
       {}},
      {"step indexes above 88; channel 1 of a mono part is never used",
       [&](BankBuilder& b, StreamFileBuilder& s) {
         // Both indexes are out of range, but a mono part has no second channel, so only
         // StepIndex0 may be reported.
         const StreamPartSpec mono = part([](StreamPartSpec& q) {
           q.StepIndex0 = 200;
           q.StepIndex1 = 201;
         });
         // LeadInSamples goes down to 1 because a stereo sample takes 4 bytes, just what the two
         // mono samples took; the lead-in thus still fits. StepIndex1 is 89, the first value above
         // the limit, and StepIndex0 keeps its valid 20.
         const StreamPartSpec stereo = part([](StreamPartSpec& q) {
           q.Stereo = 1;
           q.LeadInSamples = 1;
           q.StepIndex1 = 89;
         });
         b.AddStreamPart("s.str", s.Append(mono), StreamPartSize(mono));
         b.AddStreamPart("s.str", s.Append(stereo), StreamPartSize(stereo));
       },
       {},
       {"s.str: warning: entry 0: StepIndex0 200 is above 88: the extraction takes it as 88\n",
        "s.str: warning: entry 1: StepIndex1 89 is above 88: the extraction takes it as 88\n"},
       {"StepIndex1 201", "entry 1: StepIndex0"}},
      {"a part and an in-bank sound that reach past the ends of their files",
       [&](BankBuilder& b, StreamFileBuilder& s) {
         const StreamPartSpec p = MonoPart(2, 8, 1);
         s.Append(p);
         // The entry claims 50 bytes where the stream file holds 40, so the part runs 10 bytes
         // past its end.
         b.AddStreamPart("s.str", 0, StreamPartSize(p) + 10);
         // Added as a bare record with no data behind it. With two entries the data area starts at
         // 28 + 2 * 132 = 292 (0x124), so DataOffset 1000 puts the data at 1292, the 0x50C of the
         // message, which is past the end of the bank.
         EntrySpec e;
         e.Name = "far.wav";
         e.DataOffset = 1000;
         e.DataSize = 16;
         b.AddEntry(e);
       },
       {},
       {"s.str: warning: entry 0: the part (DataOffset 0, 50 bytes with its header) reaches past "
        "the end of the stream file, which holds 40 bytes: the extraction uses only the bytes "
        "that are there\n",
        "bank.sb0: warning: entry 1: its data (DataSize 16 at 0x0000050C) reaches past the end "
        "of the bank: the extraction writes the 0 bytes that are there\n"},
       {}},
      {"an in-bank sound of megabytes cut short by the bank's end: every byte there is counted",
       [](BankBuilder& b, StreamFileBuilder&) {
         // The builder is given 3 MiB and 2 bytes, 3145730, and the record is then changed to
         // claim 4 MiB. The odd 2 bytes at the end show that the count is exact and not rounded to
         // some block size.
         b.AddInBankSound("long.wav", PatternBytes((3u << 20) + 2, 4));
         b.Entry(0).DataSize = 4u << 20;
       },
       {},
       {"bank.sb0: warning: entry 0: its data (DataSize 4194304 at 0x000000A0) reaches past the "
        "end of the bank: the extraction writes the 3145730 bytes that are there\n"},
       {}},
      {"an entry table cut short inside its third record",
       [](BankBuilder& b, StreamFileBuilder& s) {
         const StreamPartSpec p = MonoPart(2, 8, 1);
         s.Append(p);
         // The bank is cut to 28 + 2 * 132 + 50 = 342 bytes: the header, two whole records of 132
         // bytes and 50 bytes of the third. The two whole ones are still used.
         for (int i = 0; i < 3; ++i) b.AddStreamPart("s.str", 0, StreamPartSize(p));
       },
       28 + 2 * 132 + 50,
       {"bank.sb0: warning: the entry table is cut short: EntryCount is 3, the file holds 2 "
        "whole entries, and sb0decode stops after them\n"},
       {},
       1},
  };
  // The cases share one directory, so each round writes both files anew over those of the round
  // before. Stream builders a case left alone are written as well, which does no harm to banks
  // without streamed parts.
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    BankBuilder bank;
    StreamFileBuilder stream;
    c.build(bank, stream);
    stream.WriteTo(At("s.str"));
    bank.WriteTo(At("bank.sb0"), c.truncateBank);
    const ProcessResult r = Companion({"check", "bank.sb0"});
    EXPECT_EQ(r.ExitStatus, 1) << r.Stderr;
    for (const std::string& text : c.reported) {
      EXPECT_NE(r.Stderr.find(text), std::string::npos) << "missing: " << text << "in:\n"
                                                        << r.Stderr;
    }
    for (const std::string& text : c.notReported) {
      EXPECT_EQ(r.Stderr.find(text), std::string::npos) << text;
    }
    // Together with the searches above this makes the list complete: nothing beyond the expected
    // lines may be reported.
    EXPECT_EQ(std::count(r.Stderr.begin(), r.Stderr.end(), '\n'),
              static_cast<std::ptrdiff_t>(c.reported.size()))
        << r.Stderr;
    // Mended values are no failure of the extraction.
    EXPECT_FALSE(ExtractionFails("bank.sb0", "out"));
    // The listing gives a warning status only for the cut table; wrong values in the stream file
    // or data past the end leave it at 0.
    EXPECT_EQ(Companion({"list", "bank.sb0"}).ExitStatus, c.listStatus);
  }
}

// One bank that cannot be extracted. Unlike in DamageCase, reported is the whole of stderr and is
// compared for equality.
struct FailureCase {
  const char* what;
  std::function<void(BankBuilder&)> build;
  std::string reported;
};

// Each case must give exactly one error and status 2, and sb0decode must really fail on the same
// bank. This keeps the check from calling something an error that the extraction would get
// through.
TEST_F(CommandsTest, WhatMakesTheExtractionFailIsAnError) {
  const std::vector<FailureCase> cases = {
      {"an unaccepted version", [](BankBuilder& b) { b.SetVersion(0x00120007); },
       "bank.sb0: error: version 0x00120007 is not accepted (only 0x00120006 and 0x00120009 "
       "are): sb0decode prints \"Bad sb0 file\" for such a bank and writes nothing\n"},
      {"prefix records that put the table at 2^31",
       [](BankBuilder& b) {
         // The smallest count that reaches the limit: 28 + 19884108 * 108 is 0x8000002C, whereas
         // one record fewer leaves the table 64 bytes short of 2^31.
         b.SetPrefixRecordCount(0x80000000u / 108 + 1).OmitRegions();
         b.AddInBankSound("a", PatternBytes(2, 1));
       },
       "bank.sb0: error: the entry table would start at 0x8000002C (PrefixRecordCount "
       "19884108), 2^31 or more: the extraction fails there\n"},
      {"in-bank data at 2^31",
       [](BankBuilder& b) {
         // With one entry the data area starts at 28 + 132 = 160 (0xA0), which is added to the
         // offset to give 0x800000A0.
         EntrySpec e;
         e.Name = "a.wav";
         e.DataOffset = 0x80000000u;
         b.AddEntry(e);
       },
       "bank.sb0: error: entry 0: its data would lie at 0x800000A0 (DataAreaStart 0x000000A0 + "
       "DataOffset 0x80000000), 2^31 or more: the extraction fails there\n"},
      {"in-bank data at exactly 2^31",
       [](BankBuilder& b) {
         // The edge of the same rule: 0x7FFFFF60 + 0xA0 is exactly 0x80000000, so the limit itself
         // is already refused, even though DataOffset alone is below it.
         EntrySpec e;
         e.Name = "a.wav";
         e.DataOffset = 0x80000000u - 0xA0u;
         b.AddEntry(e);
       },
       "bank.sb0: error: entry 0: its data would lie at 0x80000000 (DataAreaStart 0x000000A0 + "
       "DataOffset 0x7FFFFF60), 2^31 or more: the extraction fails there\n"},
      {"an in-bank sound without a name",
       [](BankBuilder& b) { b.AddInBankSound("", PatternBytes(2, 1)); },
       "bank.sb0: error: entry 0: the name \"\" names no file: the extraction fails when it "
       "creates it\n"},
      {"a streamed part with an empty stream file name",
       [](BankBuilder& b) { b.AddStreamPart("", 0, 40); },
       "bank.sb0: error: entry 0: the stream file name is empty: the extraction fails there\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    BankBuilder bank;
    c.build(bank);
    // No stream file is written in this test. The one streamed part names an empty file, and the
    // message must speak of the empty name and not of a file that cannot be opened.
    bank.WriteTo(At("bank.sb0"));
    const ProcessResult r = Companion({"check", "bank.sb0"});
    EXPECT_EQ(r.ExitStatus, 2);
    EXPECT_EQ(r.Stderr, c.reported);
    EXPECT_TRUE(ExtractionFails("bank.sb0", "out"));
  }
  // A bank that is not there at all.
  const ProcessResult r = Companion({"check", "none.sb0"});
  EXPECT_EQ(r.ExitStatus, 2);
  EXPECT_EQ(r.Stderr, "none.sb0: error: cannot read the bank: " + NoSuchFile() + "\n");
  const ProcessResult listed = Companion({"list", "none.sb0"});
  EXPECT_EQ(listed.ExitStatus, 2);
  // With no bank to read, not even a heading may reach stdout.
  EXPECT_EQ(listed.Stdout, "");
}

// Each command words an unaccepted version, and a table cut short, as every other one does.
TEST_F(CommandsTest, EveryCommandWordsTheVersionAndTheCutShortTableAlike) {
  const std::string version =
      "bank.sb0: error: version 0x00120007 is not accepted (only 0x00120006 and 0x00120009 are): "
      "sb0decode prints \"Bad sb0 file\" for such a bank and writes nothing\n";
  // Kept without its prefix and end, since the level before it and what follows it depend on the
  // command.
  const std::string cutShort =
      "the entry table is cut short: EntryCount is 3, the file holds 2 whole entries, and "
      "sb0decode stops after them";
  struct CommandCase {
    std::vector<std::string> args;
    const char* cutShortAs;  // "warning", "error" (it refuses such a bank), or none reported
  };
  // The file new.wav is not created by this test: replace must report what is wrong with the bank
  // all the same.
  const std::vector<CommandCase> cases = {
      {{"list", "bank.sb0"}, "warning"},
      {{"find", "*", "bank.sb0"}, "warning"},
      {{"check", "bank.sb0"}, "warning"},
      {{"extract", "-o", "out", "bank.sb0"}, "warning"},
      {{"replace", "bank.sb0", "a.wav", "new.wav", "-o", "copy"}, "error"},
      {{"cat", "bank.sb0", "a.wav"}, nullptr},
  };
  BankBuilder unaccepted;
  unaccepted.SetVersion(0x00120007);
  unaccepted.AddInBankSound("a.wav", PatternBytes(4, 1));
  BankBuilder cut;
  // Entries of kind 0 need neither data nor a stream file, so the cut table is all there is to
  // report about this bank.
  for (int i = 0; i < 3; ++i) cut.AddOther(0, "n" + std::to_string(i));
  for (const CommandCase& c : cases) {
    SCOPED_TRACE(c.args.front());
    // Written again in each round, because the round before left the bank with the cut table under
    // the same name.
    unaccepted.WriteTo(At("bank.sb0"));
    const ProcessResult refused = Companion(c.args);
    EXPECT_EQ(refused.ExitStatus, 2);
    EXPECT_NE(refused.Stderr.find(version), std::string::npos) << refused.Stderr;
    if (!c.cutShortAs) continue;
    // Cuts inside the third record, 50 of its 132 bytes being left, which gives the "3" and "2
    // whole entries" of the message.
    cut.WriteTo(At("bank.sb0"), 28 + 2 * 132 + 50);
    const std::string level = c.cutShortAs;
    // As an error the message goes on with the reason for refusing: bytes added at the end would
    // fill up the missing records. For a warning it ends after the shared text.
    const std::string want =
        "bank.sb0: " + level + ": " + cutShort +
        (level == "error" ? "; data appended to the bank would become entries\n" : "\n");
    const ProcessResult warned = Companion(c.args);
    EXPECT_NE(warned.Stderr.find(want), std::string::npos) << warned.Stderr;
  }
}

// A bank with no entries is valid: status 0, nothing on stderr, and zeros in the counts. The
// output directory does not exist, which must be neither reported nor changed by creating it.
TEST_F(CommandsTest, EmptyBankHasNothingToExtract) {
  BankBuilder bank;
  bank.WriteTo(At("bank.sb0"));
  const ProcessResult r = Companion({"check", "bank.sb0", "new/out"});
  EXPECT_EQ(r.ExitStatus, 0);
  EXPECT_EQ(r.Stderr, "");
  EXPECT_EQ(r.Stdout,
            "0 output files: 0 in-bank sounds, 0 groups of 0 streamed parts; 0 entries skipped; "
            "0 warnings; 0 errors; nothing to extract\n");
  EXPECT_FALSE(PathExists(At("new"))) << "check created the output directory";

  const ProcessResult listed = Companion({"list", "--json", "bank.sb0"});
  EXPECT_EQ(listed.ExitStatus, 0);
  const nlohmann::json whole = nlohmann::json::parse(listed.Stdout);
  const nlohmann::json& doc = whole.at("banks").at(0);
  EXPECT_EQ(doc.at("entry_count").get<long long>(), 0);
  // An empty array, not null or a missing member, so that a reader can loop over it without a
  // special case.
  EXPECT_TRUE(doc.at("entries").is_array());
  EXPECT_TRUE(doc.at("entries").empty());
  EXPECT_EQ(doc.at("counts").at("output_files").get<long long>(), 0);
}

// Table of command lines with their status and the start of each output stream. Only starts are
// compared, so help texts may grow; an empty start means that the stream must stay empty.
TEST_F(CommandsTest, CommandLine) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string stdoutStart;
    std::string stderrStart;
  };
  const std::string usage = "Usage: sb0 [OPTIONS] [SUBCOMMAND]\n";
  const std::string more = "\nRun sb0 --help for the commands and their options.\n";
  // Mistakes in the command line go to stderr with status 2 and end in the pointer to --help,
  // while help and version that were asked for go to stdout with status 0.
  const std::vector<Row> rows = {
      {{}, 2, "", "sb0: error: no command given" + more},
      {{"--help"}, 0, "sb0: ", ""},
      {{"--version"}, 0, "sb0 ", ""},
      {{"list", "--help"}, 0, "List the entries of banks", ""},
      {{"find", "-h"}, 0, "Find entries by name or output file", ""},
      {{"check", "--help"}, 0, "Check a bank before extracting it", ""},
      {{"--bogus"}, 2, "", "sb0: error: The following argument was not expected: --bogus" + more},
      {{"unpack", "b.sb0"}, 2, "", "sb0: error: unknown command \"unpack\"" + more},
      {{"list"}, 2, "", "sb0: error: BANK is required" + more},
      {{"list", "--xml", "b.sb0"},
       2,
       "",
       "sb0: error: The following argument was not expected: --xml" + more},
      {{"list", "--json", "--tsv", "b.sb0"}, 2, "", "sb0: error: --json excludes --tsv" + more},
      {{"check", "--json", "b.sb0"},
       2,
       "",
       "sb0: error: The following argument was not expected: --json" + more},
      // Many banks, the last argument their output directory, as it does not end in .sb0.
      {{"check", "a", "b", "c"}, 2, "a: 0 output files", "a: error: cannot read the bank: "},
      {{"find", "*.wav"}, 2, "", "sb0: error: BANK is required" + more},
  };
  for (const Row& row : rows) {
    // Shown for the row without arguments, which would leave the trace blank.
    std::string shown = "(none)";
    if (!row.args.empty()) {
      shown.clear();
      for (const std::string& arg : row.args) shown += arg + " ";
    }
    SCOPED_TRACE(shown);
    const ProcessResult r = Companion(row.args);
    EXPECT_EQ(r.ExitStatus, row.status);
    EXPECT_EQ(r.Stdout.substr(0, row.stdoutStart.size()), row.stdoutStart);
    EXPECT_EQ(r.Stderr.substr(0, row.stderrStart.size()), row.stderrStart);
    // Needed because comparing a prefix of length 0 succeeds for any output.
    if (row.stdoutStart.empty()) {
      EXPECT_EQ(r.Stdout, "");
    }
    if (row.stderrStart.empty()) {
      EXPECT_EQ(r.Stderr, "");
    }
  }
  // "--" lets a bank path begin with '-'.
  BankBuilder().WriteTo(At("-b.sb0"));
  EXPECT_EQ(Companion({"list", "--", "-b.sb0"}).ExitStatus, 0);
  // The program's help names every command.
  const std::string help = Companion({"--help"}).Stdout;
  EXPECT_NE(help.find(usage), std::string::npos) << help;
  for (const char* command : {"list", "find", "check"}) {
    // The line start, two blanks and the blank after the name tie the match to the list of
    // commands; a word such as "find" in running text does not count.
    EXPECT_NE(help.find(std::string("\n  ") + command + " "), std::string::npos) << command;
  }
}

// Splits text into the lines that end with '\n', and a line into its tab-separated fields.
std::vector<std::string> Split(const std::string& text, char separator, bool dropLastEmpty) {
  std::vector<std::string> out;
  std::size_t from = 0;
  // Adjacent separators give an empty field, which keeps the fields of a TSV row at their places.
  for (std::size_t at; (at = text.find(separator, from)) != std::string::npos; from = at + 1) {
    out.push_back(text.substr(from, at - from));
  }
  // Text that ends in a separator leaves an empty rest. With dropLastEmpty "a\nb\n" gives two
  // lines; without it there would be a third, empty one. Rows are split without it, since their
  // last field may be empty and has to be counted.
  if (!dropLastEmpty || from < text.size()) out.push_back(text.substr(from));
  return out;
}

// Undoes the escapes of a TSV field: \t, \n, \\ and \xNN.
std::string UnescapeField(const std::string& field) {
  std::string out;
  // Goes through the field once from left to right, so an escaped backslash followed by a 't'
  // comes out as those two characters and not as a tab. Replacing the escapes one kind after
  // another would confuse the two.
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\') {
      out.push_back(field[i]);
      continue;
    }
    // Steps onto the character after the backslash. at() throws if the field ends in a lone
    // backslash, so a broken escape fails the test.
    const char next = field.at(++i);
    if (next == 't') {
      out.push_back('\t');
    } else if (next == 'n') {
      out.push_back('\n');
    } else if (next == '\\') {
      out.push_back('\\');
    } else {
      EXPECT_EQ(next, 'x') << field;
      // i stands on the 'x', so the two digits start at i + 1; moving on by 2 leaves i on the last
      // digit, and the loop's own step passes it.
      out += FromHex(field.substr(i + 1, 2));
      i += 2;
    }
  }
  return out;
}

// Holds frames and durations against the WAV files on disk where the bank or stream file is
// incomplete, so that lengths taken from the entries' DataSize alone would be wrong. The JSON
// values are compared first, then the table's cells with the same numbers.
TEST_F(CommandsTest, DurationsAreThoseOfTheFilesTheExtractionWrites) {
  // A stereo group of two parts, the stream file cut inside the second part's ADPCM data; an
  // in-bank sound of 24-bit stereo; one whose data the bank holds only in part; and the formats
  // whose frames mean nothing.
  StreamPartSpec first = MonoPart(3, 30, 1), second = MonoPart(2, 40, 2);
  first.Stereo = second.Stereo = 1;
  // MonoPart sized the lead-ins for mono. A stereo sample takes 4 bytes, so they are made again to
  // agree with the LeadInSamples of 3 and 2.
  first.LeadIn = PatternBytes(3 * 4, 7);
  second.LeadIn = PatternBytes(2 * 4, 8);
  StreamFileBuilder stream;
  const std::uint32_t at0 = stream.Append(first), at1 = stream.Append(second);
  stream.WriteTo(At("s.str"));
  const Bytes whole = ReadFileBytes(At("s.str"));
  // Takes 25 bytes off the end, which is where the second part's ADPCM data lies: 15 of its 40
  // bytes are left.
  WriteFileBytes(At("s.str"), std::span(whole).first(whole.size() - 25));

  const Format stereo{16, 2, 32000};
  BankBuilder bank;
  bank.AddStreamPart("s.str", at0, StreamPartSize(first), stereo);
  bank.AddStreamPart("s.str", at1, StreamPartSize(second), stereo);
  bank.AddInBankSound("wide.wav", PatternBytes(6000, 3), {24, 2, 48000});
  // Four bits in one channel are half a byte per frame, which gives a block align of 0; there is
  // then nothing to divide by and no frame count.
  bank.AddInBankSound("nibbles.wav", PatternBytes(100, 4), {4, 1, 8000});
  // This one has whole frames of 2 bytes but a rate of 0, so no duration can be worked out.
  bank.AddInBankSound("still.wav", PatternBytes(100, 5), {16, 1, 0});
  bank.AddOther(0, "skipped");
  // Added last, so its data is at the end of the bank and the cut below falls on it alone. Of 4000
  // bytes 2999 are left, which is 1499 whole frames of 2 bytes and an odd byte that does not
  // count.
  bank.AddInBankSound("cut.wav", PatternBytes(4000, 6), {16, 1, 11025});
  bank.WriteTo(At("bank.sb0"));
  const Bytes bankBytes = ReadFileBytes(At("bank.sb0"));
  WriteFileBytes(At("bank.sb0"), std::span(bankBytes).first(bankBytes.size() - 1001));

  ASSERT_FALSE(ExtractionFails("bank.sb0", "out"));
  const ProcessResult r = Companion({"list", "--json", "bank.sb0"});
  // The entry table is whole, so the listing exits with 0 even though data is missing behind it.
  ASSERT_EQ(r.ExitStatus, 0) << r.Stderr;
  const nlohmann::json doc = nlohmann::json::parse(r.Stdout);
  const nlohmann::json& entries = doc.at("banks").at(0).at("entries");
  ASSERT_EQ(entries.size(), 7u);
  std::map<std::string, std::string> tableDuration;
  for (const nlohmann::json& e : entries) {
    SCOPED_TRACE(e.dump());
    if (e.at("action") == "skipped") {
      EXPECT_TRUE(e.at("frames").is_null());
      EXPECT_TRUE(e.at("duration_seconds").is_null());
      continue;
    }
    const std::string file = FromHex(e.at("output_file").at("hex").get<std::string>());
    const WavFields wav = ParseWavHeader(ReadFileBytes(At("out/" + file)));
    // The header of the written file decides whether frames are expected, so the test needs no
    // list of the special formats. Both values must be null, even where only the rate is 0.
    if (wav.BlockAlign == 0 || wav.SampleRate == 0) {
      EXPECT_TRUE(e.at("frames").is_null());
      EXPECT_TRUE(e.at("duration_seconds").is_null());
      continue;
    }
    const std::uint64_t frames = wav.DataSize / wav.BlockAlign;
    EXPECT_EQ(e.at("frames").get<std::uint64_t>(), frames);
    EXPECT_NEAR(e.at("duration_seconds").get<double>(),
                static_cast<double>(frames) / wav.SampleRate, 0.5e-6);
    char seconds[32];
    // Rounded to three decimals as in the table. Both parts of the group write the same value
    // under bank_1.wav.
    std::snprintf(seconds, sizeof seconds, "%.3f", static_cast<double>(frames) / wav.SampleRate);
    tableDuration[file] = seconds;
  }
  // Every case above was met: two without frames, four with, the cut ones among them.
  EXPECT_EQ(tableDuration.size(), 3u);
  EXPECT_EQ(ParseWavHeader(ReadFileBytes(At("out/cut.wav"))).DataSize, 4000u - 1001u);
  EXPECT_EQ(tableDuration.at("wide.wav"), "0.021");  // 6000 bytes / 6 = 1000 frames at 48 kHz

  // The table shows the same to the millisecond, and "-" where there are no frames.
  const ProcessResult table = Companion({"list", "bank.sb0"});
  const std::vector<std::string> lines = Split(table.Stdout, '\n', true);
  // The summary and the heading, then one row for each of the 7 entries.
  ASSERT_EQ(lines.size(), 2u + 7u);
  const std::size_t column = lines[1].find("duration");
  ASSERT_NE(column, std::string::npos);
  // Finds a cell by the position of its heading, and reads up to the next blank. This works on
  // byte positions because the names in this bank are plain ASCII. Row 0 is the third line.
  const auto durationCell = [&](std::size_t row) {
    const std::string& line = lines.at(2 + row);
    return line.substr(column, line.find(' ', column) - column);
  };
  // Both parts show the length of their whole group file, not a share of it.
  EXPECT_EQ(durationCell(0), tableDuration.at("bank_1.wav"));
  EXPECT_EQ(durationCell(1), tableDuration.at("bank_1.wav"));
  EXPECT_EQ(durationCell(2), "0.021");
  EXPECT_EQ(durationCell(3), "-");
  EXPECT_EQ(durationCell(4), "-");
  EXPECT_EQ(durationCell(5), "-");
  EXPECT_EQ(durationCell(6), tableDuration.at("cut.wav"));

  // Without its stream file a group's length is not known: the extraction fails there.
  ASSERT_EQ(std::remove(At("s.str").c_str()), 0);
  const nlohmann::json missing =
      nlohmann::json::parse(Companion({"list", "--json", "bank.sb0"}).Stdout);
  EXPECT_TRUE(missing.at("banks").at(0).at("entries").at(0).at("frames").is_null());
}

// Two names that would look alike in a careless text form: five characters that spell out an
// escape, and the two bytes that such an escape stands for. The hex form tells them apart on both
// platforms.
TEST_F(CommandsTest, TextFormsTellAWrittenEscapeFromTheByte) {
  BankBuilder bank;
  bank.AddInBankSound("a\\xe9", PatternBytes(2, 1));
  bank.AddInBankSound("a\xe9", PatternBytes(2, 2));
  bank.WriteTo(At("bank.sb0"));

  // POSIX: a byte is escaped, and so a backslash; Windows: the byte is the code page's
  // character (1252: é) and a backslash is itself. Either way the two names differ, and the
  // columns line up by characters.
  const std::string written = e2e::PerPlatform{"a\\\\xe9", "a\\xe9"}.Get();
  const std::string byte = e2e::PerPlatform{"a\\xe9", "a\xC3\xA9"}.Get();
  const ProcessResult table = Companion({"list", "bank.sb0"});
  EXPECT_EQ(table.ExitStatus, 0);
  EXPECT_NE(table.Stdout.find("  " + written + "  "), std::string::npos) << table.Stdout;
  // The shorter name is filled up to the longer. On POSIX that is 6 - 5 = 1 blank. On Windows the
  // second name is 3 bytes of UTF-8 but 2 characters, so 5 - 2 = 3 blanks; its size() would give
  // one too few.
  const std::string padding(written.size() - (e2e::ToolIsWindows() ? 2 : byte.size()), ' ');
  EXPECT_NE(table.Stdout.find("  " + byte + padding + "  16"), std::string::npos) << table.Stdout;

  const nlohmann::json doc =
      nlohmann::json::parse(Companion({"list", "--json", "bank.sb0"}).Stdout);
  const nlohmann::json& entries = doc.at("banks").at(0).at("entries");
  EXPECT_EQ(entries.at(0).at("name").at("text").get<std::string>(), written);
  EXPECT_EQ(entries.at(0).at("name").at("hex").get<std::string>(), "615c786539");
  EXPECT_EQ(entries.at(1).at("name").at("text").get<std::string>(), byte);
  EXPECT_EQ(entries.at(1).at("name").at("hex").get<std::string>(), "61e9");
}

// Names with tabs, line breaks and backslashes must not break the rows apart, and undoing the
// escapes must give back the name. The path of the second bank is put to the same test.
TEST_F(CommandsTest, TsvRowsCarryEveryByteOfTheirNames) {
  // Windows takes no tab in a file name: there the second bank's directory has a blank, and its
  // path a '\', which the text form doubles.
  const std::string twoDir = e2e::PerPlatform{"two\tdirs", "two dirs"}.Get();
  const std::string twoBank = twoDir + e2e::PerPlatform{"/", "\\"}.Get() + "two.sb0";
  MakeDirectory(At(twoDir));
  const std::vector<std::string> names = {"tab\there", "line\nbreak",   "back\\slash",
                                          "plain",     "\\t not a tab", "high\xff"};
  BankBuilder one, two;
  // Shares the names out by turns: those at even places go to the first bank, the others to the
  // second, three each.
  for (std::size_t i = 0; i < names.size(); ++i) {
    (i % 2 == 0 ? one : two).AddInBankSound(names[i], PatternBytes(4, 1), {16, 2, 1000});
  }
  // Kind 3 is skipped just as kind 0 is in the other tests. It comes last, so it does not shift
  // the indexes of the sounds.
  two.AddOther(3, "odd");
  one.WriteTo(At("one.sb0"));
  two.WriteTo(At(twoDir + "/two.sb0"));

  const ProcessResult r = Companion({"list", "--tsv", "one.sb0", twoBank});
  EXPECT_EQ(r.ExitStatus, 0);
  EXPECT_EQ(r.Stderr, "");
  const std::vector<std::string> lines = Split(r.Stdout, '\n', true);
  // The heading, the six sounds and the skipped entry. A name whose line break was not escaped
  // would add a line here.
  ASSERT_EQ(lines.size(), 1u + names.size() + 1);
  const std::vector<std::string> header = Split(lines[0], '\t', false);
  EXPECT_EQ(header, (std::vector<std::string>{
                        "bank", "index", "action", "kind", "location", "name", "bits_per_sample",
                        "channels", "sample_rate", "data_size", "data_offset", "stream_file",
                        "output_file", "group", "frames", "duration_seconds", "extract_file"}));
  std::vector<std::string> seen;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    SCOPED_TRACE(lines[i]);
    const std::vector<std::string> f = Split(lines[i], '\t', false);
    // An unescaped tab would add a field. The check must stop the row here, as the fields below
    // are reached by number.
    ASSERT_EQ(f.size(), header.size());
    const std::string bank = UnescapeField(f[0]);
    EXPECT_TRUE(bank == "one.sb0" || bank == twoBank) << bank;
    const bool inFirst = bank == "one.sb0";
    EXPECT_EQ(f[1], std::to_string(inFirst ? (i - 1) : (i - 1 - 3)));
    if (f[2] == "skipped") {
      EXPECT_EQ(UnescapeField(f[5]), "odd");
      // The output file, the frames and the extracted file are empty fields for a skipped entry,
      // where the JSON form has null.
      EXPECT_EQ(f[12], "");
      EXPECT_EQ(f[14], "");
      EXPECT_EQ(f[16], "");
      continue;
    }
    // The file extract writes: sb0decode's, but for the bytes Windows refuses in a name.
    if (!e2e::ToolIsWindows()) {
      EXPECT_EQ(f[16], f[12]);
    }
    EXPECT_FALSE(f[16].empty());
    EXPECT_EQ(f[2], "in_bank_sound");
    seen.push_back(UnescapeField(f[5]));
    EXPECT_EQ(f[6] + " " + f[7] + " " + f[8] + " " + f[9], "16 2 1000 4");
    // The stream file and the group stay empty for an in-bank sound.
    EXPECT_EQ(f[11], "");
    EXPECT_EQ(f[13], "");
    EXPECT_EQ(f[14], "1");  // 4 bytes of 16-bit stereo
    EXPECT_EQ(f[15], "0.001000");
  }
  std::vector<std::string> expected;
  // The order in which the rows come: first the names at even places from one.sb0, then those at
  // odd places from the second bank.
  for (std::size_t i = 0; i < names.size(); i += 2) expected.push_back(names[i]);
  for (std::size_t i = 1; i < names.size(); i += 2) expected.push_back(names[i]);
  // Where names are text (Windows), the byte 0xFF is the code page's character (1252: ÿ).
  if (e2e::ToolIsWindows()) expected.back() = "high\xC3\xBF";
  EXPECT_EQ(seen, expected);
}

// An unreadable bank between two good ones must not keep the next from being listed. The status is
// that of the worst bank, and the error goes to stderr once in each form.
TEST_F(CommandsTest, SeveralBanksEachInTheirOwnPlace) {
  BankBuilder one, two;
  one.AddInBankSound("first.wav", PatternBytes(2, 1));
  two.AddInBankSound("second.wav", PatternBytes(2, 2));
  two.AddInBankSound("third.wav", PatternBytes(2, 3));
  one.WriteTo(At("one.sb0"));
  two.WriteTo(At("two.sb0"));
  const std::string gone = "gone.sb0: error: cannot read the bank: " + NoSuchFile() + "\n";

  const ProcessResult table = Companion({"list", "one.sb0", "gone.sb0", "two.sb0"});
  EXPECT_EQ(table.ExitStatus, 2);
  EXPECT_EQ(table.Stderr, gone);
  const std::vector<std::string> lines = Split(table.Stdout, '\n', true);
  // Two lines of heading and one row for the first bank, a blank line, then the second bank.
  ASSERT_EQ(lines.size(), 3u + 1u + 4u) << table.Stdout;
  // rfind with position 0 can only match at the start, so this tests how the line begins.
  EXPECT_EQ(lines[0].rfind("one.sb0: version", 0), 0u);
  EXPECT_EQ(lines[3], "");
  EXPECT_EQ(lines[4].rfind("two.sb0: version", 0), 0u);
  EXPECT_NE(lines[7].find("third.wav"), std::string::npos);

  const ProcessResult json = Companion({"list", "--json", "one.sb0", "gone.sb0", "two.sb0"});
  EXPECT_EQ(json.ExitStatus, 2);
  EXPECT_EQ(json.Stderr, gone);
  const nlohmann::json doc = nlohmann::json::parse(json.Stdout);
  const nlohmann::json& banks = doc.at("banks");
  // The unreadable bank keeps its place in the array, with an error in place of its entries, so
  // the results can be matched to the arguments by position.
  ASSERT_EQ(banks.size(), 3u);
  EXPECT_EQ(banks.at(0).at("entries").size(), 1u);
  EXPECT_EQ(banks.at(1).at("bank").at("text"), "gone.sb0");
  EXPECT_NE(banks.at(1).at("error").get<std::string>().find("cannot read the bank"),
            std::string::npos);
  EXPECT_FALSE(banks.at(1).contains("entries"));
  EXPECT_EQ(banks.at(2).at("entries").at(1).at("output_file").at("text"), "third.wav");
  EXPECT_EQ(banks.at(2).at("counts").at("in_bank_sounds"), 2);

  // A table cut short is a warning of its bank alone.
  two.WriteTo(At("two.sb0"), 28 + 132 + 10);
  const ProcessResult cut = Companion({"list", "--tsv", "one.sb0", "two.sb0"});
  EXPECT_EQ(cut.ExitStatus, 1);
  // The file is cut to 170 bytes, the header, one record and 10 bytes of the next. That leaves the
  // heading and one row from each bank; the first is listed as before.
  EXPECT_EQ(std::count(cut.Stdout.begin(), cut.Stdout.end(), '\n'), 1 + 1 + 1);
  EXPECT_EQ(cut.Stderr.rfind("two.sb0: warning: the entry table is cut short", 0), 0u);
}

// A pattern is tried on an entry's name and on its output file, without regard to letter case.
// Like grep, the command exits with 0 for a match and 1 for none, and with 2 when a bank could not
// be read, even if another one had a match.
TEST_F(CommandsTest, FindMatchesNamesAndOutputFilesAcrossBanks) {
  StreamFileBuilder stream;
  const StreamPartSpec p = MonoPart(2, 8, 1);
  stream.Append(p);
  stream.WriteTo(At("s.str"));
  BankBuilder music, voices;
  music.AddStreamPart("s.str", 0, StreamPartSize(p));
  // 88200 bytes of 16-bit mono are 44100 frames, which at 44100 Hz is the 1.000 expected below.
  music.AddInBankSound("Theme\tA.WAV", PatternBytes(44100 * 2, 1), {16, 1, 44100});
  voices.AddInBankSound("x/hello.wav", PatternBytes(4, 2));
  voices.AddOther(0, "hello.txt");
  voices.AddInBankSound("bye.wav", PatternBytes(4, 3));
  music.WriteTo(At("music.sb0"));
  voices.WriteTo(At("voices.sb0"));

  // The fields of an expected row are the bank, index, name, output file, duration in seconds and
  // the file extract writes. A skipped entry has only the first three, followed by three tabs for
  // the empty ones.
  struct FindCase {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  const std::vector<FindCase> cases = {
      // The last field is the file extract writes: on Windows the tab the system refuses in a
      // name is written as '_'.
      {{"theme?a.wav", "music.sb0", "voices.sb0"},
       0,
       "music.sb0\t1\tTheme\\tA.WAV\tTheme\\tA.WAV\t1.000\t" +
           e2e::PerPlatform{"Theme\\tA.WAV", "Theme_A.WAV"}.Get() + "\n"},
      // A streamed part matches by its group file; a renamed sound by its name or its file.
      {{"MUSIC_*", "music.sb0"}, 0, "music.sb0\t0\ts.str\tmusic_1.wav\t0.001\tmusic_1.wav\n"},
      {{"x_*", "voices.sb0"}, 0, "voices.sb0\t0\tx/hello.wav\tx_hello.wav\t0.000\tx_hello.wav\n"},
      {{"*hello*", "voices.sb0"},
       0,
       "voices.sb0\t0\tx/hello.wav\tx_hello.wav\t0.000\tx_hello.wav\nvoices.sb0\t1\thello.txt"
       "\t\t\t\n"},
      {{"*.ogg", "music.sb0", "voices.sb0"}, 1, ""},
      {{"bye.*", "gone.sb0", "voices.sb0"}, 2, "voices.sb0\t2\tbye.wav\tbye.wav\t0.000\tbye.wav\n"},
      // Without '*' or '?' a pattern finds the names that hold it, in either letter case.
      {{"HELLO", "voices.sb0"},
       0,
       "voices.sb0\t0\tx/hello.wav\tx_hello.wav\t0.000\tx_hello.wav\nvoices.sb0\t1\thello.txt"
       "\t\t\t\n"},
      {{"ic_", "music.sb0", "voices.sb0"},
       0,
       "music.sb0\t0\ts.str\tmusic_1.wav\t0.001\tmusic_1.wav\n"},
      {{"hello.wav.", "voices.sb0"}, 1, ""},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(c.args[0]);
    std::vector<std::string> args{"find"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = Companion(args);
    EXPECT_EQ(r.ExitStatus, c.status);
    EXPECT_EQ(r.Stdout, c.out);
    // Only the case with gone.sb0 expects status 2, so the status is enough to tell which stderr
    // is due.
    EXPECT_EQ(r.Stderr,
              c.status == 2 ? "gone.sb0: error: cannot read the bank: " + NoSuchFile() + "\n" : "");
  }

  // A bank of a version that is not accepted is unusable too; the JSON form holds the same.
  BankBuilder bad;
  bad.SetVersion(0x00120007);
  // This name matches the pattern, so the two results below also show that nothing is taken from a
  // bank that was refused.
  bad.AddInBankSound("hello.wav", PatternBytes(4, 1));
  bad.WriteTo(At("bad.sb0"));
  const ProcessResult r = Companion({"find", "--json", "*HELLO*", "bad.sb0", "voices.sb0"});
  EXPECT_EQ(r.ExitStatus, 2);
  EXPECT_NE(r.Stderr.find("bad.sb0: error: version 0x00120007"), std::string::npos) << r.Stderr;
  const nlohmann::json matches = nlohmann::json::parse(r.Stdout);
  ASSERT_EQ(matches.size(), 2u);
  EXPECT_EQ(matches.at(0).at("bank").at("text"), "voices.sb0");
  EXPECT_EQ(matches.at(0).at("index"), 0);
  EXPECT_EQ(matches.at(0).at("name").at("text"), "x/hello.wav");
  EXPECT_EQ(matches.at(0).at("output_file").at("hex"), HexOf("x_hello.wav"));
  // The 4 bytes of the sound make 2 frames of 2 bytes.
  EXPECT_EQ(matches.at(0).at("frames"), 2);
  EXPECT_EQ(matches.at(1).at("index"), 1);
  EXPECT_TRUE(matches.at(1).at("output_file").is_null());
  EXPECT_TRUE(matches.at(1).at("frames").is_null());
  EXPECT_TRUE(matches.at(1).at("duration_seconds").is_null());
  const ProcessResult none = Companion({"find", "--json", "*.ogg", "voices.sb0"});
  EXPECT_EQ(none.ExitStatus, 1);
  // Without a match the output is still a JSON document, an empty one, and the status alone says
  // that nothing was found.
  EXPECT_TRUE(nlohmann::json::parse(none.Stdout).empty());
}

// A failed write to stdout must be reported as such. Reading and writing take place in the same
// run, so the failure could be mistaken for one of the bank, which would send the user looking in
// the wrong place.
TEST_F(CommandsTest, AFailingOutputIsNotTakenForAnUnreadableBank) {
  BankBuilder bank;
  // Enough rows that the output fills more than one write.
  const std::string name = "sound.wav";
  for (int i = 0; i < 2000; ++i) bank.AddInBankSound(name, PatternBytes(2, 1));
  bank.WriteTo(At("bank.sb0"));
  ProcessOptions options;
  // Runs in the child process, so the test's own stdout is left alone. On Linux writes to
  // /dev/full fail as if the disk were full; putting it in place of descriptor 1 makes the
  // command's output fail.
  options.ChildSetup = [] {
    const int full = open("/dev/full", O_WRONLY);
    if (full >= 0) dup2(full, 1);
  };
  for (const std::vector<std::string>& args : {std::vector<std::string>{"list", "bank.sb0"},
                                               {"list", "--json", "bank.sb0"},
                                               {"list", "--tsv", "bank.sb0"},
                                               {"find", "s*", "bank.sb0"}}) {
    SCOPED_TRACE(args[1]);
    const ProcessResult r = Companion(args, options);
    EXPECT_EQ(r.ExitStatus, 2);
    // The message starts with the program's name and not with that of the bank, which is how other
    // errors about a bank begin.
    EXPECT_EQ(r.Stderr.rfind("sb0: ", 0), 0u) << r.Stderr;
    EXPECT_EQ(r.Stderr.find("cannot read the bank"), std::string::npos) << r.Stderr;
  }
}

// Shows that the commands write rows as they go: the address space is limited to less than rows
// held for all the entries would need, and the runs must still end with the full number of rows.
TEST_F(CommandsTest, ListingAndSearchStayWithinAFixedMemoryBound) {
  // Under a wrapper such as Wine the limit would also bear on the wrapper's own memory and say
  // nothing about the companion.
  if (!e2e::ToolRunsDirectly()) GTEST_SKIP() << "an address-space limit on the companion itself";
  if (e2e::ToolIsSanitized()) GTEST_SKIP() << "sanitizers need address space no limit may cut";
  // 300,000 entries (40 MB of table): in-bank sounds, runs of streamed parts, skipped entries.
  constexpr std::size_t kEntries = 300000;
  StreamFileBuilder stream;
  const StreamPartSpec p = MonoPart(2, 8, 1);
  stream.Append(p);
  stream.WriteTo(At("s.str"));
  BankBuilder bank;
  // The three kinds take turns, so no two streamed parts are adjacent and each is a group of its
  // own. This gives 100,000 groups, which tests the group bookkeeping as well as the rows.
  for (std::size_t i = 0; i < kEntries; ++i) {
    if (i % 3 == 0) {
      // Only the record is added, with a DataSize but no sound bytes, which keeps the size of the
      // bank down to its table.
      EntrySpec e;
      e.Name = "sound_" + std::to_string(i) + ".wav";
      e.DataSize = 64;
      bank.AddEntry(e);
    } else if (i % 3 == 1) {
      bank.AddStreamPart("s.str", 0, StreamPartSize(p));
    } else {
      bank.AddOther(0, "other");
    }
  }
  bank.WriteTo(At("big.sb0"));

  // 64 MiB of address space: the program itself needs a few; a row kept per entry would need
  // hundreds.
  constexpr rlim_t kLimit = 64u << 20;
  ProcessOptions options;
  // The limit is set in the child, both soft and hard, so it does not bind the test process, which
  // builds the bank and later parses the large JSON output.
  options.ChildSetup = [] {
    const rlimit limit{kLimit, kLimit};
    setrlimit(RLIMIT_AS, &limit);
  };
  options.Timeout = std::chrono::seconds(120);
  struct BoundCase {
    std::vector<std::string> args;
    // The number of lines to expect; 0 marks the JSON form, which is parsed and counted by entries
    // instead.
    std::size_t lines;
  };
  // The table has two lines above its rows and the TSV form one, which gives 300,002 and 300,001
  // lines. The search matches only the in-bank sounds, a third of the entries.
  const std::vector<BoundCase> cases = {
      {{"list", "big.sb0"}, 2 + kEntries},
      {{"list", "--tsv", "big.sb0"}, 1 + kEntries},
      {{"list", "--json", "big.sb0"}, 0},
      {{"find", "sound_*", "big.sb0"}, kEntries / 3},
  };
  for (const BoundCase& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    const ProcessResult r = Companion(c.args, options);
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
    EXPECT_EQ(r.Stderr, "");
    if (c.lines > 0) {
      EXPECT_EQ(static_cast<std::size_t>(std::count(r.Stdout.begin(), r.Stdout.end(), '\n')),
                c.lines);
    } else {
      const nlohmann::json doc = nlohmann::json::parse(r.Stdout);
      EXPECT_EQ(doc.at("banks").at(0).at("entries").size(), kEntries);
      // As no streamed part has another next to it, there are as many groups as parts.
      EXPECT_EQ(doc.at("banks").at(0).at("counts").at("groups"), kEntries / 3);
    }
  }
}

}  // namespace
}  // namespace sb0::testing
