// The entry planner both programs use: each entry's output file and group, and where a group
// ends.
#include "unpack/planner.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sb0::unpack {
namespace {

// Kind 1 with Location 1 makes a streamed part. The name stays unset because a group file is named
// from the planner's "lvl" and the group number.
bank::BankEntry Part(std::int32_t bits, std::int32_t channels, std::int32_t rate) {
  bank::BankEntry e;
  e.Kind = 1;
  e.Location = 1;
  e.BitsPerSample = bits;
  e.Channels = channels;
  e.SampleRate = rate;
  return e;
}

// Location 0 puts the sound in the bank itself. The copy loop has no bound of its own, so a case's
// name must fit e.Name.
bank::BankEntry Sound(const std::string& name) {
  bank::BankEntry e;
  e.Kind = 1;
  e.Location = 0;
  for (std::size_t i = 0; i < name.size(); ++i) e.Name[i] = static_cast<std::uint8_t>(name[i]);
  return e;
}

// Kind 0 alone makes the entry skipped; the test also uses one as a probe for an open group.
bank::BankEntry Skipped() {
  bank::BankEntry e;
  e.Kind = 0;
  return e;
}

// Group 0 means no group. Closes speaks of the group open before this entry, not its own: in A A B
// A, the B both closes group 1 and starts group 2.
struct Step {
  std::string FileName;
  std::int32_t Group;
  bool Closes;
  bool Starts;
};

struct TargetCase {
  const char* what;
  std::vector<bank::BankEntry> entries;
  std::vector<Step> want;
  bool openAfter;  // the walk leaves a group for the next entry to close
};

TEST(EntryPlanner, NamesEachEntrysFileAndWhereGroupsEnd) {
  const bank::BankEntry a = Part(16, 1, 22050);
  const std::vector<TargetCase> cases = {
      {"formats A A B A: a new group at each change",
       {a, a, Part(16, 2, 22050), a},
       {{"lvl_1.wav", 1, false, true},
        {"lvl_1.wav", 1, false, false},
        {"lvl_2.wav", 2, true, true},
        {"lvl_3.wav", 3, true, true}},
       true},
      {"an in-bank sound ends the group; the next part of the same format starts another",
       {a, Sound("x.wav"), a},
       {{"lvl_1.wav", 1, false, true}, {"x.wav", 0, true, false}, {"lvl_2.wav", 2, false, true}},
       true},
      {"a skipped entry ends the group and names nothing",
       {a, Skipped(), a, Skipped()},
       {{"lvl_1.wav", 1, false, true},
        {"", 0, true, false},
        {"lvl_2.wav", 2, false, true},
        {"", 0, true, false}},
       false},
      {"Channels 65537 never matches its own 16-bit copy",
       {Part(16, 65537, 8000), Part(16, 65537, 8000)},
       {{"lvl_1.wav", 1, false, true}, {"lvl_2.wav", 2, true, true}},
       true},
      {"in-bank sounds are not counted, and '/' in a name becomes '_'",
       {Sound("a/b"), Sound("c"), a},
       {{"a_b", 0, false, false}, {"c", 0, false, false}, {"lvl_1.wav", 1, false, true}},
       true},
  };
  for (const TargetCase& c : cases) {
    SCOPED_TRACE(c.what);
    EntryPlanner planner("lvl");
    // The same entries planned into one plan again and again, as the walk does: nothing of the
    // entry before may stay in it.
    EntryPlanner inPlace("lvl");
    EntryPlan reused;
    ASSERT_EQ(c.entries.size(), c.want.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      SCOPED_TRACE(i);
      const EntryPlan fresh = planner.Plan(c.entries[i]);
      inPlace.Plan(c.entries[i], reused);
      for (const EntryPlan* p : {&fresh, static_cast<const EntryPlan*>(&reused)}) {
        SCOPED_TRACE(p == &fresh ? "a new plan" : "planned in place");
        EXPECT_EQ(p->Role, bank::RoleOf(c.entries[i]));
        EXPECT_EQ(p->FileName, c.want[i].FileName);
        EXPECT_EQ(p->GroupNumber, c.want[i].Group);
        EXPECT_EQ(p->ClosesGroup, c.want[i].Closes);
        EXPECT_EQ(p->StartsGroup, c.want[i].Starts);
      }
    }
    // Whether a group is still open shows in the next entry that is no part: it closes it.
    EXPECT_EQ(planner.Plan(Skipped()).ClosesGroup, c.openAfter);
  }
}

}  // namespace
}  // namespace sb0::unpack
