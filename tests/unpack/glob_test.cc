// --select patterns, and which stream names leave the bank's directory.
#include "unpack/glob.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/path_rules.h"

namespace sb0::unpack {
namespace {

// Checks two rules on names alone: whether a pattern matches a text, and whether a stream name
// leads out of the bank's directory. Each test runs a table through one function. The second table
// holds an answer per platform, since backslashes and drive letters count only on Windows.
TEST(GlobTest, StarsAndQuestionMarksMatchWholeNamesInEitherCase) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
  // In "aXbYbZc" the second star runs over another b to reach the final c; "aXbYcZ" fails because
  // a Z is left over.
  const Case cases[] = {
      {"door.wav", "door.wav", true},
      {"door.wav", "door.wa", false},
      {"door.wa", "door.wav", false},  // the whole text, not a prefix
      {"DOOR.WAV", "door.wav", true},
      {"door.wav", "DOOR.WAV", true},
      {"*", "", true},
      {"?", "", false},
      {"d?or.wav", "dXor.wav", true},
      {"d?or.wav", "dor.wav", false},
      {"*.wav", "a.b.wav", true},
      {"*.wav", "a.wav.x", false},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYcZ", false},  // a star must not swallow the end
      {"*x*", "abc", false},
      {"**a", "bba", true},
      {"\xC4*", "\xE4x", false},  // only ASCII letters fold
      {"lvl_?.wav", "lvl_12.wav", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchesGlob(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
  }
}

TEST(GlobTest, NamesThatLeaveTheBanksDirectory) {
  const bool windows = platform::IsBankPathSeparator('\\');
  struct Case {
    const char* name;
    bool posix, windows;
  };
  // Only a component of exactly two dots climbs: "sub/../../x" goes down once and up twice, while
  // "..x/y" stays inside.
  const Case cases[] = {
      {"music.str", false, false},
      {"sub/music.str", false, false},
      {"..", true, true},
      {"../music.str", true, true},
      {"sub/../../x", true, true},
      {"..x/y", false, false},
      {"x..", false, false},
      {"/abs/music.str", true, true},
      {"..\\music.str", false, true},
      {"\\\\server\\share\\x", false, true},
      {"C:music.str", false, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::LeavesDirectory(c.name), windows ? c.windows : c.posix) << c.name;
  }
}

}  // namespace
}  // namespace sb0::unpack
