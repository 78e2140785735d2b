// The output directory end to end: levels made before the progress line, and a level that
// cannot be made ending the run before it.
#include "e2e/harness.h"

#include <filesystem>

#include "support/output_dir_cases.h"

namespace sb0::e2e {
namespace {

using testing::BankBuilder;
using testing::ExpectedWav;
using testing::PatternBytes;

class OutputDirTest : public ToolTest {};

// The cases of the in-process test of the preparation (tests/unpack/output_dir_test.cc), run
// through the tool: the levels are made before the progress line, and a level that cannot be made
// ends the run before it, with the levels made up to then left in place.
TEST_F(OutputDirTest, LevelsAreMadeFromTheOutermostInward) {
  const Bytes data = PatternBytes(7, 3);
  for (const testing::OutputDirCase& c : testing::OutputDirCases()) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string work = dir / "work";
    testing::MakeCaseTree(work, c);
    BankBuilder bank;
    bank.AddInBankSound("s.wav", data);
    bank.WriteTo(dir / "bank.sb0");

    const bool wine = ToolIsWindows() && !c.wineArgument.empty();
    const ProcessResult r = RunTool({"../bank.sb0", wine ? c.wineArgument : c.given}, work);
    if (c.Fails()) {
      ExpectRun(r, BannerLine() + kFailureMessage + kLineEnd);
    } else {
      ExpectRun(r, BannerLine() + Prefix("../bank.sb0") + "." + kLineEnd);
    }
    std::vector<std::string> want =
        ToolIsWindows() && !c.windowsTree.empty() ? c.windowsTree : c.tree;
    want.push_back("bank.sb0");
    want.push_back("work/");
    const std::string output = c.outputAt.empty() ? "" : c.outputAt + "s.wav";
    if (!output.empty())
      want.push_back(ToolIsWindows() && !c.windowsTree.empty() ? c.windowsTree.back() + "s.wav"
                                                               : output);
    std::sort(want.begin(), want.end());
    EXPECT_EQ(testing::ListTree(dir.Path()), want);
    for (const std::string& f : c.existingFiles) {
      EXPECT_EQ(testing::ReadFileBytes(work + "/" + f), testing::ToBytes("keep")) << f;
    }
    if (!output.empty()) {
      const std::string landed =
          ToolIsWindows() && !c.windowsTree.empty() ? c.windowsTree.back() + "s.wav" : output;
      ExpectFile(dir / landed, ExpectedWav(16, 1, 22050, data));
    }
  }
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
