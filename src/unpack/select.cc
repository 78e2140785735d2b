// The pattern match that selects entries.
#include "unpack/select.h"

#include <cstddef>

#include "platform/path_rules.h"

namespace sb0::unpack {

bool GlobMatches(std::string_view pattern, std::string_view text) noexcept {
  // The greedy match with one point to return to: the last '*' and the text position it was
  // tried at. Linear in practice and never worse than pattern length times text length.
  std::size_t p = 0, t = 0;
  std::size_t starAt = std::string_view::npos, resumeText = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeText = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || platform::FoldAsciiCase(pattern[p]) ==
                                                               platform::FoldAsciiCase(text[t]))) {
      ++p;
      ++t;
    } else if (starAt != std::string_view::npos) {
      p = starAt + 1;
      t = ++resumeText;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

bool EntryMatches(std::string_view pattern, const WalkEntry& entry) noexcept {
  if (GlobMatches(pattern, entry.Name)) return true;
  if (entry.Plan.Role == bank::EntryRole::Skipped) return false;
  return GlobMatches(pattern, entry.Plan.FileName) || GlobMatches(pattern, entry.OutputName);
}

}  // namespace sb0::unpack
