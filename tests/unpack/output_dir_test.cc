// Output directory preparation: the normalised text and the levels made, in a directory of the
// test's own.
#include "unpack/output_dir.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <vector>

#include "fixtures/files.h"
#include "platform/io_error.h"
#include "platform/path_rules.h"
#include "support/output_dir_cases.h"

namespace sb0::unpack {
namespace {

bool WindowsRules() { return platform::OutDirSeparator() == '\\'; }

// Runs each case in a fresh directory that is the process's working directory meanwhile. The
// process test of the tool runs the same cases (tests/e2e/output_dir_test.cc). The companion's
// preparation, which only tolerates a level made by another process meanwhile, gives the same
// text, levels and failures whenever nothing else makes a level.
TEST(PrepareOutputDirTest, NormalisedTextAndLevelsMade) {
  struct Preparation {
    const char* what;
    std::string (*prepare)(const std::string&);
  };
  for (const auto& [what, prepare] :
       {Preparation{"PrepareOutputDir", PrepareOutputDir},
        Preparation{"PrepareSharedOutputDir", PrepareSharedOutputDir}}) {
    for (const testing::OutputDirCase& c : testing::OutputDirCases()) {
      SCOPED_TRACE(std::string(what) + ": " + c.what);
      testing::TempDir dir;
      const std::string work = dir / "work";
      testing::MakeCaseTree(work, c);
      char saved[PATH_MAX];
      ASSERT_NE(::getcwd(saved, sizeof saved), nullptr);
      ASSERT_EQ(::chdir(work.c_str()), 0);
      if (c.Fails()) {
        EXPECT_THROW(prepare(c.given), platform::IoError);
      } else {
        EXPECT_EQ(prepare(c.given), WindowsRules() ? c.windows : c.posix);
      }
      ASSERT_EQ(::chdir(saved), 0);
      std::vector<std::string> want =
          WindowsRules() && !c.windowsTree.empty() ? c.windowsTree : c.tree;
      want.push_back("work/");
      std::sort(want.begin(), want.end());
      EXPECT_EQ(testing::ListTree(dir.Path()), want);
    }
  }
}

// An absolute text: the leading separator is passed without a test, and the walk goes on from
// the root (staying inside the test's directory, which exists).
TEST(PrepareOutputDirTest, AbsoluteText) {
  if (WindowsRules()) GTEST_SKIP() << "POSIX absolute paths; Windows: AbsoluteTextWithDrive";
  testing::TempDir dir;
  EXPECT_EQ(PrepareOutputDir(dir / "q"), dir / "q/");
  std::string backslashed = dir / "r";
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  EXPECT_EQ(PrepareOutputDir(backslashed), dir / "r/");
  EXPECT_EQ(testing::ListTree(dir.Path()), (std::vector<std::string>{"q/", "r/"}));
}

// Windows: the drive prefix is an ordinary first level that exists, and a bare drive gives the
// drive's root. Texts that begin with a separator would reach the root of the current drive,
// outside the test's directory, so the end-to-end tests make those inside a drive of their own.
TEST(PrepareOutputDirTest, AbsoluteTextWithDrive) {
  if (!WindowsRules()) GTEST_SKIP() << "drive prefixes are Windows paths; POSIX: AbsoluteText";
  testing::TempDir dir;
  std::string base = dir.Path();  // such as C:\users\me\Temp\sb0test-1
  std::replace(base.begin(), base.end(), '/', '\\');
  ASSERT_TRUE(base.size() > 2 && base[1] == ':') << base;
  EXPECT_EQ(PrepareOutputDir(base + "/q"), base + "\\q\\");
  EXPECT_EQ(PrepareOutputDir(base + "\\r\\"), base + "\\r\\");
  EXPECT_EQ(PrepareOutputDir(base.substr(0, 2)), base.substr(0, 2) + "\\");
  EXPECT_EQ(testing::ListTree(dir.Path()), (std::vector<std::string>{"q/", "r/"}));
}

TEST(NormalisedOutputDir, CreatesNothing) {
  if (platform::OutDirSeparator() != '/') GTEST_SKIP() << "the rows are written for POSIX paths";
  const testing::TempDir dir;
  struct Row {
    std::string text;
    std::string firstLevel;  // what the preparation creates first; empty: nothing
  };
  // POSIX separators: '/' is the separator and '\' its alternate.
  const std::vector<Row> rows = {
      {"", ""},
      {dir / "one", dir / "one"},
      {dir / "two/", dir / "two"},
      {dir / "three\\sub", dir / "three"},
      {dir / "four//deep/", dir / "four"},
      {dir / "five\\", dir / "five"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    NormalisedOutputDir(row.text);
    if (!row.firstLevel.empty()) {
      EXPECT_FALSE(testing::PathExists(row.firstLevel));
    }
    // The row's first level is one the preparation does create: its absence above means
    // something.
    PrepareOutputDir(row.text);
    if (!row.firstLevel.empty()) {
      EXPECT_TRUE(testing::IsDirectory(row.firstLevel));
    }
  }
}

TEST(NormalisedOutputDir, TurnsTheAlternateSeparatorAndAppendsOne) {
  const std::string sep(1, platform::OutDirSeparator());
  const std::string alt(1, platform::OutDirAlternateSeparator());
  EXPECT_EQ(NormalisedOutputDir("a" + alt + "b"), "a" + sep + "b" + sep);
  // Only the separator itself counts as a final one: an alternate one still gets one appended.
  EXPECT_EQ(NormalisedOutputDir("a" + alt), "a" + sep + sep);
  EXPECT_EQ(NormalisedOutputDir("a" + sep), "a" + sep);
  EXPECT_EQ(NormalisedOutputDir(""), "");
}

TEST(OutputDirLevels, EachSeparatorWithTextInFrontEndsALevel) {
  const std::string s(1, platform::OutDirSeparator());
  struct Row {
    const char* what;
    std::string normalised;
    std::vector<std::string> want;
  };
  const std::vector<Row> rows = {
      {"empty: no level", "", {}},
      {"one level", "a" + s, {"a"}},
      {"outermost first", "a" + s + "b" + s, {"a", "a" + s + "b"}},
      {"a doubled separator tests the level with one behind it",
       "a" + s + s + "b" + s,
       {"a", "a" + s, "a" + s + s + "b"}},
      {"a leading separator is no level of its own", s + "r" + s, {s + "r"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    EXPECT_EQ(OutputDirLevels(row.normalised), row.want);
  }
}

}  // namespace
}  // namespace sb0::unpack
