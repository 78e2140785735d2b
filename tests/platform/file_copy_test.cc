// Copying a whole file into another: every byte, from the source's start, after what the target
// holds, and the target left at its end.
#include "platform/file_copy.h"

#include <gtest/gtest.h>

#include <string>

#include "fixtures/files.h"

namespace sb0::platform {
namespace {

using testing::Bytes;
using testing::PatternBytes;
using testing::ReadFileBytes;
using testing::TempDir;
using testing::WriteFileBytes;

TEST(FileCopyTest, CopiesEveryByteAfterWhatTheTargetHolds) {
  struct Case {
    const char* what;
    std::size_t length;
    Bytes before;            // what the target holds already
    std::uint32_t readFrom;  // where the source's position was left
  };
  const Case cases[] = {
      {"an empty source", 0, {}, 0},
      {"one byte", 1, {}, 0},
      {"more than one buffer, into an empty file", (1 << 20) * 2 + 3, {}, 0},
      {"after bytes the target holds", 70000, PatternBytes(33, 3), 0},
      {"a source read halfway before", 5000, {}, 1234},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TempDir dir;
    const Bytes source = PatternBytes(c.length, 7);
    WriteFileBytes(dir / "from", source);
    WriteFileBytes(dir / "to", c.before);
    File from = File::OpenForReading(dir / "from");
    if (c.readFrom > 0) from.Seek(c.readFrom);
    File to = File::OpenForUpdate(dir / "to");
    to.Seek(static_cast<std::uint32_t>(c.before.size()));
    CopyFileContents(from, to);
    // The next write lands after the copy.
    const Bytes tail = {0xEE, 0xEF};
    to.WriteStrict(tail);
    to.Close();
    from.Close();
    Bytes want = c.before;
    want.insert(want.end(), source.begin(), source.end());
    want.insert(want.end(), tail.begin(), tail.end());
    EXPECT_EQ(ReadFileBytes(dir / "to"), want);
    EXPECT_EQ(ReadFileBytes(dir / "from"), source);
  }
}

}  // namespace
}  // namespace sb0::platform
