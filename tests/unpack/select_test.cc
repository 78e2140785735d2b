// The pattern match that chooses entries by name, and which stream names leave the bank's
// directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/path_rules.h"
#include "unpack/select.h"

namespace sb0::unpack {
namespace {

struct GlobCase {
  std::string pattern;
  std::string text;
  bool matches;
};

TEST(SelectTest, GlobMatchesTheWholeNameWithStarsAndQuestionMarks) {
  const std::vector<GlobCase> cases = {
      {"voice.wav", "voice.wav", true},
      {"voice", "voice.wav", false},  // the whole name, not a part of it
      {"*.wav", "voice.wav", true},
      {"*.wav", "voice.wav.bak", false},
      {"*", "", true},
      {"?", "", false},
      {"", "", true},
      {"", "a", false},
      {"v?ice*", "voice_1.wav", true},
      {"v??ice", "voice", false},
      {"VOICE.WAV", "voice.wav", true},  // ASCII letters in either case
      {"*A*b*", "xxaxxBxx", true},
      {"*ab", "aab", true},  // a star that must give back what it took
      {"a*b*c", "abbbbbcbc", true},
      {"a*b*c", "abbbbbcbd", false},
      {"**x", "yx", true},
      {"\xc9", "\xe9", false},  // bytes outside ASCII are not folded
      {"\xe9?", std::string("\xe9\x00", 2), true},
      {"*[a]*", "[a]", true},  // no character classes: brackets are bytes
      {"*[a]*", "a", false},
  };
  for (const GlobCase& c : cases) {
    SCOPED_TRACE("\"" + c.pattern + "\" against \"" + c.text + "\"");
    EXPECT_EQ(GlobMatches(c.pattern, c.text), c.matches);
  }
}

TEST(SelectTest, ManyStarsOnALongNameStayFast) {
  // A backtracking match would take exponential time here; the greedy one is quadratic at most.
  const std::string text(4000, 'a');
  EXPECT_FALSE(GlobMatches("*a*a*a*a*a*a*a*a*a*a*b", text));
  EXPECT_TRUE(GlobMatches("*a*a*a*a*a*a*a*a*a*a*", text));
}

// Another table of the same match, and which stream names leave the bank's directory.

TEST(GlobTest, StarsAndQuestionMarksMatchWholeNamesInEitherCase) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  };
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
    EXPECT_EQ(GlobMatches(c.pattern, c.text), c.matches) << c.pattern << " / " << c.text;
  }
}

TEST(GlobTest, NamesThatLeaveTheBanksDirectory) {
  const bool windows = platform::IsBankPathSeparator('\\');
  struct Case {
    const char* name;
    bool posix, windows;
  };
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
