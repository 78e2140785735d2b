// How sb0 shows bank bytes: escapes and hex.
#include <gtest/gtest.h>

#include <string>

#include "sb0/text.h"

namespace sb0::companion {
namespace {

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
  EXPECT_EQ(TsvField(std::string("\r\x00\xff ", 4)), "\\x0d\\x00\\xff ");
  EXPECT_EQ(TsvField(""), "");
}

TEST(TextTest, Hex32HasEightDigits) {
  EXPECT_EQ(Hex32(0x00120006u), "0x00120006");
  EXPECT_EQ(Hex32(0xFFFFFFFFu), "0xFFFFFFFF");
  EXPECT_EQ(Hex32(0), "0x00000000");
}

}  // namespace
}  // namespace sb0::companion
