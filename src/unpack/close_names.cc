// The closest names to a name not found.
#include "unpack/close_names.h"

#include <algorithm>
#include <utility>

#include "platform/path_rules.h"
#include "unpack/select.h"

namespace sb0::unpack {

std::size_t EditDistance(std::string_view a, std::string_view b) {
  // One row of the table at a time: row[j] is the distance between the first i bytes of `a`
  // and the first j of `b`.
  std::vector<std::size_t> row(b.size() + 1);
  // Turning an empty prefix of `a` into j bytes of `b` takes j insertions.
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    // Keeps the previous row's value for j - 1, which the inner loop has overwritten by the time
    // cell j needs it.
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t above = row[j];
      const bool same = platform::FoldAsciiCase(a[i - 1]) == platform::FoldAsciiCase(b[j - 1]);
      // In order: delete the byte of `a`, insert the byte of `b`, or pair the two, free when they
      // fold alike. "Dor" to "door" ends at 1, the one inserted "o".
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The division rounds down: 4 bytes allow max(2, 1) = 2 edits, 12 bytes allow 4. bound_ must stay
// declared after wanted_, whose size it reads.
CloseNames::CloseNames(std::string wanted)
    : wanted_(std::move(wanted)), bound_(std::max<std::size_t>(2, wanted_.size() / 3)) {}

std::optional<std::size_t> CloseNames::Closeness(std::string_view name) const {
  if (name.empty()) return std::nullopt;
  const std::size_t distance = EditDistance(wanted_, name);
  // A name let in by NameMatches keeps its true distance: "door.wav" is 4 edits from "door", over
  // the bound of 2, and so ranks behind names within the bound.
  if (distance <= bound_ || NameMatches(wanted_, name)) return distance;
  return std::nullopt;
}

void CloseNames::Keep(std::size_t distance, std::string_view name) {
  for (const Kept& kept : kept_) {
    // Equal bytes give an equal distance, so the place already held is the right one.
    if (kept.Name == name) return;
  }
  // After every name at most as far: an earlier name keeps its place over a later one as close.
  const auto at = std::find_if(kept_.begin(), kept_.end(),
                               [distance](const Kept& kept) { return kept.Distance > distance; });
  // With three names kept, one no closer than the last is dropped here; a closer one makes the
  // list four long for a moment, and the farthest falls off.
  if (at - kept_.begin() >= static_cast<std::ptrdiff_t>(kMaxCloseNames)) return;
  kept_.insert(at, Kept{distance, std::string(name)});
  if (kept_.size() > kMaxCloseNames) kept_.pop_back();
}

void CloseNames::Offer(std::string_view name) {
  if (const std::optional<std::size_t> distance = Closeness(name)) Keep(*distance, name);
}

void CloseNames::OfferOneOf(std::span<const std::string_view> names) {
  std::optional<std::size_t> best;
  std::string_view bestName;
  for (const std::string_view name : names) {
    const std::optional<std::size_t> distance = Closeness(name);
    // Strictly less, so the earlier of two equally close names stays.
    if (distance && (!best || *distance < *best)) {
      best = distance;
      bestName = name;
    }
  }
  if (best) Keep(*best, bestName);
}

void CloseNames::Offer(const WalkEntry& entry) {
  switch (entry.Plan.Role) {
    case bank::EntryRole::Skipped:
      return;
    case bank::EntryRole::InBankSound: {
      const std::string_view names[] = {entry.OutputName, entry.Plan.FileName, entry.Name};
      OfferOneOf(names);
      return;
    }
    case bank::EntryRole::StreamedPart: {
      // The raw entry name is left out because AnswersTo does not accept it for a part.
      const std::string_view names[] = {entry.OutputName, entry.PartOutputName};
      OfferOneOf(names);
      return;
    }
  }
}

std::vector<std::string> CloseNames::Names() const {
  std::vector<std::string> names;
  names.reserve(kept_.size());
  for (const Kept& kept : kept_) names.push_back(kept.Name);
  return names;
}

std::string DidYouMean(const std::vector<std::string>& names,
                       const std::function<std::string(std::string_view)>& show) {
  if (names.empty()) return {};
  std::string text = "; did you mean ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    // For three names, i = 1 writes a comma and i = 2, the last, writes "or".
    if (i > 0) text += i + 1 == names.size() ? " or " : ", ";
    text += '"';
    text += show(names[i]);
    text += '"';
  }
  text += '?';
  return text;
}

}  // namespace sb0::unpack
