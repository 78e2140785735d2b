// Separator and naming rules on Windows: '\' and ':' separate, and some names are devices.
#include "platform/path_rules.h"

#include <array>

namespace sb0::platform {

namespace {

char Upper(char c) noexcept { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameLetters(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (Upper(a[i]) != Upper(b[i])) return false;
  }
  return true;
}

}  // namespace

bool IsBankPathSeparator(char c) noexcept { return c == '\\' || c == ':'; }
char OutDirSeparator() noexcept { return '\\'; }
char OutDirAlternateSeparator() noexcept { return '/'; }
bool IsForbiddenInOutputName(char c) noexcept { return c == '\\' || c == '/' || c == ':'; }

bool IsDeviceName(std::string_view name) noexcept {
  // The file system looks at the text before the first '.' or ':' and drops blanks at its end:
  // "nul .wav" and "con:" are devices too. CONIN$ and CONOUT$ name the console in any directory.
  std::string_view stem = name.substr(0, name.find_first_of(".:"));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  constexpr std::array<std::string_view, 6> kNamed{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view device : kNamed) {
    if (SameLetters(stem, device)) return true;
  }
  if (stem.size() == 4 && stem[3] >= '1' && stem[3] <= '9') {
    const std::string_view letters = stem.substr(0, 3);
    return SameLetters(letters, "COM") || SameLetters(letters, "LPT");
  }
  return false;
}

}  // namespace sb0::platform
