// What an extraction writes, counted entry by entry as the walk hands them out.
#pragma once

#include <cstdint>

#include "unpack/planner.h"

namespace sb0::unpack {

// One file per in-bank sound and one per group of streamed parts.
struct OutputCounts {
  std::int64_t InBankSounds = 0;
  std::int64_t Groups = 0;
  std::int64_t StreamedParts = 0;
  std::int64_t Skipped = 0;

  std::int64_t OutputFiles() const noexcept { return InBankSounds + Groups; }
  void Count(const EntryPlan& plan) noexcept {
    switch (plan.Role) {
      case bank::EntryRole::Skipped:
        ++Skipped;
        break;
      case bank::EntryRole::InBankSound:
        ++InBankSounds;
        break;
      case bank::EntryRole::StreamedPart:
        ++StreamedParts;
        if (plan.StartsGroup) ++Groups;
        break;
    }
  }
};

}  // namespace sb0::unpack
