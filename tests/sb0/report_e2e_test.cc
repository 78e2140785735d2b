// What the companion reports about a run as a whole: check of many banks, extract --dry-run, and
// the words of its summaries and usage errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/stream_parts.h"

namespace sb0::e2e {
namespace {

using testing::BankBuilder;
using testing::PatternBytes;

// Each test writes small banks into the fixture's temporary directory, runs the companion there as
// a child process, and compares its exit status, stdout and stderr with expected text. The bare
// names in the argument lists work because the banks and the runs share that directory. Status 0
// stands for a clean run, 1 for warnings and 2 for errors, and the worst one found wins. Since the
// summaries are compared word for word, a change to the tool's wording or plurals must be made
// here too.
class ReportTest : public ToolTest {
 protected:
  ProcessResult Companion(const std::vector<std::string>& args) {
    return RunCompanion(args, dir_.Path());
  }
  void CleanBank(const std::string& name) {
    BankBuilder b;
    b.AddInBankSound("door.wav", PatternBytes(40, 1));
    // The builder's default format is 16-bit mono, 2 bytes a frame, so 40 bytes make 20 whole
    // frames and give the tool nothing to warn about.
    b.WriteTo(At(name));
  }
  // One sound whose data is not whole frames: one warning.
  void WarnedBank(const std::string& name) {
    BankBuilder b;
    // 41 bytes are 20 frames of 2 bytes and one byte over. The last test quotes this length in its
    // expected warnings, so the two must change together.
    b.AddInBankSound("odd.wav", PatternBytes(41, 2));
    b.WriteTo(At(name));
  }
};

// A path as the companion prints it: on Windows each '/' is the separator '\'.
std::string Shown(std::string path) {
  // Every '/' in the text is replaced, so a listing of several lines can be passed in one call, as
  // long as its slashes all belong to paths.
  if (ToolIsWindows()) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  // The search resumes one character after the last match, not after its end, so overlapping
  // matches count too: "aa" is found twice in "aaa".
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++n;
  }
  return n;
}

TEST_F(ReportTest, CheckTakesManyBanksAndAnOutputDirectoryThatIsNoBank) {
  CleanBank("a.sb0");
  WarnedBank("b.sb0");
  // The capital extension is there for the row about letter case. The stem differs from the other
  // two banks, so the three stay apart even where file names ignore case.
  WarnedBank("C.SB0");
  struct Row {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;
    std::vector<std::string> errHolds;
  };
  const std::string clean =
      "1 output file: 1 in-bank sound, 0 groups of 0 streamed parts; 0 "
      "entries skipped; 0 warnings; 0 errors\n";
  const std::string warned =
      "1 output file: 1 in-bank sound, 0 groups of 0 streamed parts; 0 "
      "entries skipped; 1 warning; 0 errors\n";
  // These are sums over both banks, one file each and the single warning of the odd one, so the
  // same line fits either order of the arguments.
  const std::string total = "2 banks: 2 output files; 1 warning; 0 errors\n";
  const Row rows[] = {
      {"--quiet: the diagnostics only",
       {"check", "-q", "a.sb0", "b.sb0"},
       1,
       "",
       {"odd.wav: warning: "}},
      {"one bank, as before", {"check", "a.sb0"}, 0, clean, {}},
      {"two banks, each under its name, the worst status, and what they come to",
       {"check", "a.sb0", "b.sb0"},
       1,
       "a.sb0: " + clean + "b.sb0: " + warned + total,
       {"odd.wav: warning: entry 0: "}},
      {"the worst status also when the last bank is clean",
       {"check", "b.sb0", "a.sb0"},
       1,
       "b.sb0: " + warned + "a.sb0: " + clean + total,
       {"odd.wav: warning: entry 0: "}},
      {"a last argument ending in .SB0 is a bank, whatever its letter case",
       {"check", "a.sb0", "C.SB0"},
       1,
       "a.sb0: " + clean + "C.SB0: " + warned + total,
       {"odd.wav: warning: entry 0: "}},
      {"a missing bank is a bank by its name",
       {"check", "a.sb0", "gone.sb0"},
       2,
       "a.sb0: " + clean,
       {"gone.sb0: error: cannot read the bank: "}},
      {"a second argument that is no bank is the output directory",
       {"check", "b.sb0", "out"},
       1,
       warned,
       {Shown("out/odd.wav") + ": warning: entry 0: "}},
      {"the output directory after many banks",
       {"check", "a.sb0", "b.sb0", "out"},
       1,
       "a.sb0: " + clean + "b.sb0: " + warned + total,
       {Shown("out/odd.wav") + ": warning: "}},
  };
  // The rows share one directory and need no cleaning between them, because check is expected to
  // write nothing.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ProcessResult r = Companion(row.args);
    // ExitStatus means something only when the process ended by exit, so a run that was killed
    // ends the test here.
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, row.status) << r.Stderr;
    // When a bank cannot be read, only the start of stdout is pinned: the summary of the good bank
    // before it. What the tool prints after that is left open.
    if (row.status == 2) {
      EXPECT_TRUE(r.Stdout.starts_with(row.out)) << r.Stdout;
    } else {
      EXPECT_EQ(r.Stdout, row.out);
    }
    for (const std::string& part : row.errHolds) {
      EXPECT_NE(r.Stderr.find(part), std::string::npos) << r.Stderr;
    }
    // A row without expected parts demands silence on stderr, so a stray warning on a clean bank
    // fails it.
    if (row.errHolds.empty()) {
      EXPECT_EQ(r.Stderr, "");
    }
  }
  // Two rows name "out" as the output directory. Check uses it only to word the paths in its
  // diagnostics and must not create it.
  EXPECT_FALSE(testing::PathExists(At("out")));
}

TEST_F(ReportTest, DryRunPrintsWhatExtractWouldWriteAndEveryFindingAndWritesNothing) {
  WarnedBank("b.sb0");
  // A part in a stream file that is not there: the run would fail that file.
  BankBuilder broken;
  broken.AddInBankSound("door.wav", PatternBytes(40, 1));
  // This becomes entry 1, after door.wav as entry 0. The expected name c_1.wav and the words
  // "entry 1" below depend on that order.
  broken.AddStreamPart("gone.str", 0, testing::StreamPartSize(testing::SoundPart()));
  broken.WriteTo(At("c.sb0"));
  const std::vector<std::string> before = testing::ListTree(dir_.Path());

  const ProcessResult warned = Companion({"extract", "--dry-run", "-o", "out", "b.sb0"});
  ASSERT_TRUE(warned.Exited);
  EXPECT_EQ(warned.ExitStatus, 1) << warned.Stderr;
  EXPECT_EQ(warned.Stdout, Shown("out/b/odd.wav") +
                               "\n"
                               "b.sb0: 1 file to write\n"
                               "1 bank: 1 file to write, nothing written; 1 warning; 0 errors\n");
  // Exactly one match is asked for, so a finding that is reported twice fails as well as one that
  // is missing.
  EXPECT_EQ(Count(warned.Stderr, Shown("out/b/odd.wav") + ": warning: entry 0: "), 1u)
      << warned.Stderr;

  const ProcessResult failing =
      Companion({"extract", "--dry-run", "--flat", "-o", "out", "b.sb0", "c.sb0"});
  ASSERT_TRUE(failing.Exited);
  EXPECT_EQ(failing.ExitStatus, 2) << failing.Stderr;
  // With --flat the files lie directly in out, without the directory per bank seen above. The file
  // that would fail is still listed and counted: 1 from b.sb0 and 2 from c.sb0 make 3, beside 1
  // error.
  EXPECT_EQ(failing.Stdout,
            Shown("out/odd.wav\nb.sb0: 1 file to write\nout/door.wav\nout/c_1.wav\n") +
                "c.sb0: 2 files to write\n"
                "2 banks: 3 files to write, nothing written; 1 warning; 1 error\n");
  // The failure a run would meet, as check words it, under the stream file.
  EXPECT_NE(failing.Stderr.find("gone.str: error: cannot open the stream file of entry 1: "),
            std::string::npos)
      << failing.Stderr;

  // Two banks writing one name under --flat: the later bank's file is shown under the name it
  // moves to, with the warning the run gives, and still no manifest.
  CleanBank("d.sb0");
  // Listed after d.sb0 is written, so that the new bank is not taken for something the dry run
  // left behind.
  const std::vector<std::string> withD = testing::ListTree(dir_.Path());
  const ProcessResult colliding = Companion(
      {"extract", "--dry-run", "--flat", "-o", "out", "--manifest", "m.json", "c.sb0", "d.sb0"});
  ASSERT_TRUE(colliding.Exited);
  EXPECT_EQ(colliding.ExitStatus, 2) << colliding.Stderr;  // c.sb0's stream file is not there
  // The warning stands under the name the entry asked for, out/door.wav, while stdout lists the
  // name it gets, out/door~2.wav.
  EXPECT_NE(colliding.Stderr.find(Shown("out/door.wav") +
                                  ": warning: entry 0 would be written as \"door.wav\", which an "
                                  "earlier bank of the run writes: entry 0's sound is written as "
                                  "\"door~2.wav\" instead\n"),
            std::string::npos)
      << colliding.Stderr;
  EXPECT_NE(colliding.Stdout.find(Shown("out/door~2.wav\nd.sb0: 1 file to write\n")),
            std::string::npos)
      << colliding.Stdout;
  // The warning is the name collision, as neither bank holds odd data. The error is the stream
  // file that c.sb0 lacks.
  EXPECT_TRUE(colliding.Stdout.ends_with("; 1 warning; 1 error\n")) << colliding.Stdout;

  EXPECT_EQ(testing::ListTree(dir_.Path()), withD);  // not even the output directory
}

TEST_F(ReportTest, MessagesCountInWordsAndQuietKeepsOnlyDiagnostics) {
  CleanBank("a.sb0");
  WarnedBank("b.sb0");
  const std::string more = "\nRun sb0 --help for the commands and their options.\n";
  // Unlike in the check test, both streams are compared whole here, so err holds the complete text
  // and an empty string means that nothing may be printed.
  struct Row {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  // Each row that writes files has its own output directory, so none meets files left by an
  // earlier one. Only the two dry runs share "five". In the manifest row the sound counts as
  // complete, yet the run ends with 1 error and status 2.
  const Row rows[] = {
      {"--jobs 0",
       {"extract", "--jobs", "0", "a.sb0"},
       2,
       "",
       "sb0: error: --jobs must be at least 1" + more},
      {"-j0", {"extract", "-j0", "a.sb0"}, 2, "", "sb0: error: --jobs must be at least 1" + more},
      {"one bank, one file",
       {"extract", "-o", "one", "a.sb0"},
       0,
       "a.sb0: 1 complete, 0 failed, 0 skipped\n"
       "1 bank: 1 complete, 0 failed, 0 skipped existing; 0 warnings; 0 errors\n",
       ""},
      {"one warning",
       {"extract", "-o", "two", "a.sb0", "b.sb0"},
       1,
       "a.sb0: 1 complete, 0 failed, 0 skipped\n"
       "b.sb0: 1 complete, 0 failed, 0 skipped\n"
       "2 banks: 2 complete, 0 failed, 0 skipped existing; 1 warning; 0 errors\n",
       Shown("two/b/odd.wav") +
           ": warning: entry 0: the data's 41 bytes are not a whole number of 2-byte "
           "frames (Channels 1, BitsPerSample 16): common readers reject or cut such a WAV file\n"},
      {"--quiet: the warning only",
       {"extract", "--quiet", "-o", "three", "a.sb0", "b.sb0"},
       1,
       "",
       Shown("three/b/odd.wav") +
           ": warning: entry 0: the data's 41 bytes are not a whole number of 2-byte "
           "frames (Channels 1, BitsPerSample 16): common readers reject or cut such a WAV file\n"},
      {"--quiet with nothing to say", {"extract", "-q", "-o", "four", "a.sb0"}, 0, "", ""},
      {"--quiet --dry-run", {"extract", "-q", "--dry-run", "-o", "five", "a.sb0"}, 0, "", ""},
      {"--quiet --dry-run: the warning only, and its status",
       {"extract", "-q", "--dry-run", "-o", "five", "b.sb0"},
       1,
       "",
       Shown("five/b/odd.wav") +
           ": warning: entry 0: the data's 41 bytes are not a whole number of 2-byte "
           "frames (Channels 1, BitsPerSample 16): common readers reject or cut such a WAV file\n"},
      {"a manifest that cannot be written after the files are: a failure of the run",
       {"extract", "-o", "six", "--manifest", "none/m.json", "a.sb0"},
       2,
       "a.sb0: 1 complete, 0 failed, 0 skipped\n"
       "1 bank: 1 complete, 0 failed, 0 skipped existing; 0 warnings; 1 error\n",
       "sb0: error: cannot write the manifest \"none/m.json\": " +
           PerPlatform{std::strerror(ENOENT), "File not found"}.Get() + "\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ProcessResult r = Companion(row.args);
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, row.status) << r.Stderr;
    EXPECT_EQ(r.Stdout, row.out);
    EXPECT_EQ(r.Stderr, row.err);
  }
  EXPECT_TRUE(testing::IsRegularFile(At("four/a/door.wav")));  // quiet, and written
  EXPECT_FALSE(testing::PathExists(At("five")));
  EXPECT_TRUE(testing::IsRegularFile(At("six/a/door.wav")));  // written before the manifest
  // The tool reports the manifest's missing directory and does not create it.
  EXPECT_FALSE(testing::PathExists(At("none")));
}

}  // namespace
}  // namespace sb0::e2e
