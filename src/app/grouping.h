// The grouping of streamed parts into numbered group files: the one place that decides which
// entry ends a group, which part starts a new group file and what that file is called.
#pragma once

#include <cstdint>
#include <string>

#include "bank/records.h"

namespace sb0::app {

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
  bool ClosesGroup = false;    // an open group file is completed first
  bool StartsGroup = false;    // a streamed part that needs a new group file
};

// Decides an entry's handling from the group state and stores a streamed part's format. The
// caller completes the open group when ClosesGroup is set (and sets IsOpen to false), and for a
// part with StartsGroup reads the part before it creates the file named by NextGroupFileName.
EntryPlan PlanEntry(GroupState& group, const bank::BankEntry& entry) noexcept;

}  // namespace sb0::app
