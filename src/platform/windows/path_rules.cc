// Separator and naming rules on Windows: '\' and ':' separate, and some names are devices.
#include "platform/path_rules.h"

#include <array>
#include <atomic>
#include <utility>

#include "platform/windows/wide.h"
#include "platform/windows/win32.h"

namespace sb0::platform {

namespace {

bool SameLetters(std::wstring_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i] > 0x7F || FoldAsciiCase(static_cast<char>(a[i])) != FoldAsciiCase(b[i])) return false;
  }
  return true;
}

std::atomic<PathStyle> style{PathStyle::Format};

}  // namespace

void UsePathStyle(PathStyle chosen) noexcept { style = chosen; }
PathStyle CurrentPathStyle() noexcept { return style; }

bool IsBankPathSeparator(char c, PathStyle rules) noexcept {
  return c == '\\' || c == ':' || (c == '/' && rules == PathStyle::Native);
}
bool IsBankPathSeparator(char c) noexcept { return IsBankPathSeparator(c, style); }
bool IsPathSeparator(char c) noexcept { return c == '\\' || c == '/'; }
char OutDirSeparator() noexcept { return '\\'; }
char OutDirAlternateSeparator() noexcept { return '/'; }
bool IsForbiddenInOutputName(char c) noexcept { return c == '\\' || c == '/' || c == ':'; }

bool IsDeviceName(std::string_view name) noexcept {
  // The file system looks at the text before the first '.' or ':' and drops blanks at its end:
  // "nul .wav" and "con:" are devices too. CONIN$ and CONOUT$ name the console in any directory.
  std::string_view stem = name.substr(0, name.find_first_of(".:"));
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  // Read as the system reads the name; no device name is longer than seven characters.
  wchar_t wide[8];
  const int length =
      stem.size() > 3 * 7
          ? 0
          : ::MultiByteToWideChar(CurrentPathStyle() == PathStyle::Native ? CP_UTF8 : CP_ACP, 0,
                                  stem.data(), static_cast<int>(stem.size()), wide, 8);
  if (length <= 0 || length > 7) return false;
  const std::wstring_view text(wide, static_cast<std::size_t>(length));
  constexpr std::array<std::string_view, 6> kNamed{"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (const std::string_view device : kNamed) {
    if (SameLetters(text, device)) return true;
  }
  // The superscript one, two and three count as the digits they show.
  const wchar_t digit = text.size() == 4 ? text[3] : L'\0';
  if ((digit >= L'1' && digit <= L'9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3) {
    const std::wstring_view letters = text.substr(0, 3);
    return SameLetters(letters, "COM") || SameLetters(letters, "LPT");
  }
  return false;
}

bool IsNamespacePath(std::string_view path) noexcept {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  return path.size() >= 2 && separator(path[0]) && separator(path[1]);
}

std::string StoredFileName(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  return std::string(name);
}

std::string FileNameKey(std::string_view name) {
  // The system's own upper case, as the file system folds names.
  std::wstring key = ToWide(StoredFileName(name));
  if (!key.empty()) ::CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  return FromWide(key);
}

namespace {

// What of a long name makes a short one: letters in one case; blanks and dots left out.
std::wstring ShortBasis(std::wstring_view part) {
  std::wstring basis;
  for (const wchar_t c : part) {
    if (c != L' ' && c != L'.') basis.push_back(c);
  }
  if (!basis.empty()) ::CharUpperBuffW(basis.data(), static_cast<DWORD>(basis.size()));
  return basis;
}

// The name before its last dot and after it; no extension without a dot or at the start.
std::pair<std::wstring_view, std::wstring_view> SplitExtension(std::wstring_view name) {
  const std::size_t dot = name.rfind(L'.');
  if (dot == std::wstring_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

}  // namespace

bool MayBeShortAliasOf(std::string_view name, std::string_view longName) {
  const std::wstring shortName = ToWide(name), longWide = ToWide(longName);
  const auto [base, extension] = SplitExtension(shortName);
  const std::size_t tilde = base.find(L'~');
  if (base.size() > 8 || extension.size() > 3 || tilde == std::wstring_view::npos || tilde == 0 ||
      tilde + 1 == base.size()) {
    return false;
  }
  // A long name that is a short one itself (in any letter case) gets no alias.
  const auto [longBase, longExtension] = SplitExtension(longWide);
  const bool fitsShort = longBase.size() <= 8 && longExtension.size() <= 3 &&
                         longBase.find_first_of(L" .+,;=[]") == std::wstring_view::npos &&
                         longExtension.find_first_of(L" .+,;=[]") == std::wstring_view::npos;
  if (fitsShort) return false;
  const std::wstring stem = ShortBasis(base.substr(0, tilde));
  const std::wstring extensionBasis = ShortBasis(extension);
  const std::wstring longStem = ShortBasis(longBase);
  const std::wstring longExtensionBasis = ShortBasis(longExtension).substr(0, 3);
  return longStem.starts_with(stem) && extensionBasis == longExtensionBasis;
}

NameForm NamesShownAs() noexcept {
  return style == PathStyle::Native ? NameForm::Characters : NameForm::Bytes;
}

std::string NameFromBank(std::string_view bytes) {
  if (CurrentPathStyle() == PathStyle::Format) return std::string(bytes);
  // Read as the ANSI calls read the bytes, which is how sb0decode's files get their names.
  const int size = static_cast<int>(bytes.size());
  const int length = ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, bytes.data(), size, wide.data(), length);
  return FromWide(wide);
}

bool IsRefusedInFileName(char c) noexcept {
  const auto b = static_cast<unsigned char>(c);
  return (b >= 0x01 && b <= 0x1F) || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' ||
         c == '*';
}

bool LeavesDirectory(std::string_view name) noexcept {
  const auto separator = [](char c) { return c == '\\' || c == '/'; };
  if (!name.empty() && separator(name.front())) return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || separator(name[i])) {
      if (name.substr(start, i - start) == "..") return true;
      start = i + 1;
    }
  }
  return false;
}

bool IsDroppedAtFileNameEnd(char c) noexcept { return c == '.' || c == ' '; }

}  // namespace sb0::platform
