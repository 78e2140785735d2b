// Name patterns.
#include "unpack/glob.h"

namespace sb0::unpack {

namespace {

char Lower(char c) noexcept { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool MatchesGlob(std::string_view pattern, std::string_view text) noexcept {
  // Greedy with one backtrack point: the last '*' seen and where its run ends in the text, so
  // the work stays linear in pattern times text however many stars there are.
  std::size_t p = 0, t = 0;
  std::size_t starAt = std::string_view::npos, resumeText = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      starAt = p++;
      resumeText = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || Lower(pattern[p]) == Lower(text[t]))) {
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

}  // namespace sb0::unpack
