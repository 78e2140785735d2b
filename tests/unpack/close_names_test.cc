// The names offered for a name that names nothing: the edit distance, which names are close, their
// order and their number, one place per entry, and the words of the hint.
#include "unpack/close_names.h"
#include "walk_entries.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sb0::unpack {
namespace {

// Checks how near misses are suggested, from the bare distance up to the finished hint. Tables of
// cases drive the distance function first, then a CloseNames built from the wanted text, fed
// through Offer and read back through Names. Offer is tried with plain strings and with walk
// entries, which can answer to several names. The hint is given ready-made lists, so its wording
// is tested apart from the choice of names.
TEST(CloseNamesTest, EditDistanceCountsInsertionsDeletionsAndSubstitutions) {
  struct Case {
    std::string a, b;
    std::size_t distance;
  };
  // "kitten" becomes "sitting" by two substitutions and an appended g, hence 3. "@" and "`" differ
  // by the same bit as the two cases of a letter but are no letters, so they must not fold
  // together.
  const Case cases[] = {
      {"", "", 0},
      {"", "abc", 3},
      {"abc", "", 3},
      {"abc", "abcd", 1},
      {"kitten", "sitting", 3},
      {"flaw", "lawn", 2},  // a deletion and an insertion, not two substitutions
      {"intention", "execution", 5},
      {"ab", "ba", 2},  // no transposition
      {"door.wav", "DOOR.WAV", 0},
      {"door.wav", "moor.wav", 1},
      {"\xe9", "\xc9", 1},  // the fold is ASCII's alone
      {"@", "`", 1},
      {std::string("a\x00", 2), "a", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.a + "\" to \"" + c.b + "\"");
    EXPECT_EQ(EditDistance(c.a, c.b), c.distance);
    // The distance may not depend on which text comes first, so each pair is measured both ways.
    EXPECT_EQ(EditDistance(c.b, c.a), c.distance);
  }
}

TEST(CloseNamesTest, KeepsTheClosestFewInTheOrderOffered) {
  struct Case {
    const char* what;
    std::string wanted;
    std::vector<std::string> offered;  // in table order
    std::vector<std::string> kept;
  };
  // The long name has 23 bytes, which allows 7 edits: the grass name is 3 away, the wood name 7,
  // and the snow name 8, so it is dropped.
  const std::vector<Case> cases = {
      {"two edits at most for a short name",
       "door.wav",
       {"bell.wav", "dor.wav", "drr.wv", "dr.wav"},
       {"dor.wav", "dr.wav"}},
      {"closer first, then table order; a letter case apart is closest",
       "door.wav",
       {"dr.wav", "doors.wav", "door.waw", "oor.wav", "Door.wav"},
       {"Door.wav", "doors.wav", "door.waw"}},
      {"a third of the length for a long name",
       "footsteps_gravel_01.wav",
       {"footsteps_snow_003.wav", "footsteps_wood_02.wav", "footsteps_grass_01.wav"},
       {"footsteps_grass_01.wav", "footsteps_wood_02.wav"}},
      {"two edits for a name of one byte", "a", {"xyz", "ab", "b", "abc"}, {"ab", "b", "abc"}},
      {"a name that holds the wanted text, however far",
       "door",
       {"moor.wav", "big_DOOR_open.wav", "door.wav"},
       {"door.wav", "big_DOOR_open.wav"}},
      {"a wanted pattern with wildcards keeps the names it matches",
       "*.wav",
       {"long.wav", "x.str", "a.wav", "bell.wav", "c.wav"},
       {"a.wav", "c.wav", "long.wav"}},
      {"a name offered again is kept once",
       "door.wav",
       {"dor.wav", "dor.wav", "dr.wav", "dor.wav"},
       {"dor.wav", "dr.wav"}},
      {"an empty name is never offered", "ab", {"", "b"}, {"b"}},
      {"nothing close", "door.wav", {"voice.wav", "bell.wav"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloseNames close(c.wanted);
    for (const std::string& name : c.offered) close.Offer(name);
    // Order counts as well as membership, and three places are the limit: "oor.wav" is one edit
    // away like two of the kept names, but was offered after them.
    EXPECT_EQ(close.Names(), c.kept);
  }
}

// An entry as the walk hands it out, with only the names it answers to.
using testing_entries::Entry;

TEST(CloseNamesTest, AnEntryTakesOnePlaceUnderItsClosestName) {
  using bank::EntryRole;
  struct Case {
    const char* what;
    std::string wanted;
    std::vector<WalkEntry> entries;
    std::vector<std::string> kept;
  };
  // "x_dor.wav" is one edit from the underscore name and two from the raw one with the slash;
  // "x/dor.wav" turns that round.
  const WalkEntry mended = Entry(EntryRole::InBankSound, "x/door.wav", "x_door.wav", "x_door.wav");
  // "lvl_1.3.wav" is one edit from either part's own name and two from the group name that both
  // parts share.
  const WalkEntry part1 =
      Entry(EntryRole::StreamedPart, "m.str", "lvl_1.wav", "lvl_1.wav", "lvl_1.1.wav");
  const WalkEntry part2 =
      Entry(EntryRole::StreamedPart, "m.str", "lvl_1.wav", "lvl_1.wav", "lvl_1.2.wav");
  const std::vector<Case> cases = {
      {"the closest of an in-bank sound's names, once", "x_dor.wav", {mended}, {"x_door.wav"}},
      {"its raw name when that is closest", "x/dor.wav", {mended}, {"x/door.wav"}},
      {"a part's own file before its group file",
       "lvl_1.3.wav",
       {part1, part2},
       {"lvl_1.1.wav", "lvl_1.2.wav"}},
      {"a group file once for all its parts", "lvl_2.wav", {part1, part2}, {"lvl_1.wav"}},
      {"a part is not found by its stream file's name", "m.st", {part1}, {}},
      {"a skipped entry answers to nothing",
       "marker",
       {Entry(EntryRole::Skipped, "marker", "", "")},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CloseNames close(c.wanted);
    for (const WalkEntry& e : c.entries) close.Offer(e);
    EXPECT_EQ(close.Names(), c.kept);
  }
}

TEST(CloseNamesTest, TheHintListsTheNamesAsShown) {
  // The brackets prove that each name passes through the callback; the quotes around them are the
  // hint's own.
  const auto show = [](std::string_view name) { return std::string("<").append(name).append(">"); };
  EXPECT_EQ(DidYouMean({}, show), "");
  EXPECT_EQ(DidYouMean({"a"}, show), "; did you mean \"<a>\"?");
  EXPECT_EQ(DidYouMean({"a", "b"}, show), "; did you mean \"<a>\" or \"<b>\"?");
  EXPECT_EQ(DidYouMean({"a", "b", "c"}, show), "; did you mean \"<a>\", \"<b>\" or \"<c>\"?");
}

}  // namespace
}  // namespace sb0::unpack
