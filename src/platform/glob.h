// The one wildcard match: '*' for any run of characters, '?' for any one, the rest compared as
// the caller compares them. Names of the file system and names inside banks are matched by it.
#pragma once

#include <cstddef>
#include <string_view>

namespace sb0::platform {

// True when the whole of `text` matches `pattern`. The greedy match with one point to return to,
// the last '*' and the text position it was tried at: linear in practice and never worse than
// pattern length times text length.
template <typename Char, typename Same>
bool GlobMatch(std::basic_string_view<Char> pattern, std::basic_string_view<Char> text,
               const Same& same) {
  std::size_t p = 0, t = 0;
  std::size_t starAt = std::basic_string_view<Char>::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == Char('*')) {
      starAt = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == Char('?') || same(pattern[p], text[t]))) {
      ++p;
      ++t;
    } else if (starAt != std::basic_string_view<Char>::npos) {
      p = starAt + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == Char('*')) ++p;
  return p == pattern.size();
}

}  // namespace sb0::platform
