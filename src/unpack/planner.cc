// The grouping of streamed parts.
#include "unpack/planner.h"

#include "unpack/names.h"

namespace sb0::unpack {

bool GroupState::SameFormat(const bank::BankEntry& entry) const noexcept {
  return entry.BitsPerSample == std::int32_t{BitsPerSample} &&
         entry.Channels == std::int32_t{Channels} && entry.SampleRate == SampleRate;
}

void GroupState::StoreFormat(const bank::BankEntry& entry) noexcept {
  BitsPerSample = static_cast<std::uint16_t>(entry.BitsPerSample);
  Channels = static_cast<std::uint16_t>(entry.Channels);
  SampleRate = entry.SampleRate;
}

std::string GroupState::NextGroupFileName(const std::string& bankBaseName) {
  ++Counter;
  return GroupFileName(bankBaseName, Counter);
}

EntryPlan PlanEntry(GroupState& group, const bank::BankEntry& entry) noexcept {
  EntryPlan plan;
  plan.Kind = bank::ClassifyEntry(entry);
  switch (plan.Kind) {
    case bank::EntryKind::Other:
    case bank::EntryKind::InBankSound:
      plan.ClosesGroup = group.IsOpen;
      break;
    case bank::EntryKind::StreamedPart:
      plan.ClosesGroup = group.IsOpen && !group.SameFormat(entry);
      plan.StartsGroup = !group.IsOpen || plan.ClosesGroup;
      group.StoreFormat(entry);
      break;
  }
  return plan;
}

EntryTarget TargetEntry(GroupState& group, const bank::BankEntry& entry,
                        const std::string& bankBaseName) {
  EntryTarget target;
  target.Plan = PlanEntry(group, entry);
  if (target.Plan.ClosesGroup) group.IsOpen = false;
  switch (target.Plan.Kind) {
    case bank::EntryKind::Other:
      break;
    case bank::EntryKind::InBankSound:
      target.FileName = InBankOutputName(bank::EntryFileName(entry));
      break;
    case bank::EntryKind::StreamedPart:
      target.FileName = target.Plan.StartsGroup ? group.NextGroupFileName(bankBaseName)
                                                : GroupFileName(bankBaseName, group.Counter);
      target.GroupNumber = group.Counter;
      group.IsOpen = true;
      break;
  }
  return target;
}

}  // namespace sb0::unpack
