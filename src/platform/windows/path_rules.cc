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
  // The code page's superscript one, two and three count as the digits they show.
  const auto digit = stem.size() == 4 ? static_cast<unsigned char>(stem[3]) : 0u;
  if ((digit >= '1' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3) {
    const std::string_view letters = stem.substr(0, 3);
    return SameLetters(letters, "COM") || SameLetters(letters, "LPT");
  }
  return false;
}

bool IsNamespacePath(std::string_view path) noexcept {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

std::string FileNameKey(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  std::string key(name);
  for (char& c : key) c = Upper(c);
  return key;
}

}  // namespace sb0::platform

namespace sb0::platform {

bool IsRefusedInFileName(char c) noexcept {
  const auto byte = static_cast<unsigned char>(c);
  return (byte >= 0x01 && byte <= 0x1F) || c == '<' || c == '>' || c == '"' || c == '|' ||
         c == '?' || c == '*';
}
bool IsDroppedAtFileNameEnd(char c) noexcept { return c == '.' || c == ' '; }

bool LeavesDirectory(std::string_view name) noexcept {
  const auto isSeparator = [](char c) { return c == '\\' || c == '/'; };
  if (!name.empty() && isSeparator(name[0])) return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = start;
    while (end < name.size() && !isSeparator(name[end])) ++end;
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace sb0::platform
