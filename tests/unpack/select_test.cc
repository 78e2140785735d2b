// The pattern match that chooses entries by name, and which stream names leave the bank's
// directory.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/path_rules.h"
#include "unpack/select.h"
#include "walk_entries.h"

namespace sb0::unpack {
namespace {

struct GlobCase {
  std::string pattern;
  std::string text;
  bool matches;
};

TEST(SelectTest, GlobMatchesTheWholeNameWithStarsAndQuestionMarks) {
  const std::vector<GlobCase> cases = {
      // Plain bytes: the whole name, not a part or a prefix of it.
      {"voice.wav", "voice.wav", true},
      {"door.wav", "door.wav", true},
      {"voice", "voice.wav", false},
      {"door.wav", "door.wa", false},
      {"door.wa", "door.wav", false},
      {"", "", true},
      {"", "a", false},
      // '?' is one byte, never none.
      {"?", "", false},
      {"v??ice", "voice", false},
      {"d?or.wav", "dXor.wav", true},
      {"d?or.wav", "dor.wav", false},
      {"lvl_?.wav", "lvl_12.wav", false},
      {"\xe9?", std::string("\xe9\x00", 2), true},
      // '*' is any run, none included, and gives back what it took.
      {"*", "", true},
      {"*.wav", "voice.wav", true},
      {"*.wav", "a.b.wav", true},
      {"*.wav", "voice.wav.bak", false},
      {"*.wav", "a.wav.x", false},
      {"v?ice*", "voice_1.wav", true},
      {"*ab", "aab", true},
      {"a*b*c", "abbbbbcbc", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "abbbbbcbd", false},
      {"a*b*c", "aXbYcZ", false},  // a star must not swallow the end
      {"*x*", "abc", false},
      {"**x", "yx", true},
      {"**a", "bba", true},
      // Stars at the end take the rest, or nothing.
      {"a**", "a", true},
      {"a**", "abc", true},
      {"a**", "", false},
      {"a**", "ba", false},
      // ASCII letters in either case, up to the last letter; the bytes next to the letters and
      // bytes outside ASCII are not folded.
      {"VOICE.WAV", "voice.wav", true},
      {"DOOR.WAV", "door.wav", true},
      {"door.wav", "DOOR.WAV", true},
      {"*A*b*", "xxaxxBxx", true},
      {"a", "A", true},
      {"Z", "z", true},
      {"z", "Z", true},
      {"*Z?", "xzy", true},
      {"@", "`", false},
      {"[", "{", false},
      {"\xc9", "\xe9", false},
      {"\xC4*", "\xE4x", false},
      // No character classes: brackets are bytes.
      {"*[a]*", "[a]", true},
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

TEST(SelectTest, APatternWithoutWildcardsMatchesANameThatHoldsItInEitherCase) {
  const std::vector<GlobCase> cases = {
      // No '*' or '?': a part of the name, anywhere, ASCII letters in either case.
      {"door", "door.wav", true},
      {"door", "Door_Open.WAV", true},
      {"OPEN", "door_open.wav", true},
      {"open.wav", "door_open.wav", true},
      {".wav", "a.wav", true},
      {"door.wav", "door.wav", true},
      {"door.wavx", "door.wav", false},  // longer than the name
      {"dor", "door.wav", false},        // the bytes in a row, not scattered
      {"do_r", "door.wav", false},
      {"aab", "aaab", true},  // a start that fails part way is tried again one byte on
      {"abab", "ababab", true},
      {"ab", "a", false},
      {"", "", true},  // the empty pattern is part of every name
      {"", "any.wav", true},
      // The case fold is ASCII's alone.
      {"\xc9t\xc9", "\xe9t\xe9.wav", false},
      {"\xe9t\xe9", "x\xe9t\xe9.wav", true},
      {"@", "`", false},
      {"[a]", "x[A]y", true},
      {"a",
       std::string("\x00"
                   "A",
                   2),
       true},
      // With a '*' or a '?' the whole name, as GlobMatches reads it.
      {"door*", "door.wav", true},
      {"door*", "big_door.wav", false},
      {"d?or", "door.wav", false},
      {"*door*", "BIG_DOOR.wav", true},
      {"?", "ab", false},
  };
  for (const GlobCase& c : cases) {
    SCOPED_TRACE("\"" + c.pattern + "\" against \"" + c.text + "\"");
    EXPECT_EQ(NameMatches(c.pattern, c.text), c.matches);
  }
}

using testing_entries::Entry;

TEST(SelectTest, AnEntryMatchesByItsRawNameOrTheFileItIsWrittenTo) {
  struct Case {
    const char* what;
    WalkEntry entry;
    std::string pattern;
    bool matches;
  };
  const WalkEntry sound = Entry(bank::EntryRole::InBankSound, "a/b?.wav", "a_b?.wav", "a_b_.wav");
  const WalkEntry part =
      Entry(bank::EntryRole::StreamedPart, "music.str", "lvl_2.wav", "lvl_2.wav", "lvl_2.3.wav");
  const WalkEntry skipped = Entry(bank::EntryRole::Skipped, "other", "");
  const std::vector<Case> cases = {
      {"an in-bank sound by its raw name", sound, "a/*", true},
      {"an in-bank sound by the name sb0decode writes", sound, "a_b?.WAV", true},
      {"an in-bank sound by the name the companion writes", sound, "a_b_*", true},
      {"a part by its stream file's name", part, "*.str", true},
      {"a part by its group file", part, "lvl_?.wav", true},
      {"not by its own part file", part, "*.3.wav", false},
      {"a skipped entry by its name", skipped, "oth*", true},
      {"the empty pattern finds every entry, a skipped one too", skipped, "", true},
      {"a wildcard pattern must match a whole name", part, "lvl*2", false},
      {"a plain pattern finds a part of the group file's name", part, "LVL", true},
      {"a plain pattern finds a part of the raw name", sound, "A/B", true},
      {"a plain pattern finds a part of the companion's name", sound, "B_.W", true},
      {"not by a part of a part's own file", part, ".3.", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(EntryMatches(c.pattern, c.entry), c.matches);
  }
}

// Which stream names leave the bank's directory.
TEST(SelectTest, NamesThatLeaveTheBanksDirectory) {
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
