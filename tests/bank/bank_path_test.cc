// The bank path split that stream file paths and the bank's base name both start from.
#include "bank/bank_path.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/path_rules.h"

namespace sb0::bank {
namespace {

TEST(SplitBankPath, SplitsAfterTheLastSeparator) {
  struct Case {
    const char* what;
    std::string path, directory, leaf;
  };
  const Case cases[] = {
      {"no separator: all leaf", "bank.sb0", "", "bank.sb0"},
      {"the last separator, not the first", "a/b/bank.sb0", "a/b/", "bank.sb0"},
      {"a trailing separator leaves no leaf", "dir/", "dir/", ""},
      {"a root", "/bank.sb0", "/", "bank.sb0"},
      {"empty", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const BankPathParts parts = SplitBankPath(c.path);
    EXPECT_EQ(parts.Directory, c.directory);
    EXPECT_EQ(parts.Leaf, c.leaf);
  }
  // '\' separates only where the platform says so.
  const BankPathParts back = SplitBankPath("d\\bank.sb0");
  if (platform::IsBankPathSeparator('\\')) {
    EXPECT_EQ(back.Directory, "d\\");
    EXPECT_EQ(back.Leaf, "bank.sb0");
  } else {
    EXPECT_EQ(back.Directory, "");
    EXPECT_EQ(back.Leaf, "d\\bank.sb0");
  }
}

}  // namespace
}  // namespace sb0::bank
