// The names closest to one that names nothing, for the "did you mean" of a failed look-up.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "unpack/bank_walk.h"

namespace sb0::unpack {

inline constexpr std::size_t kMaxCloseNames = 3;

// The fewest one-byte insertions, deletions and substitutions that turn `a` into `b`, ASCII
// letters in either case alike (the Levenshtein distance over folded bytes).
std::size_t EditDistance(std::string_view a, std::string_view b);

// Keeps, of the names offered, the few closest to the wanted one, in memory bounded by
// kMaxCloseNames names. A name is close when it lies within max(2, length of the wanted name / 3)
// edits of it, or when find and --select would match the wanted text in it (NameMatches), so
// that "door" gives "door.wav". Closer names come first, names as close in the order offered
// (table order); a name offered again is kept once.
class CloseNames {
 public:
  explicit CloseNames(std::string wanted);

  void Offer(std::string_view name);
  // Offers the names of one sound: only the closest of them takes a place, the earlier of names
  // as close.
  void OfferOneOf(std::span<const std::string_view> names);
  // Offers the one of the names the entry answers to (WalkEntry::AnswersTo) that is closest,
  // so that one sound takes one place: its output name before a part's own file name before the
  // name sb0decode writes before its raw name, when they are as close.
  void Offer(const WalkEntry& entry);

  // Closest first, at most kMaxCloseNames.
  std::vector<std::string> Names() const;

 private:
  struct Kept {
    std::size_t Distance;
    std::string Name;
  };
  // The distance of a close name; none for a name that is not close.
  std::optional<std::size_t> Closeness(std::string_view name) const;
  void Keep(std::size_t distance, std::string_view name);

  std::string wanted_;
  std::size_t bound_;
  std::vector<Kept> kept_;
};

// The hint for a message that ends in a name not found: "; did you mean "a"?", "; did you mean
// "a" or "b"?", "; did you mean "a", "b" or "c"?", each name as `show` writes it; empty for no
// names.
std::string DidYouMean(const std::vector<std::string>& names,
                       const std::function<std::string(std::string_view)>& show);

}  // namespace sb0::unpack
