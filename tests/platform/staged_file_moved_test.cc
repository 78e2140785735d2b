// Staged files follow their directory when it is moved: the rename and the removal go by the
// held directory, not by the path it had.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fixtures/files.h"
#include "platform/staged_file.h"

namespace sb0::platform {
namespace {

using testing::ListDirectory;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::ToBytes;

using Names = std::vector<std::string>;

TEST(StagedFile, TheHeldDirectoryIsFollowedWhenItMoves) {
  const struct {
    const char* what;
    bool commit;
  } kCases[] = {{"Discard removes the file from the moved directory", false},
                {"Commit gives the final name in the moved directory", true}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    testing::MakeDirectory(dir / "before");
    StagedFile staged = StagedFile::Create(dir / "before/out.wav");
    staged.Handle().WriteStrict(ToBytes("moved along"));
    staged.Handle().Close();
    ASSERT_EQ(std::rename((dir / "before").c_str(), (dir / "after").c_str()), 0);
    // Something new at the old place must not be touched.
    testing::MakeDirectory(dir / "before");
    if (c.commit) {
      staged.Commit();
      EXPECT_EQ(ListDirectory(dir / "after"), Names{"out.wav"});
      EXPECT_EQ(ReadFileBytes(dir / "after/out.wav"), ToBytes("moved along"));
    } else {
      staged.Discard();
      EXPECT_EQ(ListDirectory(dir / "after"), Names{});
    }
    EXPECT_EQ(ListDirectory(dir / "before"), Names{});
  }
}

}  // namespace
}  // namespace sb0::platform
