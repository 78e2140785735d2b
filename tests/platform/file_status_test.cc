// Whether a name is one of a run's inputs: by the identity of the file it names, not its text.
#include "platform/file_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "fixtures/files.h"

namespace sb0::platform {
namespace {

using testing::MakeDirectory;
using testing::TempDir;
using testing::WriteFileText;

FileIdentity IdentityOf(const std::string& name) {
  const std::optional<FileStatus> status = QueryFileStatus(name);
  EXPECT_TRUE(status && status->Identity) << name;
  return status && status->Identity ? *status->Identity : FileIdentity{};
}

struct NameCase {
  const char* what;
  std::string name;
  bool isInput;
};

TEST(FileStatusTest, ANameIsAnInputWhenItReachesTheSameFile) {
  const TempDir dir;
  MakeDirectory(dir / "d");
  WriteFileText(dir / "d/bank.sb0", "bank");
  WriteFileText(dir / "d/other.wav", "other");
  WriteFileText(dir / "copy.sb0", "bank");
  std::filesystem::create_hard_link(dir / "d/bank.sb0", dir / "linked.sb0");
  const std::vector<FileIdentity> inputs{IdentityOf(dir / "d/other.wav"),
                                         IdentityOf(dir / "d/bank.sb0")};
  const std::vector<NameCase> cases = {
      {"the name itself, not the first of the set", dir / "d/bank.sb0", true},
      {"another spelling of it", dir / "d/./../d/bank.sb0", true},
      {"a hard link to it", dir / "linked.sb0", true},
      {"a file of the same contents is another file", dir / "copy.sb0", false},
      {"a name that names nothing", dir / "d/missing.sb0", false},
      {"the directory that holds an input", dir / "d", false},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(NamesOneOf(c.name, inputs), c.isInput);
  }
  EXPECT_FALSE(NamesOneOf(dir / "d/bank.sb0", {}));
}

// A link at the name has no identity of its own that is used, so it is none of the inputs: the
// outputs refuse a link at their name by themselves.
TEST(FileStatusTest, ALinkAtTheNameIsNoInput) {
  const TempDir dir;
  WriteFileText(dir / "bank.sb0", "bank");
  std::error_code failed;
  std::filesystem::create_symlink(dir / "bank.sb0", dir / "link.sb0", failed);
  if (failed) GTEST_SKIP() << "no symbolic link here: " << failed.message();
  const std::vector<FileIdentity> inputs{IdentityOf(dir / "bank.sb0")};
  EXPECT_FALSE(NamesOneOf(dir / "link.sb0", inputs));
}

}  // namespace
}  // namespace sb0::platform
