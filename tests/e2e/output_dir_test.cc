// The output directory end to end: levels made before the progress line, and a level that
// cannot be made ending the run before it.
#include "e2e/harness.h"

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
    for (const std::string& d : c.existingDirs)
      testing::MakeDirectory(work + "/" + d);
    for (const std::string& f : c.existingFiles)
      testing::WriteFileText(work + "/" + f, "keep");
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
  for (const DirCase& c : cases)
    RunCase(c);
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
  for (const DirCase& c : cases)
    RunCase(c);
}

}  // namespace
}  // namespace sb0::e2e
