// The files a run reads are never emptied or fed on: an output that is the bank or a stream file
// that an entry reads (before that output or after it), or a part's stream file that is the
// group file being written, fails before a byte of it changes, and an output name is written
// only as a regular file, never through a link, a FIFO or a device.
// Each row also runs `sb0 check` on the same arguments, which must predict the failure.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "hostile.h"

namespace sb0::hostile {
namespace {

using e2e::ExpectFile;
using e2e::kFailureMessage;
using e2e::kLineEnd;
using e2e::Prefix;
using testing::BankBuilder;
using testing::ExpectedWav;
using testing::ExpectedWavWithSizes;
using testing::PatternBytes;
using testing::StreamFileBuilder;
using testing::TempDir;

enum class Where { Both, Posix, Windows };

struct Row {
  const char* what;
  Where where;
  // Writes the bank, its stream files and whatever stands at the output names.
  std::function<void(const TempDir&)> make;
  // sb0decode's arguments, run in the row's directory; the same bank and OUTDIR go to check.
  std::function<std::vector<std::string>(const TempDir&)> args;
  // What the tool prints after the banner (the banner is left out when /q is given).
  std::string console;
  // Files, relative to the row's directory, that no run may change.
  std::vector<std::string> inputs;
  // A piece of the error sb0 check gives for the row; empty: check finds no error.
  std::string checkSays;
  // Further expectations on what the run left.
  std::function<void(const TempDir&)> after = {};
};

StreamPartSpec Part(std::uint8_t seed) {
  StreamPartSpec p;
  p.LeadInSamples = 3;
  p.Predictor0 = 0x0100;
  p.StepIndex0 = 20;
  p.LeadIn = PatternBytes(6, seed);
  p.Adpcm = PatternBytes(40, static_cast<std::uint8_t>(seed + 1));
  return p;
}

const Bytes kSound = PatternBytes(12, 71);

// A bank of in-bank sounds named as given, each holding kSound.
std::function<void(const TempDir&)> SoundsBank(const std::string& bank,
                                               std::vector<std::string> names) {
  return [bank, names](const TempDir& dir) {
    BankBuilder b;
    for (const std::string& name : names) b.AddInBankSound(name, kSound);
    b.WriteTo(dir / bank);
  };
}

// A bank of streamed parts of one format, each naming its stream file; every stream file named
// here holds Part(seed) at offset 0 unless it is the group file the run makes.
void WriteStreamFiles(const TempDir& dir, const std::vector<std::string>& streamFiles) {
  for (const std::string& file : streamFiles) {
    StreamFileBuilder stream;
    stream.Append(Part(81));
    stream.WriteTo(dir / file);
  }
}

const std::uint32_t kPartSize = testing::StreamPartSize(Part(81));

std::function<void(const TempDir&)> PartsBank(const std::string& bank,
                                              std::vector<std::string> streamNames,
                                              std::vector<std::string> streamFiles) {
  return [bank, streamNames, streamFiles](const TempDir& dir) {
    WriteStreamFiles(dir, streamFiles);
    BankBuilder b;
    for (const std::string& name : streamNames) b.AddStreamPart(name, 0, kPartSize);
    b.WriteTo(dir / bank);
  };
}

// A bank of in-bank sounds and streamed parts in the order given: a name is an in-bank sound
// holding kSound, an empty name a part of Part(81) in the stream file `streamFiles[0]`; every
// stream file named holds Part(81).
std::function<void(const TempDir&)> MixedBank(const std::string& bank,
                                              std::vector<std::string> names,
                                              std::vector<std::string> streamFiles) {
  return [bank, names, streamFiles](const TempDir& dir) {
    WriteStreamFiles(dir, streamFiles);
    BankBuilder b;
    for (const std::string& name : names) {
      if (name.empty()) {
        b.AddStreamPart(streamFiles.front(), 0, kPartSize);
      } else {
        b.AddInBankSound(name, kSound);
      }
    }
    b.WriteTo(dir / bank);
  };
}

std::function<std::vector<std::string>(const TempDir&)> Args(std::vector<std::string> args) {
  return [args](const TempDir&) { return args; };
}

void Do(bool ok, const char* what) { ASSERT_TRUE(ok) << what << ": " << std::strerror(errno); }

std::map<std::string, Bytes> Snapshot(const TempDir& dir, const std::vector<std::string>& files) {
  std::map<std::string, Bytes> bytes;
  for (const std::string& file : files) bytes[file] = testing::ReadFileBytes(dir / file);
  return bytes;
}

bool IsLink(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

class InputsTest : public e2e::ToolTest {};

TEST_F(InputsTest, NoRunDestroysWhatItReads) {
  const std::string failed = kFailureMessage + kLineEnd;
  const std::string banner = e2e::BannerLine();
  const Bytes partOutput = PartOutput(Part(81), 40);
  const Row rows[] = {
      {.what = "the bank named as an entry, no OUTDIR",
       .where = Where::Both,
       .make = SoundsBank("bank.sb0", {"a.wav", "bank.sb0", "b.wav"}),
       .args = Args({"bank.sb0"}),
       .console = banner + Prefix("bank.sb0") + "." + failed,
       .inputs = {"bank.sb0"},
       .checkSays = "is written to the bank itself",
       .after =
           [](const TempDir& dir) {
             ExpectFile(dir / "a.wav", ExpectedWav(16, 1, 22050, kSound));
             EXPECT_FALSE(testing::PathExists(dir / "b.wav"));
           }},
      {.what = "the bank named as an entry, OUTDIR the bank's directory",
       .where = Where::Both,
       .make =
           [](const TempDir& dir) {
             testing::MakeDirectory(dir / "snd");
             SoundsBank("snd/bank.sb0", {"bank.sb0"})(dir);
           },
       .args = Args({"snd/bank.sb0", "snd", "/q"}),
       .console = Prefix("snd/bank.sb0") + failed,
       .inputs = {"snd/bank.sb0"},
       .checkSays = "is written to the bank itself"},
      {.what = "a hard link to the bank under an entry's name",
       .where = Where::Both,
       .make =
           [](const TempDir& dir) {
             SoundsBank("bank.sb0", {"alias.wav"})(dir);
             Do(::link((dir / "bank.sb0").c_str(), (dir / "alias.wav").c_str()) == 0, "link");
           },
       .args = Args({"bank.sb0", ".", "/q"}),
       .console = Prefix("bank.sb0") + failed,
       .inputs = {"bank.sb0"},
       .checkSays = "is written to the bank itself"},
      {.what = "a stream file named like its own group file",
       .where = Where::Both,
       .make = PartsBank("g.sb0", {"g_1.wav"}, {"g_1.wav"}),
       .args = Args({"g.sb0"}),
       .console = banner + Prefix("g.sb0") + failed,
       .inputs = {"g.sb0", "g_1.wav"},
       .checkSays = "is written to the stream file of its own part"},
      {.what = "a part whose stream file is the group file being written",
       .where = Where::Both,
       .make = PartsBank("bank.sb0", {"s.str", "bank_1.wav"}, {"s.str"}),
       .args = Args({"bank.sb0", ".", "/q"}),
       .console = Prefix("bank.sb0") + "." + failed,
       .inputs = {"bank.sb0", "s.str"},
       .checkSays = "which the extraction is writing",
       .after =
           [partOutput](const TempDir& dir) {
             // The group file keeps its provisional header and the first part, nothing more.
             ExpectFile(dir / "bank_1.wav", ExpectedWavWithSizes(16, 1, 22050, partOutput, 0, 0));
           }},
      // A stream file is the user's data before its part is read and after it.
      {.what = "an in-bank sound named like the stream file of a later part",
       .where = Where::Both,
       .make = MixedBank("bank.sb0", {"s1.str", ""}, {"s1.str"}),
       .args = Args({"bank.sb0"}),
       .console = banner + Prefix("bank.sb0") + failed,
       .inputs = {"bank.sb0", "s1.str"},
       .checkSays = "is the output of entry 0, which the extraction writes earlier: it fails there",
       .after = [](const TempDir& dir) { EXPECT_FALSE(testing::PathExists(dir / "bank_1.wav")); }},
      {.what = "an in-bank sound named like the stream file of an earlier part",
       .where = Where::Both,
       .make = MixedBank("bank.sb0", {"", "s1.str"}, {"s1.str"}),
       .args = Args({"bank.sb0", ".", "/q"}),
       .console = Prefix("bank.sb0") + "." + failed,
       .inputs = {"bank.sb0", "s1.str"},
       .checkSays = "which the extraction reads before: it fails there",
       .after =
           [partOutput](const TempDir& dir) {
             ExpectFile(dir / "bank_1.wav", ExpectedWav(16, 1, 22050, partOutput));
           }},
      {.what = "an in-bank sound written to the file a later part's stream name links to",
       .where = Where::Posix,
       .make =
           [](const TempDir& dir) {
             MixedBank("bank.sb0", {"real.str", ""}, {"link.str"})(dir);
             Do(::rename((dir / "link.str").c_str(), (dir / "real.str").c_str()) == 0, "rename");
             Do(::symlink("real.str", (dir / "link.str").c_str()) == 0, "symlink");
           },
       .args = Args({"bank.sb0", ".", "/q"}),
       .console = Prefix("bank.sb0") + failed,
       .inputs = {"bank.sb0", "real.str"},
       .checkSays = "is the output of entry 0, which the extraction writes earlier: it fails there",
       .after = [](const TempDir& dir) { EXPECT_TRUE(IsLink(dir / "link.str")); }},
      {.what = "a group file named like the stream file of a later group",
       .where = Where::Both,
       .make =
           [](const TempDir& dir) {
             // Two parts of two formats: the second starts group 2 and reads bank_1.wav.
             WriteStreamFiles(dir, {"s.str", "bank_1.wav"});
             BankBuilder b;
             b.AddStreamPart("s.str", 0, kPartSize);
             b.AddStreamPart("bank_1.wav", 0, kPartSize, {.SampleRate = 11025});
             b.WriteTo(dir / "bank.sb0");
           },
       .args = Args({"bank.sb0", ".", "/q"}),
       .console = Prefix("bank.sb0") + failed,
       .inputs = {"bank.sb0", "s.str", "bank_1.wav"},
       .checkSays = "is the output of entry 0, which the extraction writes earlier: it fails there",
       .after = [](const TempDir& dir) { EXPECT_FALSE(testing::PathExists(dir / "bank_2.wav")); }},
      {.what = "a live link at an output name",
       .where = Where::Posix,
       .make =
           [](const TempDir& dir) {
             SoundsBank("bank.sb0", {"a.wav"})(dir);
             testing::WriteFileText(dir / "outside.txt", "outside");
             testing::MakeDirectory(dir / "out");
             Do(::symlink("../outside.txt", (dir / "out/a.wav").c_str()) == 0, "symlink");
           },
       .args = Args({"bank.sb0", "out", "/q"}),
       .console = Prefix("bank.sb0") + failed,
       .inputs = {"bank.sb0", "outside.txt"},
       .checkSays = "is a link",
       .after = [](const TempDir& dir) { EXPECT_TRUE(IsLink(dir / "out/a.wav")); }},
      {.what = "a dangling link at an output name",
       .where = Where::Posix,
       .make =
           [](const TempDir& dir) {
             PartsBank("bank.sb0", {"s.str"}, {"s.str"})(dir);
             testing::MakeDirectory(dir / "out");
             Do(::symlink("../made.wav", (dir / "out/bank_1.wav").c_str()) == 0, "symlink");
           },
       .args = Args({"bank.sb0", "out", "/q"}),
       .console = Prefix("bank.sb0") + failed,
       .inputs = {"bank.sb0", "s.str"},
       .checkSays = "is a link",
       .after =
           [](const TempDir& dir) {
             EXPECT_TRUE(IsLink(dir / "out/bank_1.wav"));
             EXPECT_FALSE(testing::PathExists(dir / "made.wav"));
           }},
      {.what = "a FIFO at an output name, for a sound larger than a pipe holds",
       .where = Where::Both,
       .make =
           [](const TempDir& dir) {
             BankBuilder b;
             b.AddInBankSound("a.wav", PatternBytes(256 * 1024, 72));
             b.WriteTo(dir / "bank.sb0");
             testing::MakeDirectory(dir / "out");
             Do(::mkfifo((dir / "out/a.wav").c_str(), 0666) == 0, "mkfifo");
           },
       .args = Args({"bank.sb0", "out", "/q"}),
       .console = Prefix("bank.sb0") + failed,
       .inputs = {"bank.sb0"},
       .checkSays = "not a regular file"},
      {.what = "the bank named in another letter case",
       .where = Where::Windows,
       .make = SoundsBank("bank.sb0", {"BANK.SB0"}),
       .args = Args({"bank.sb0"}),
       .console = banner + Prefix("bank.sb0") + failed,
       .inputs = {"bank.sb0"},
       .checkSays = "is written to the bank itself"},
      {.what = "the bank named with a trailing dot",
       .where = Where::Windows,
       .make = SoundsBank("bank.sb0", {"bank.sb0."}),
       .args = Args({"bank.sb0"}),
       .console = banner + Prefix("bank.sb0") + failed,
       .inputs = {"bank.sb0"},
       .checkSays = "is written to the bank itself"},
      {.what = "the bank named with a trailing blank",
       .where = Where::Windows,
       .make = SoundsBank("bank.sb0", {"bank.sb0 "}),
       .args = Args({"bank.sb0"}),
       .console = banner + Prefix("bank.sb0") + failed,
       .inputs = {"bank.sb0"},
       .checkSays = "is written to the bank itself"},
      {.what = "a stream file reached through a trailing dot",
       .where = Where::Windows,
       .make = PartsBank("g.sb0", {"g_1.wav."}, {"g_1.wav"}),
       .args = Args({"g.sb0"}),
       .console = banner + Prefix("g.sb0") + failed,
       .inputs = {"g.sb0", "g_1.wav"},
       .checkSays = "is written to the stream file of its own part"},
      {.what = "COM with a superscript digit as an in-bank name",
       .where = Where::Windows,
       .make = SoundsBank("bank.sb0", {"COM\xB9"}),
       .args = Args({"bank.sb0", "out", "/q"}),
       .console = Prefix("bank.sb0") + "." + kLineEnd,
       .inputs = {"bank.sb0"},
       .checkSays = "",
       .after =
           [](const TempDir& dir) {
             // Code page 1252's superscript one, stored by Wine in UTF-8.
             ExpectFile(dir / "out/_COM\xC2\xB9", ExpectedWav(16, 1, 22050, kSound));
           }},
      {.what = "a bank named like a device, given through \\\\?\\",
       .where = Where::Windows,
       .make = PartsBank("nul.x.sb0", {"s.str"}, {"s.str"}),
       .args =
           [](const TempDir& dir) {
             return std::vector<std::string>{"\\\\?\\" + e2e::ToolPath(dir / "nul.x.sb0")};
           },
       .console = "",  // filled in below: the prefix shows the path given
       .inputs = {"nul.x.sb0", "s.str"},
       .checkSays = "",
       .after =
           [partOutput](const TempDir& dir) {
             ExpectFile(dir / "_nul.x_1.wav", ExpectedWav(16, 1, 22050, partOutput));
           }},
      {.what = "a stream name that makes a network path",
       .where = Where::Windows,
       .make = PartsBank("bank.sb0", {"\\\\sb0-no-such-host\\share\\s.str"}, {}),
       .args = Args({"bank.sb0"}),
       .console = banner + Prefix("bank.sb0") + failed,
       .inputs = {"bank.sb0"},
       .checkSays = "a network or device path"},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    if (row.where == Where::Posix && e2e::ToolIsWindows()) continue;
    if (row.where == Where::Windows && !e2e::ToolIsWindows()) continue;
    TempDir dir;
    row.make(dir);
    const std::vector<std::string> args = row.args(dir);
    const std::map<std::string, Bytes> before = Snapshot(dir, row.inputs);
    std::string console = row.console;
    if (console.empty()) console = banner + Prefix(args[0]) + "." + kLineEnd;

    e2e::ProcessOptions options;
    options.Timeout = std::chrono::seconds(30);
    const e2e::ProcessResult check =
        e2e::RunCompanion(args.size() > 1 ? std::vector<std::string>{"check", args[0], args[1]}
                                          : std::vector<std::string>{"check", args[0]},
                          dir.Path(), options);
    if (row.checkSays.empty()) {
      EXPECT_NE(check.ExitStatus, 2) << check.Stderr;
    } else {
      EXPECT_EQ(check.ExitStatus, 2) << check.Stderr;
      EXPECT_NE(check.Stderr.find(": error: "), std::string::npos) << check.Stderr;
      EXPECT_NE(check.Stderr.find(row.checkSays), std::string::npos) << check.Stderr;
    }
    EXPECT_EQ(Snapshot(dir, row.inputs), before) << "check changed an input";

    e2e::ExpectRun(e2e::RunTool(args, dir.Path(), options), console);
    EXPECT_EQ(Snapshot(dir, row.inputs), before) << "the run changed an input";
    if (row.after) row.after(dir);
  }
}

}  // namespace
}  // namespace sb0::hostile
