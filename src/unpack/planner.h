// The one place that decides what an entry becomes: skipped, an in-bank sound with its output
// name, or a streamed part with the numbered group file it goes to, and where a group ends.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "bank/records.h"

namespace sb0::unpack {

// An entry's whole plan, decided before any of it is read.
struct EntryPlan {
  bank::EntryRole Role = bank::EntryRole::Skipped;
  bool ClosesGroup = false;      // the group file the previous entries wrote is completed first
  bool StartsGroup = false;      // a streamed part that needs a new group file
  std::string FileName;          // without the output directory; empty for a skipped entry
  std::int32_t GroupNumber = 0;  // the group file a streamed part goes to
};

// Plans the entries of one bank in file order. A group is the run of streamed parts of one
// format: any other entry, or a part of another format, closes it. The planner keeps only what it
// needs to decide that; the caller owns the group file, completes it when a plan has ClosesGroup
// set and at the end of the walk, and for a part with StartsGroup reads the part before it creates
// the file. Both the extraction run and sb0 use this, so they cannot disagree about a name.
class EntryPlanner {
 public:
  explicit EntryPlanner(std::string bankBaseName) : bankBaseName_(std::move(bankBaseName)) {}

  EntryPlan Plan(const bank::BankEntry& entry);
  // The same into `plan`, whose name's room is kept: a walk makes no string per entry.
  void Plan(const bank::BankEntry& entry, EntryPlan& plan);

 private:
  // A streamed part's format as a group keeps it: the low 16 bits of BitsPerSample and Channels,
  // the whole SampleRate.
  struct GroupFormat {
    std::uint16_t BitsPerSample = 0;
    std::uint16_t Channels = 0;
    std::int32_t SampleRate = 0;

    static GroupFormat Of(const bank::BankEntry& entry) noexcept;
    // A part joins when its 32-bit BitsPerSample and Channels equal the stored 16-bit values (so
    // values above 65535 never match) and its SampleRate equals the stored one.
    bool Admits(const bank::BankEntry& entry) const noexcept;
  };

  std::string bankBaseName_;
  std::optional<GroupFormat> format_;  // set while the previous entry was a streamed part
  std::int32_t counter_ = 0;           // group files started so far
};

}  // namespace sb0::unpack
