// The output directory end to end: levels made before the progress line, and a level that
// cannot be made ending the run before it.
#include "e2e/harness.h"

#include <filesystem>

namespace sb0::e2e {
namespace {

using testing::BankBuilder;
using testing::ExpectedWav;
using testing::PatternBytes;

struct DirCase {
  const char* what;
  std::string outDir;
  std::vector<std::string> existingDirs;   // made before the run
  std::vector<std::string> existingFiles;  // made before the run, holding "keep"
  std::vector<std::string> treeAfter;      // every path below the test directory afterwards
  bool fails = false;
};

class OutputDirTest : public ToolTest {
 protected:
  void RunCase(const DirCase& c) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string work = dir / "work";
    testing::MakeDirectory(work);
    for (const std::string& d : c.existingDirs) testing::MakeDirectory(work + "/" + d);
    for (const std::string& f : c.existingFiles) testing::WriteFileText(work + "/" + f, "keep");
    const Bytes data = PatternBytes(7, 3);
    BankBuilder bank;
    bank.AddInBankSound("s.wav", data);
    bank.WriteTo(dir / "bank.sb0");

    const ProcessResult r = RunTool({"../bank.sb0", c.outDir}, work);
    if (c.fails) {
      ExpectRun(r, BannerLine() + kFailureMessage + kLineEnd);
    } else {
      ExpectRun(r, BannerLine() + Prefix("../bank.sb0") + "." + kLineEnd);
    }
    std::vector<std::string> want = c.treeAfter;
    want.push_back("bank.sb0");
    want.push_back("work/");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(testing::ListTree(dir.Path()), want);
    for (const std::string& f : c.existingFiles) {
      EXPECT_EQ(testing::ReadFileBytes(work + "/" + f), testing::ToBytes("keep")) << f;
    }
    for (const std::string& path : c.treeAfter) {
      if (path.size() > 5 && path.substr(path.size() - 5) == "s.wav") {
        ExpectFile(dir / path, ExpectedWav(16, 1, 22050, data));
      }
    }
  }
};

TEST_F(OutputDirTest, LevelsAreMadeFromTheOutermostInward) {
  const DirCase cases[] = {
      {"one level", "out", {}, {}, {"work/out/", "work/out/s.wav"}},
      {"final separator given", "out/", {}, {}, {"work/out/", "work/out/s.wav"}},
      {"backslash is a separator too; one more is appended after it",
       "out\\",
       {},
       {},
       {"work/out/", "work/out/s.wav"}},
      {"nested, mixed separators",
       "a/b\\c",
       {},
       {},
       {"work/a/", "work/a/b/", "work/a/b/c/", "work/a/b/c/s.wav"}},
      {"doubled separators",
       "a//b\\\\c",
       {},
       {},
       {"work/a/", "work/a/b/", "work/a/b/c/", "work/a/b/c/s.wav"}},
      {"parent level", "../up", {}, {}, {"up/", "up/s.wav"}},
      {"current level", ".", {}, {}, {"work/s.wav"}},
      {"an existing level is only queried",
       "x/y",
       {"x"},
       {"x/marker"},
       {"work/x/", "work/x/marker", "work/x/y/", "work/x/y/s.wav"}},
      {"all levels exist", "x/y", {"x/y"}, {}, {"work/x/", "work/x/y/", "work/x/y/s.wav"}},
  };
  for (const DirCase& c : cases) RunCase(c);
}

// Only a refused creation ends the run, before the progress line; the levels made up to then
// stay, and nothing after the refused level is touched.
TEST_F(OutputDirTest, ALevelThatCannotBeMadeEndsTheRunBeforeTheProgressLine) {
  const std::string tooLong(300, 'n');
  DirCase cases[] = {
      {"the level exists as a file", "out", {}, {"out"}, {"work/out"}, true},
      {"a deeper level exists as a file", "x/f/z", {"x"}, {"x/f"}, {"work/x/", "work/x/f"}, true},
      {"levels made before the refusal stay",
       "made/" + tooLong + "/deeper",
       {},
       {},
       {"work/made/"},
       true},
      {"refused through a backslash", "made\\" + tooLong, {}, {}, {"work/made/"}, true},
  };
  for (const DirCase& c : cases) RunCase(c);
}

// Windows: texts that begin at a drive's root, drive prefixes and network paths. Under Wine such
// texts would reach the host's root (drive Z:), so the test gives the tool a drive of its own,
// S:, whose root is the test's directory, and runs it in S:\work.
TEST_F(OutputDirTest, RootsDrivesAndNetworkPathsOnWindows) {
  if (!ToolIsWindows())
    GTEST_SKIP()
        << "drive and root texts are Windows paths; POSIX: AbsoluteOutputDirectoryAsSecondArgument";
  const std::string prefix = WinePrefix();
  if (prefix.empty()) GTEST_SKIP() << "a drive of the test's own is made only under Wine";
  const std::string drive = prefix + "/dosdevices/s:", noDrive = prefix + "/dosdevices/r:";
  ASSERT_FALSE(testing::PathExists(noDrive)) << "drive R: must not exist";
  struct Case {
    const char* what;
    std::string outDir;
    std::vector<std::string> treeAfter;  // below the drive's root, besides bank.sb0 and work/
    enum { kWritten, kFailsBeforeProgress, kFailsAtTheFile } outcome = kWritten;
  };
  const Case cases[] = {
      {"\\x: made at the root of the current drive", "\\x", {"x/", "x/s.wav"}},
      {"/q: the same", "/q", {"q/", "q/s.wav"}},
      {"/: the root exists; output paths then begin with two separators, a network name",
       "/",
       {},
       Case::kFailsAtTheFile},
      {"S:\\x: the drive exists", "S:\\x", {"x/", "x/s.wav"}},
      {"S:: the files go to the drive's root", "S:", {"s.wav"}},
      {"S:x: below the drive's current directory", "S:x", {"work/x/", "work/x/s.wav"}},
      {"R:, a drive that does not exist", "R:", {}, Case::kFailsBeforeProgress},
      {"a network path fails at its server",
       "\\\\server\\share\\dir",
       {},
       Case::kFailsBeforeProgress},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    testing::MakeDirectory(dir / "work");
    const Bytes data = PatternBytes(7, 4);
    BankBuilder bank;
    bank.AddInBankSound("s.wav", data);
    bank.WriteTo(dir / "bank.sb0");
    std::error_code ec;
    std::filesystem::remove(drive, ec);
    std::filesystem::create_directory_symlink(dir.Path(), drive, ec);
    ASSERT_FALSE(ec) << "cannot map S: to " << dir.Path() << ": " << ec.message();
    // The tool must see its current directory on S:, or a text from the root would reach the
    // host's root: the bank is found from S:'s root first.
    ASSERT_EQ(RunTool({"\\bank.sb0", "", "/q"}, dir / "work").Stdout,
              Prefix("\\bank.sb0") + "." + kLineEnd);
    std::filesystem::remove(dir / "work/s.wav");
    const ProcessResult r = RunTool({"../bank.sb0", c.outDir}, dir / "work");
    std::filesystem::remove(drive, ec);
    const std::string progress = BannerLine() + Prefix("../bank.sb0");
    switch (c.outcome) {
      case Case::kWritten:
        ExpectRun(r, progress + "." + kLineEnd);
        break;
      case Case::kFailsAtTheFile:
        ExpectRun(r, progress + kFailureMessage + kLineEnd);
        break;
      case Case::kFailsBeforeProgress:
        ExpectRun(r, BannerLine() + kFailureMessage + kLineEnd);
        break;
    }
    std::vector<std::string> want = c.treeAfter;
    want.push_back("bank.sb0");
    want.push_back("work/");
    std::sort(want.begin(), want.end());
    EXPECT_EQ(testing::ListTree(dir.Path()), want);
    for (const std::string& path : c.treeAfter) {
      if (path.ends_with("s.wav")) ExpectFile(dir / path, ExpectedWav(16, 1, 22050, data));
    }
  }
}

}  // namespace
}  // namespace sb0::e2e
