// The entry planner.
#include "unpack/planner.h"

#include "unpack/names.h"

namespace sb0::unpack {

// Turns a bank's entries, taken in file order, into plans that say which file each goes to. The
// open group's format and the count of groups carry over between calls, so planning entries out of
// order can change later numbers. Parts of formats A, A, B, then an in-bank sound, then A get
// group numbers 1, 1, 2, 0 and 3.
EntryPlanner::GroupFormat EntryPlanner::GroupFormat::Of(const bank::BankEntry& entry) noexcept {
  return {static_cast<std::uint16_t>(entry.BitsPerSample),
          static_cast<std::uint16_t>(entry.Channels), entry.SampleRate};
}

bool EntryPlanner::GroupFormat::Admits(const bank::BankEntry& entry) const noexcept {
  return entry.BitsPerSample == std::int32_t{BitsPerSample} &&
         entry.Channels == std::int32_t{Channels} && entry.SampleRate == SampleRate;
}

EntryPlan EntryPlanner::Plan(const bank::BankEntry& entry) {
  EntryPlan plan;
  Plan(entry, plan);
  return plan;
}

void EntryPlanner::Plan(const bank::BankEntry& entry, EntryPlan& plan) {
  plan.Role = bank::RoleOf(entry);
  plan.StartsGroup = false;
  plan.GroupNumber = 0;
  switch (plan.Role) {
    case bank::EntryRole::Skipped:
      // Must come before the reset, after which it would be false.
      plan.ClosesGroup = format_.has_value();
      format_.reset();
      plan.FileName.clear();
      break;
    case bank::EntryRole::InBankSound:
      plan.ClosesGroup = format_.has_value();
      format_.reset();
      plan.FileName = InBankOutputName(bank::EntryFileName(entry));
      break;
    case bank::EntryRole::StreamedPart:
      plan.ClosesGroup = format_ && !format_->Admits(entry);
      plan.StartsGroup = !format_ || plan.ClosesGroup;
      // Stored only after both flags have been decided against the previous part's format.
      format_ = GroupFormat::Of(entry);
      if (plan.StartsGroup) ++counter_;
      plan.FileName = GroupFileName(bankBaseName_, counter_);
      plan.GroupNumber = counter_;
      break;
  }
}

}  // namespace sb0::unpack
