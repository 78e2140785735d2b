// How sb0 shows bank bytes and durations: escapes, hex and seconds.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sb0/seconds.h"
#include "sb0/text.h"

namespace sb0 {
namespace {

// Tables and single checks pin the exact text of the byte and duration formatters. Each TextCase
// feeds the same bytes to EscapeBytes and HexBytes, so the two forms are tested on equal input.
// Strings with a NUL inside are built with an explicit length, since a plain literal would end at
// the NUL.
struct TextCase {
  const char* what;
  std::string bytes;
  std::string escaped;
  std::string hex;
};

TEST(TextTest, EscapesAndHexAgreeOnEveryByteClass) {
  const std::vector<TextCase> cases = {
      {"printable ASCII stays, blank and tilde included", "a b~", "a b~", "6120627e"},
      {"control bytes, DEL and high bytes become \\xNN", std::string("\x01z\x7f\xfe", 4),
       "\\x01z\\x7f\\xfe", "017a7ffe"},
      {"a NUL inside is a byte like any other", std::string("a\0b", 3), "a\\x00b", "610062"},
      {"a quote stays", "q\"", "q\"", "7122"},
      {"a backslash doubles, so a written \\xe9 differs from the byte", "\\xe9\xe9", "\\\\xe9\\xe9",
       "5c786539e9"},
      {"empty", "", "", ""},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EscapeBytes(c.bytes), c.escaped);
    EXPECT_EQ(HexBytes(c.bytes), c.hex);
  }
}

TEST(TextTest, TsvFieldNamesTabAndNewlineAndKeepsTheOtherEscapes) {
  EXPECT_EQ(TsvField("a\tb\nc\\d"), "a\\tb\\nc\\\\d");
  // A carriage return has no short form here, unlike tab and newline, and becomes \x0d.
  EXPECT_EQ(TsvField(std::string("\r\x00\xff ", 4)), "\\x0d\\x00\\xff ");
  EXPECT_EQ(TsvField(""), "");
}

TEST(TextTest, Hex32HasEightDigits) {
  EXPECT_EQ(Hex32(0x00120006u), "0x00120006");
  EXPECT_EQ(Hex32(0xFFFFFFFFu), "0xFFFFFFFF");
  EXPECT_EQ(Hex32(0), "0x00000000");
}

struct SecondsTextCase {
  std::optional<std::uint64_t> frames;
  std::uint32_t rate;
  int decimals;
  std::string want;
};

// Rounded half up in integers, with the fraction's leading zeros kept.
TEST(TextTest, SecondsRoundHalfUpAtTheirDecimals) {
  // 1/2001 is 0.00049975, just under the tie, and rounds down, while 1/2000 rounds up. 4294967295
  // frames at 3 decimals need more than 32 bits once scaled by 1000. An unknown frame count or a
  // rate of 0 gives empty text.
  const std::vector<SecondsTextCase> cases = {
      {1, 2000, 3, "0.001"},  // 0.0005: a tie goes up
      {1, 2001, 3, "0.000"},
      {1, 3, 3, "0.333"},
      {2, 3, 3, "0.667"},
      {22050, 22050, 3, "1.000"},
      {1, 22050, 6, "0.000045"},
      {3, 2, 0, "2"},  // 1.5
      {1, 3, 0, "0"},
      {4294967295u, 1, 3, "4294967295.000"},
      {0, 8000, 3, "0.000"},
      {std::nullopt, 8000, 3, ""},
      {5, 0, 3, ""},
  };
  for (const SecondsTextCase& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatSeconds(unpack::Duration{c.frames, c.rate}, c.decimals), c.want);
  }
}

}  // namespace
}  // namespace sb0
