// The bank path split that stream file paths and the bank's base name both start from.
#include "bank/bank_path.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/path_rules.h"

namespace sb0::bank {
namespace {

TEST(SplitBankPath, SplitsAfterTheLastSeparator) {
  // '/' separates on POSIX, '\' (and ':') on Windows; the other slash separates nothing there.
  const std::string sep = platform::IsBankPathSeparator('/') ? "/" : "\\";
  const std::string other = sep == "/" ? "\\" : "/";
  struct Case {
    const char* what;
    std::string path, directory, leaf;
  };
  const Case cases[] = {
      {"no separator: all leaf", "bank.sb0", "", "bank.sb0"},
      {"the last separator, not the first", "a" + sep + "b" + sep + "bank.sb0",
       "a" + sep + "b" + sep, "bank.sb0"},
      {"a trailing separator leaves no leaf", "dir" + sep, "dir" + sep, ""},
      {"a root", sep + "bank.sb0", sep, "bank.sb0"},
      {"empty", "", "", ""},
      {"the other slash stays in the leaf", "d" + other + "bank.sb0", "", "d" + other + "bank.sb0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BankPathSplit parts = SplitBankPath(c.path);
    EXPECT_EQ(parts.Directory, c.directory);
    EXPECT_EQ(parts.Leaf, c.leaf);
  }
  if (platform::IsBankPathSeparator(':')) {
    const BankPathSplit drive = SplitBankPath("C:bank.sb0");
    EXPECT_EQ(drive.Directory, "C:");
    EXPECT_EQ(drive.Leaf, "bank.sb0");
  }
}

// The companion's style splits where the system does: on Windows '/' too, after the format's own
// separators; on POSIX the styles agree.
TEST(SplitBankPath, TheNativeStyleSplitsWhereTheSystemDoes) {
  const bool windows = platform::IsBankPathSeparator(':');
  struct Case {
    const char* what;
    std::string path, formatDirectory, nativeDirectory;
  };
  const Case cases[] = {
      {"a '/' level", "sub/b.sb0", windows ? "" : "sub/", "sub/"},
      {"'/' after '\\'", "a\\sub/b.sb0", windows ? "a\\" : "a\\sub/", "a\\sub/"},
      {"'\\' after '/'", "a/sub\\b.sb0", windows ? "a/sub\\" : "a/", windows ? "a/sub\\" : "a/"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SplitBankPath(c.path, platform::PathStyle::Format).Directory, c.formatDirectory);
    EXPECT_EQ(SplitBankPath(c.path, platform::PathStyle::Native).Directory, c.nativeDirectory);
  }
}

}  // namespace
}  // namespace sb0::bank
