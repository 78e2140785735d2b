// sb0 check against sb0decode on the same bank and OUTDIR: each row states the finding check
// gives and what the run then does (fails, or writes which files), and runs both.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/bank_builder.h"
#include "fixtures/private_root.h"
#include "fixtures/small_fs.h"
#include "fixtures/stream_parts.h"

namespace sb0::e2e {
namespace {

using testing::BankBuilder;
using testing::PatternBytes;
using testing::StreamFileBuilder;
using testing::StreamPartSpec;
using testing::TempDir;

// Each row is tied to the platform whose path rules it relies on. The loop drops Posix rows when
// ToolIsWindows() is true and Windows rows when it is false, so a case whose separators or
// messages differ stands in the table twice, as "a stream name with a .. level" does.
enum class Where { Both, Posix, Windows };

// Rows are filled by position, so a field added or moved here shifts the values in every row of
// the table.
struct Row {
  const char* what;
  Where where;
  // Writes the bank and whatever stands around it; returns a reason to skip the row, or "".
  std::function<std::string(const TempDir&)> make;
  // The bank path comes first and OUTDIR, if any, second. check gets the same list without the /q.
  std::vector<std::string> args;  // sb0decode's, run in the row's directory, /q appended
  int checkStatus;                // 0: clean; 1: warnings only; 2: an error
  // Pieces of check's stderr, each looked for on its own, so their order is not tested. An empty
  // list leaves only the status to compare.
  std::vector<std::string> checkSays;
  // Read from the run's stdout, because the loop expects exit status 0 whether or not the
  // extraction fails.
  bool runFails;
  // Only existence is tested, not content. A failing row may still list files, namely those
  // written before the run stops.
  std::vector<std::string> written;  // files the run leaves, relative to the row's directory
};

// Twelve bytes divide evenly into 2-byte and 4-byte frames, so a row that wants a frame-size
// warning has to bring data of another length.
const Bytes kSound = PatternBytes(12, 71);

// The stream files and the sizes stored in the banks both come from this one spec, which keeps the
// two in agreement.
StreamPartSpec Part() { return testing::SoundPart(); }

// Returns a maker and writes nothing yet. The names are captured by copy because the maker is kept
// in a Row and called long after this function returns. Makers that need more around the bank
// prepare it first, then call the result at once with their own directory.
std::function<std::string(const TempDir&)> Sounds(std::vector<std::string> names) {
  return [names](const TempDir& dir) {
    BankBuilder b;
    // The position in `names` is the entry number that check's messages quote: the second name is
    // entry 1.
    for (const std::string& name : names) b.AddInBankSound(name, kSound);
    b.WriteTo(dir / "bank.sb0");
    return std::string();
  };
}

// A bank at `bank` whose one part names `streamName`; the stream file is written at `streamAt`
// when it is given.
std::function<std::string(const TempDir&)> OnePart(std::string bank, std::string streamName,
                                                   std::string streamAt) {
  // The name stored in the bank and the place of the file are separate on purpose: a bank in snd
  // that names "../s.str" needs its file at s.str, one level up.
  return [=](const TempDir& dir) {
    // With an empty `streamAt` the stream's path is left to the caller, which has already put a
    // FIFO or a directory there.
    if (!streamAt.empty()) {
      StreamFileBuilder stream;
      stream.Append(Part());
      stream.WriteTo(dir / streamAt);
    }
    BankBuilder b;
    b.AddStreamPart(streamName, 0, testing::StreamPartSize(Part()));
    b.WriteTo(dir / bank);
    return std::string();
  };
}

// An output directory of `length` characters, in levels of at most 100.
std::string LongOutDir(std::size_t length) {
  // Lengths of 0 and 1 both give this single character, since the loop then never runs.
  std::string dir = "o";
  while (dir.size() < length) {
    // The 1 taken off pays for the slash. For 253 the length grows 1, 102, 203, and the last level
    // gets 253 - 203 - 1 = 49 characters, which ends at exactly 253. Levels of at most 100 keep
    // the limit on a single name out of play, so only the whole path's length matters.
    const std::size_t level = std::min<std::size_t>(length - dir.size() - 1, 100);
    dir += "/";
    dir += std::string(level, 'x');
  }
  return dir;
}

// Reads errno, so it has to be called straight after the call that failed. The text it returns
// makes the loop skip the row, not fail it.
std::string Check(bool ok, const char* what) {
  return ok ? std::string() : std::string(what) + ": " + std::strerror(errno);
}

// A tmpfs over dir/ro holding what `fill` puts there, then remounted read-only.
std::string ReadOnlyMount(const TempDir& dir, const std::function<void(const std::string&)>& fill,
                          std::vector<std::unique_ptr<testing::SmallFileSystem>>& mounts) {
  // A read-only mount refuses writes even to root, which permission bits alone would not do. The
  // directory has to exist before anything can be mounted over it.
  testing::MakeDirectory(dir / "ro");
  auto fs = std::make_unique<testing::SmallFileSystem>(dir / "ro", 1 << 20);
  // Without the mount the row has nothing to show, so the reason goes back as the row's skip text.
  if (!fs->Mounted()) return "needs a tmpfs mount: " + fs->Why();
  // Filling has to happen between the mount and the remount: earlier files would be hidden beneath
  // the tmpfs, later ones refused.
  fill(dir / "ro");
  const std::string why = fs->RemountReadOnly();
  // Ownership moves to the caller's vector so that the mount object outlives this function and is
  // still there for check and the run. This happens even when the remount gave a reason to skip.
  mounts.push_back(std::move(fs));
  return why;
}

class CheckPredictsTest : public ToolTest {};

// check and sb0decode both run on each row that fits the platform and could be set up.
// Expectations do not stop the loop, so one wrong row leaves the others tested.
TEST_F(CheckPredictsTest, EachFindingMatchesWhatTheRunDoes) {
  // Declared before the table because makers hold a reference to it and add to it while the loop
  // runs.
  std::vector<std::unique_ptr<testing::SmallFileSystem>> mounts;
  const std::string longLevel(300, 'd');
  std::string overPathMax;
  // Twenty levels of 251 bytes with their slash make 5020, past Linux's PATH_MAX of 4096, while
  // each level alone is a legal name. Only the total can be the cause of the refusal.
  for (int i = 0; i < 20; ++i) overPathMax += std::string(250, 'p') + "/";
  // 251 + 4 = 255 bytes, so the bank itself can still be created, but its group file swaps ".sb0"
  // for "_1.wav" and comes to 257.
  const std::string longBank = std::string(251, 'b') + ".sb0";
  // NAME_MAX is 255: a level or a file name of 255 bytes is made, one of 256 refused.
  const std::string level255(255, 'n'), level256(256, 'n');
  const std::string bank255 = std::string(249, 'g') + ".sb0";  // its group file: 255 bytes
  // The bank's own name takes 254 bytes and is legal. The group file's takes 250 + 6 = 256, one
  // too many.
  const std::string bank256 = std::string(250, 'g') + ".sb0";
  // 2 + 250 = 252 characters: under the limit of 260 there is room for a separator and a
  // five-character name, but not for one of forty.
  const std::string longOutDir = "o/" + std::string(250, 'L');

  // Building the table touches no files, as the makers are only called in the loop. Every row that
  // runs gets a directory of its own, so names such as bank.sb0 and out can repeat freely.
  const Row rows[] = {
      {"no OUTDIR: a file at an output name in the current directory",
       Where::Both,
       [](const TempDir& dir) {
         testing::WriteFileText(dir / "a.wav", "old");
         return Sounds({"a.wav"})(dir);
       },
       {"bank.sb0"},
       1,
       {"a.wav: warning: already exists"},
       false,
       {"a.wav"}},
      {"no OUTDIR: a directory at an output name in the current directory",
       Where::Both,
       [](const TempDir& dir) {
         // The directory holds the very name the sound would be written to, so the output file
         // cannot be opened there.
         testing::MakeDirectory(dir / "a.wav");
         return Sounds({"a.wav"})(dir);
       },
       {"bank.sb0"},
       2,
       {"a.wav: error: is a directory"},
       true,
       {}},
      {"OUTDIR a dangling link",
       Where::Posix,
       [](const TempDir& dir) {
         // The name is taken although its target does not exist, so mkdir on it fails instead of
         // making the directory.
         if (::symlink("nowhere", (dir / "out").c_str()) != 0) return Check(false, "symlink");
         return Sounds({"a.wav"})(dir);
       },
       {"bank.sb0", "out"},
       2,
       {"out: error: the output directory cannot be created here"},
       true,
       {}},
      {"OUTDIR a link loop",
       Where::Posix,
       [](const TempDir& dir) {
         // The link points at itself, so resolving out/x never reaches a directory.
         if (::symlink("out", (dir / "out").c_str()) != 0) return Check(false, "symlink");
         return Sounds({"a.wav"})(dir);
       },
       {"bank.sb0", "out/x"},
       2,
       {"error: the output directory cannot be created here"},
       true,
       {}},
      {"OUTDIR with a level longer than a name may be",
       Where::Both,
       Sounds({"a.wav"}),
       {"bank.sb0", "out/" + longLevel},
       2,
       {"error: the output directory cannot be created here"},
       true,
       {}},
      {"OUTDIR with a level of 255 bytes",
       Where::Posix,
       Sounds({"a.wav"}),
       {"bank.sb0", "out/" + level255},
       0,
       {},
       false,
       {"out/" + level255 + "/a.wav"}},
      {"OUTDIR with a level of 256 bytes",
       Where::Posix,
       Sounds({"a.wav"}),
       {"bank.sb0", "out/" + level256},
       2,
       {"error: the output directory cannot be created here"},
       true,
       {}},
      {"a group file name of 255 bytes",
       Where::Posix,
       OnePart(bank255, "s.str", "s.str"),
       {bank255},
       0,
       {},
       false,
       {std::string(249, 'g') + "_1.wav"}},
      {"a group file name of 256 bytes",
       Where::Posix,
       OnePart(bank256, "s.str", "s.str"),
       {bank256},
       2,
       {"error: group file 1 (entry 0): the system refuses the output path"},
       true,
       {}},
      {"OUTDIR longer than a path may be",
       Where::Posix,
       Sounds({"a.wav"}),
       {"bank.sb0", overPathMax},
       2,
       {"error: the output directory cannot be created here"},
       true,
       {}},
      {"OUTDIR under a read-only directory",
       Where::Posix,
       [&mounts](const TempDir& dir) {
         const std::string why = ReadOnlyMount(
             dir, [](const std::string&) {}, mounts);
         // The bank is written beside ro, not inside it, so the read-only mount does not get in
         // its way.
         return why.empty() ? Sounds({"a.wav"})(dir) : why;
       },
       {"bank.sb0", "ro/out"},
       2,
       {"ro/out: error: the output directory cannot be created here"},
       true,
       {}},
      {"an existing output file that cannot be written",
       Where::Posix,
       [&mounts](const TempDir& dir) {
         // a.wav has to be put there by the fill step, since nothing can be created in ro after
         // the remount.
         const std::string why = ReadOnlyMount(
             dir, [](const std::string& ro) { testing::WriteFileText(ro + "/a.wav", "old"); },
             mounts);
         return why.empty() ? Sounds({"a.wav"})(dir) : why;
       },
       {"bank.sb0", "ro"},
       2,
       {"ro/a.wav: error: already exists and cannot be written"},
       true,
       {}},
      {"a group file name longer than a name may be",
       Where::Posix,
       OnePart(longBank, "s.str", "s.str"),
       {longBank},
       2,
       {"error: group file 1 (entry 0): the system refuses the output path"},
       true,
       {}},
      {"header fields common readers reject",
       Where::Both,
       [](const TempDir& dir) {
         BankBuilder b;
         // The braces hold BitsPerSample, Channels and SampleRate in that order. Each entry breaks
         // one rule, so each expected message belongs to one entry, and all four files are still
         // written.
         b.AddInBankSound("c.wav", kSound, {16, 0, 22050});
         b.AddInBankSound("r.wav", kSound, {16, 1, 0});
         b.AddInBankSound("b.wav", kSound, {12, 1, 22050});
         // 16 bits in 2 channels make 4-byte frames, and 13 = 3 * 4 + 1 leaves one byte over.
         b.AddInBankSound("f.wav", PatternBytes(13, 1), {16, 2, 22050});
         b.WriteTo(dir / "bank.sb0");
         return std::string();
       },
       {"bank.sb0", "out"},
       1,
       {"entry 0: Channels is 0", "entry 1: SampleRate is 0",
        "entry 2: BitsPerSample 12 is not a positive multiple of 8",
        "entry 3: the data's 13 bytes are not a whole number of 4-byte frames"},
       false,
       {"out/c.wav", "out/r.wav", "out/b.wav", "out/f.wav"}},
      {"a group file whose header rejects its data",
       Where::Both,
       [](const TempDir& dir) {
         StreamFileBuilder stream;
         stream.Append(Part());
         stream.WriteTo(dir / "s.str");
         BankBuilder b;
         // Two channels declared for a mono part: the data is not a whole number of frames.
         b.AddStreamPart("s.str", 0, testing::StreamPartSize(Part()), {16, 2, 0});
         b.WriteTo(dir / "bank.sb0");
         return std::string();
       },
       {"bank.sb0", "out"},
       1,
       {"entry 0: SampleRate is 0",
        "group file 1 (entries 0 to 0): the data's 166 bytes are not a whole number of 4-byte "
        "frames"},
       false,
       {"out/bank_1.wav"}},
      {"a stream name with a .. level",
       Where::Posix,
       [](const TempDir& dir) {
         // The stream name is joined to the bank's directory, which gives snd/../s.str, the file
         // in the row's own directory.
         testing::MakeDirectory(dir / "snd");
         return OnePart("snd/bank.sb0", "../s.str", "s.str")(dir);
       },
       {"snd/bank.sb0", "out"},
       1,
       {"reads \"snd/../s.str\" outside the bank's directory"},
       false,
       {"out/bank_1.wav"}},
      {"a stream name with a .. level",
       Where::Windows,
       [](const TempDir& dir) {
         testing::MakeDirectory(dir / "snd");
         return OnePart("snd/bank.sb0", "..\\s.str", "s.str")(dir);
       },
       {"snd\\bank.sb0", "out"},
       1,
       {"reads \"snd\\..\\s.str\" outside the bank's directory"},
       false,
       {"out/bank_1.wav"}},
      // The companion splits the path where the system does and reads snd/s.str; sb0decode
      // keeps the format's rule, and check says what it does instead.
      {"a / in the bank path's name on Windows",
       Where::Windows,
       [](const TempDir& dir) {
         testing::MakeDirectory(dir / "snd");
         testing::MakeDirectory(dir / "out");
         // Windows takes either slash as a separator when it opens a file, so
         // "out\\snd/bank_1.wav" lands in this directory, which has to exist by then.
         testing::MakeDirectory(dir / "out/snd");
         // The bank is written twice with the same content; what differs is the stream file. This
         // call puts one beside the bank for the companion, the next puts one in the current
         // directory for sb0decode.
         OnePart("snd/bank.sb0", "s.str", "snd/s.str")(dir);
         return OnePart("snd/bank.sb0", "s.str", "s.str")(dir);
       },
       {"snd/bank.sb0", "out"},
       1,
       {"snd/bank.sb0: warning: sb0decode takes the '/' in this bank path for an ordinary byte: "
        "it would write the group files as \"out\\snd/bank_1.wav\" and look for the stream "
        "files in the current directory; give it the path as \"snd\\bank.sb0\""},
       false,
       {"out/snd/bank_1.wav"}},
      {"a FIFO as the stream file",
       Where::Posix,
       [](const TempDir& dir) {
         // Nothing ever writes to this FIFO, so a plain blocking open for reading would wait on
         // it. check has to see the file's type and report that instead.
         if (::mkfifo((dir / "s.str").c_str(), 0666) != 0) return Check(false, "mkfifo");
         return OnePart("bank.sb0", "s.str", "")(dir);
       },
       {"bank.sb0", "out"},
       2,
       {"s.str: error: cannot open the stream file of entry 0: not a "
        "regular file"},
       true,
       {}},
      {"a directory as the stream file",
       Where::Both,
       [](const TempDir& dir) {
         // The expected message stops after "entry 0: ", so the reason that follows it is left
         // untested.
         testing::MakeDirectory(dir / "s.str");
         return OnePart("bank.sb0", "s.str", "")(dir);
       },
       {"bank.sb0", "out"},
       2,
       {"s.str: error: cannot open the stream file of entry 0: "},
       true,
       {}},
      {"a stream file that an earlier in-bank sound would replace",
       Where::Both,
       [](const TempDir& dir) {
         StreamFileBuilder stream;
         stream.Append(Part());
         stream.WriteTo(dir / "s.str");
         BankBuilder b;
         // The order matters: as entry 0 this sound is written before entry 1 reads its stream.
         // With OUTDIR "." both names mean the same s.str.
         b.AddInBankSound("s.str", kSound);
         b.AddStreamPart("s.str", 0, testing::StreamPartSize(Part()));
         b.WriteTo(dir / "bank.sb0");
         return std::string();
       },
       {"bank.sb0", "."},
       2,
       {"s.str: error: entry 1: the stream file is the output of entry 0, which the extraction "
        "writes earlier"},
       true,
       {}},
      {"two output names of one existing file (a hard link)",
       Where::Posix,
       [](const TempDir& dir) {
         testing::MakeDirectory(dir / "out");
         testing::WriteFileText(dir / "out/a.wav", "old");
         // Both names lead to one file, so the second sound replaces the first one's data. Both
         // paths exist afterwards, which is all the written list asks.
         if (::link((dir / "out/a.wav").c_str(), (dir / "out/b.wav").c_str()) != 0) {
           return Check(false, "link");
         }
         return Sounds({"a.wav", "b.wav"})(dir);
       },
       {"bank.sb0", "out"},
       1,
       {"out/b.wav: warning: entries 0 and 1 are written to one existing file under two names"},
       false,
       {"out/a.wav", "out/b.wav"}},
      {"OUTDIR a \\\\?\\ root",
       Where::Windows,
       Sounds({"a.wav"}),
       {"bank.sb0", "\\\\?\\"},
       2,
       {"error: the output directory cannot be created here"},
       true,
       {}},
      {"OUTDIR a network root",
       Where::Windows,
       Sounds({"a.wav"}),
       {"bank.sb0", "\\\\sb0-no-such-host\\share"},
       2,
       {"error: the output directory cannot be created here"},
       true,
       {}},
      {"OUTDIR on a missing drive",
       Where::Windows,
       Sounds({"a.wav"}),
       {"bank.sb0", "Q:\\x"},
       2,
       {"Q:: error: the output directory cannot be created here"},
       true,
       {}},
      {"OUTDIR with a device name as a level",
       Where::Windows,
       Sounds({"a.wav"}),
       {"bank.sb0", "o/nul/x"},
       2,
       {"error: "},
       true,
       {}},
      {"an output path past the system's limit",
       Where::Windows,
       Sounds({"a.wav", std::string(36, 'b') + ".wav", "c.wav"}),
       {"bank.sb0", longOutDir},
       2,
       // OUTDIR\a.wav takes 258 bytes, the second name 293: the run stops there.
       {"error: entry 1: sb0decode's calls refuse a path of 260 characters or more"},
       true,
       {longOutDir + "/a.wav"}},
      {"an existing file under its long name and its short alias",
       Where::Windows,
       [](const TempDir& dir) {
         testing::MakeDirectory(dir / "out");
         // The second name is an alias of this file, so only the long name is expected after the
         // run.
         testing::WriteFileText(dir / "out/longfilename.wav", "old");
         // Wine's short alias of that name.
         return Sounds({"longfilename.wav", "LONG~42M.WAV"})(dir);
       },
       {"bank.sb0", "out"},
       1,
       {"entries 0 and 1 are written to one existing file under two names"},
       false,
       {"out/longfilename.wav"}},
      {"a byte Windows refuses in an in-bank name",
       Where::Windows,
       Sounds({"a?b.wav"}),
       {"bank.sb0", "out"},
       2,
       {"holds a byte the file system refuses"},
       true,
       {}},
      {"an in-bank name trimmed to nothing",
       Where::Windows,
       Sounds({". ."}),
       {"bank.sb0", "out"},
       2,
       {"is stored as nothing"},
       true,
       {}},
      {"an in-bank name with a trailing dot",
       Where::Windows,
       Sounds({"nul."}),
       {"bank.sb0", "out"},
       1,
       {"is written as \"_nul\""},
       false,
       {"out/_nul"}},
      {"names equal in the code page's letter case",
       Where::Windows,
       Sounds({"\xE9.wav", "\xC9.wav"}),
       {"bank.sb0", "out"},
       1,
       {"differ only in letter case"},
       false,
       {"out/\xC3\xA9.wav"}},
      {"OUTDIR with a trailing blank inside",
       Where::Windows,
       Sounds({"a.wav"}),
       {"bank.sb0", "out /x"},
       2,
       {"error: the output directory cannot be created here"},
       true,
       {}},
      // The level is made as "out", and the files are opened in "out ".
      {"OUTDIR that ends in a blank",
       Where::Windows,
       Sounds({"a.wav"}),
       {"bank.sb0", "out "},
       2,
       {"out : error: the output directory's name ends in a blank"},
       true,
       {}},
      // The ANSI calls take 259 characters and their terminator; the companion says where
      // sb0decode stops, though it writes such a path itself.
      {"an output path of 259 characters",
       Where::Windows,
       Sounds({"a.wav"}),
       {"bank.sb0", LongOutDir(259 - 6)},
       0,
       {},
       false,
       {LongOutDir(259 - 6) + "/a.wav"}},
      {"an output path of 260 characters",
       Where::Windows,
       Sounds({"a.wav"}),
       {"bank.sb0", LongOutDir(260 - 6)},
       2,
       {"error: entry 0: sb0decode's calls refuse a path of 260 characters or more: ",
        ": sb0decode fails there; sb0 extract writes it"},
       true,
       {}},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // The platform is tested before the maker is called, since makers use calls and names that
    // only suit their own system.
    if (row.where == Where::Posix && ToolIsWindows()) continue;
    if (row.where == Where::Windows && !ToolIsWindows()) continue;
    TempDir dir;
    // A row that cannot be set up is printed and passed over. GTEST_SKIP here would return from
    // the whole test and drop the rows that follow.
    if (const std::string skip = row.make(dir); !skip.empty()) {
      std::printf("row skipped (%s): %s\n", row.what, skip.c_str());
      continue;
    }
    ProcessOptions options;
    options.Timeout = std::chrono::seconds(30);
    std::vector<std::string> checkArgs{"check"};
    checkArgs.insert(checkArgs.end(), row.args.begin(), row.args.end());
    // check has to go first: the run creates output files, and check would then report them as
    // already existing.
    const ProcessResult check = RunCompanion(checkArgs, dir.Path(), options);
    EXPECT_EQ(check.ExitStatus, row.checkStatus) << check.Stderr;
    for (const std::string& piece : row.checkSays) {
      EXPECT_NE(check.Stderr.find(piece), std::string::npos) << piece << "\n" << check.Stderr;
    }

    std::vector<std::string> args = row.args;
    // Without a second argument /q would land in OUTDIR's place, where the next test shows it is
    // taken for a directory. The filler keeps it third.
    if (args.size() == 1) args.push_back("");
    args.push_back("/q");
    const ProcessResult run = RunTool(args, dir.Path(), options);
    EXPECT_EQ(run.ExitStatus, 0);
    // Compares two truth values, so an unexpected failure and a missing one both count against the
    // row.
    EXPECT_EQ(run.Stdout.find("Something really wrong") != std::string::npos, row.runFails)
        << run.Stdout;
    for (const std::string& file : row.written) {
      EXPECT_TRUE(testing::PathExists(dir / file)) << file;
    }
  }
}

// OUTDIR "/q" is the directory q at the root: check warns, and the run writes there. The run
// gets a root of the test's own, so that it never makes /q at the system's root, where another
// suite running at the same time would meet it.
TEST_F(CheckPredictsTest, OutDirSlashQWritesAtTheRoot) {
  // The bank goes into the fixture's directory, which check, the private root and the run all
  // share.
  BankBuilder b;
  b.AddInBankSound("sb0-check-q.wav", kSound);
  b.WriteTo(At("bank.sb0"));

  // check only looks: it runs as it is.
  const ProcessResult check = RunCompanion({"check", "bank.sb0", "/q"}, dir_.Path());
  // Status 1 means a warning only: "/q" is accepted as a directory, not refused.
  EXPECT_EQ(check.ExitStatus, 1) << check.Stderr;
  EXPECT_NE(check.Stderr.find("/q: warning: is the output directory, the directory q at the root"),
            std::string::npos)
      << check.Stderr;

  // Placed after check's expectations, so those still hold under Wine, where only the run is left
  // out.
  if (!ToolRunsDirectly()) {
    GTEST_SKIP() << "the run needs a root of its own: the tool as a native POSIX process (under "
                    "Wine RootsDrivesAndNetworkPathsOnWindows runs \"/q\" on a drive of its own)";
  }
  // The child needs two things from outside its new root: the tool's executable and the directory
  // with the bank.
  const testing::PrivateRoot root({ToolCommand({})[0], dir_.Path()});
  ProcessOptions options;
  options.ChildSetup = root.ChildSetup(dir_.Path());
  // "/q" stands second here and nothing follows it, so it can only be OUTDIR.
  const ProcessResult run = Run({"bank.sb0", "/q"}, options);
  // This status tells a child that never got its root from a tool that ran and failed, so it is
  // tested before any expectation on the run.
  if (run.ExitStatus == testing::PrivateRoot::kSetupFailed) {
    GTEST_SKIP() << "needs a mount namespace and chroot (root)";
  }
  EXPECT_EQ(run.ExitStatus, 0);
  EXPECT_EQ(run.Stdout.find("Something really wrong"), std::string::npos) << run.Stdout;
  // Seen from outside, the child's /q is the directory q below the private root's path.
  EXPECT_TRUE(testing::IsRegularFile(root.Path() + "/q/sb0-check-q.wav"));
  EXPECT_FALSE(testing::PathExists(At("q"))) << "/q was taken as a relative path";
}

}  // namespace
}  // namespace sb0::e2e
