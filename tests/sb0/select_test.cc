// The pattern match that chooses entries by name.
#include <gtest/gtest.h>

#include <string>
#include <vector>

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

}  // namespace
}  // namespace sb0::unpack
