// The grouping of streamed parts into numbered group files: the one place that decides which
// entry ends a group, which part starts a new group file and what that file is called.
#pragma once

#include <cstdint>
#include <string>

#include "bank/records.h"

namespace sb0::unpack {

// The current group of streamed parts. The format fields are set before IsOpen becomes true and
// are read only while it is.
struct GroupState {
  bool IsOpen = false;
  std::uint16_t BitsPerSample = 0;
  std::uint16_t Channels = 0;
  std::int32_t SampleRate = 0;
  std::int32_t Counter = 0;  // group files created so far in this run

  // True when a streamed part may join the open group: its 32-bit BitsPerSample and Channels
  // equal the stored 16-bit values (so values above 65535 never match) and its SampleRate equals
  // the stored one.
  bool SameFormat(const bank::BankEntry& entry) const noexcept;

  // Stores a streamed part's format: the low 16 bits of BitsPerSample and Channels, the whole
  // SampleRate. Done for every streamed part.
  void StoreFormat(const bank::BankEntry& entry) noexcept;

  // Counts the group file about to be created and gives its name.
  std::string NextGroupFileName(const std::string& bankBaseName);
};

// What the walk does for one entry, before any of it is read.
struct EntryPlan {
  bank::EntryKind Kind = bank::EntryKind::Other;
  bool ClosesGroup = false;  // an open group file is completed first
  bool StartsGroup = false;  // a streamed part that needs a new group file
};

// Decides an entry's handling from the group state and stores a streamed part's format. The
// caller completes the open group when ClosesGroup is set (and sets IsOpen to false), and for a
// part with StartsGroup reads the part before it creates the file named by NextGroupFileName.
EntryPlan PlanEntry(GroupState& group, const bank::BankEntry& entry) noexcept;

// An entry's place in the output, decided before any of it is read.
struct EntryTarget {
  EntryPlan Plan;
  std::string FileName;          // without the output directory; empty for a skipped entry
  std::int32_t GroupNumber = 0;  // the group file a streamed part goes to
};

// Plans an entry, names the file it goes to and moves the group state on as the walk leaves it
// once the entry is handled: an entry that closes the group leaves none open, a streamed part
// leaves its group open, and a part that starts a group counts one more group file. The caller
// completes the open group file when Plan.ClosesGroup is set and, for a part with
// Plan.StartsGroup, reads the part before it creates the file. Both the extraction run and the
// listing use this, so they cannot disagree about a name.
EntryTarget TargetEntry(GroupState& group, const bank::BankEntry& entry,
                        const std::string& bankBaseName);

}  // namespace sb0::unpack
