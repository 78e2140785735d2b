// The grouping change of streamed parts.
#include "edit/grouping.h"

#include <algorithm>
#include <cstddef>
#include <map>

namespace sb0::edit {

namespace {

bool IsPart(const unpack::EntryPlan& plan) { return plan.Role == bank::EntryRole::StreamedPart; }

// The group files that hold any of `affected`, each with its entries, in table order.
std::string GroupList(const std::vector<unpack::EntryPlan>& plans,
                      const std::vector<bool>& affected, const ShowName& show) {
  // Keeps the files in order of first appearance; the map below sorts by name, so walking it
  // instead would lose the table order.
  std::vector<std::string> names;
  std::map<std::string, std::vector<std::size_t>> entries;
  for (std::size_t i = 0; i < plans.size(); ++i) {
    if (!IsPart(plans[i])) continue;
    const std::string& name = plans[i].FileName;
    if (affected[i] && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
    // Recorded for affected and unaffected parts alike, so a listed file shows all its entries;
    // `names` alone decides which files are printed.
    entries[name].push_back(i);
  }
  std::string text;
  for (const std::string& name : names) {
    const std::vector<std::size_t>& held = entries[name];
    text +=
        (text.empty() ? "" : ", ") + show(name) + (held.size() == 1 ? " (entry " : " (entries ");
    for (std::size_t j = 0; j < held.size(); ++j) {
      text += (j == 0 ? "" : ", ") + std::to_string(held[j]);
    }
    text += ")";
  }
  return text;
}

}  // namespace

// Entries are matched by index, so `after` must describe the same table as `before` and be at
// least as long.
std::optional<std::string> GroupingChange(const std::vector<unpack::EntryPlan>& before,
                                          const std::vector<unpack::EntryPlan>& after,
                                          const ShowName& show) {
  std::vector<bool> affected(before.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i].FileName == after[i].FileName) continue;
    any = true;
    for (std::size_t j = 0; j < before.size(); ++j) {
      if (!IsPart(before[j])) continue;
      // A moved entry marks itself, the parts it shared a file with and the parts it joins. If
      // entries 0 and 1 are in A and 2 in B, and 1 moves to B, all three are marked: before, A
      // (entries 0, 1), B (entry 2); after, A (entry 0), B (entries 1, 2).
      affected[j] = affected[j] || j == i || before[j].FileName == before[i].FileName ||
                    after[j].FileName == after[i].FileName;
    }
  }
  if (!any) return std::nullopt;
  return "its new format differs from its neighbours', so sb0decode groups the streamed parts "
         "otherwise: before, " +
         GroupList(before, affected, show) + "; after, " + GroupList(after, affected, show);
}

}  // namespace sb0::edit
