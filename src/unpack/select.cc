// The pattern match that selects entries.
#include "unpack/select.h"

#include <cstddef>

#include "platform/glob.h"
#include "platform/path_rules.h"

namespace sb0::unpack {

// Tests names against a pattern with ASCII case folded: EntryMatches tries an entry's names
// through NameMatches, which picks a whole-name glob or a substring search by whether the pattern
// holds a wildcard.
bool GlobMatches(std::string_view pattern, std::string_view text) noexcept {
  return platform::GlobMatch(pattern, text, [](char a, char b) {
    return platform::FoldAsciiCase(a) == platform::FoldAsciiCase(b);
  });
}

bool ContainsFolded(std::string_view text, std::string_view needle) noexcept {
  if (needle.size() > text.size()) return false;
  // With a text of 5 bytes and a needle of 3, at runs from 0 to 2. An empty needle matches at 0,
  // even in an empty text.
  for (std::size_t at = 0; at + needle.size() <= text.size(); ++at) {
    std::size_t i = 0;
    while (i < needle.size() &&
           platform::FoldAsciiCase(needle[i]) == platform::FoldAsciiCase(text[at + i])) {
      ++i;
    }
    if (i == needle.size()) return true;
  }
  return false;
}

bool NameMatches(std::string_view pattern, std::string_view text) noexcept {
  if (pattern.find_first_of("*?") != std::string_view::npos) return GlobMatches(pattern, text);
  return ContainsFolded(text, pattern);
}

bool EntryMatches(std::string_view pattern, const WalkEntry& entry) noexcept {
  if (NameMatches(pattern, entry.Name)) return true;
  // A skipped entry goes to no file, so only its raw name counts.
  if (entry.Plan.Role == bank::EntryRole::Skipped) return false;
  return NameMatches(pattern, entry.Plan.FileName) || NameMatches(pattern, entry.OutputName);
}

}  // namespace sb0::unpack
