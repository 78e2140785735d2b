// The words of the version and cut-short findings, for any number of accepted versions.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "sb0/messages.h"

namespace sb0 {
namespace {

// `accepted` is the list the message must name, in this order; `want` is the whole message.
struct VersionCase {
  const char* what;
  std::vector<std::uint32_t> accepted;
  std::string want;
};

TEST(MessagesTest, VersionNamesEveryAcceptedVersion) {
  // The ending does not depend on the list, so each case spells out only the part that varies.
  const std::string tail = ": sb0decode prints \"Bad sb0 file\" for such a bank and writes nothing";
  // One version takes "is", several take "are". The last is joined by "and" with no comma before
  // it. Each number is padded to eight upper-case hex digits, so 1 becomes 0x00000001.
  const std::vector<VersionCase> cases = {
      {"one accepted version",
       {0x00120006u},
       "version 0x00120007 is not accepted (only 0x00120006 is)" + tail},
      {"two, joined by and",
       {0x00120006u, 0x00120009u},
       "version 0x00120007 is not accepted (only 0x00120006 and 0x00120009 are)" + tail},
      {"a third is named too, not dropped",
       {0x00120006u, 0x00120009u, 0x0012000Au},
       "version 0x00120007 is not accepted (only 0x00120006, 0x00120009 and 0x0012000A are)" +
           tail},
      {"four: commas up to the last",
       {1u, 2u, 3u, 4u},
       "version 0x00120007 is not accepted (only 0x00000001, 0x00000002, 0x00000003 and "
       "0x00000004 are)" +
           tail},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(VersionNotAccepted(0x00120007u, c.accepted), c.want);
  }
}

TEST(MessagesTest, VersionByDefaultNamesTheVersionsTheReaderTakes) {
  // Without a list the message uses the reader's own versions, so this text has to change whenever
  // that set does.
  EXPECT_EQ(VersionNotAccepted(0xFFFFFFFFu),
            "version 0xFFFFFFFF is not accepted (only 0x00120006 and 0x00120009 are): sb0decode "
            "prints \"Bad sb0 file\" for such a bank and writes nothing");
}

TEST(MessagesTest, TableCutShortGivesBothCounts) {
  // The first argument is the count the bank states, the second the number of whole entries
  // present; swapping them would reverse the message.
  EXPECT_EQ(TableCutShort(3, 2),
            "the entry table is cut short: EntryCount is 3, the file holds 2 whole entries, and "
            "sb0decode stops after them");
  // The largest signed 32-bit count must print in full, and zero entries keep the same wording.
  EXPECT_EQ(TableCutShort(2147483647, 0),
            "the entry table is cut short: EntryCount is 2147483647, the file holds 0 whole "
            "entries, and sb0decode stops after them");
}

}  // namespace
}  // namespace sb0
