// Directory listings on Windows: FindFirstFileW and FindNextFileW.
#include "platform/dir_listing.h"

#include "platform/windows/win32.h"

#include <memory>
#include <type_traits>

#include "platform/glob.h"
#include "platform/io_error.h"
#include "platform/windows/wide.h"

namespace sb0::platform {

namespace {
// Lists a directory by turning its name into a search pattern and walking the matches, with "."
// and ".." left out. One listing gives bare names, or nothing when the search cannot start; the
// other adds each item's kind and throws on errors. The search handle is owned from the first
// match on, so an exception while names are collected still closes it. Wildcard matching is
// separate and works on upper-cased text.
struct CloseFind {
  void operator()(HANDLE find) const noexcept { ::FindClose(find); }
};
using FindHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, CloseFind>;

std::wstring PatternFor(const std::string& directory) {
  std::wstring pattern = ToWide(directory);
  // No separator goes after a colon: "C:" becomes "C:*", the drive's current directory, while
  // "C:\*" would be its root. An empty name gives "*".
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/' &&
      pattern.back() != L':') {
    pattern.push_back(L'\\');
  }
  pattern.push_back(L'*');
  return pattern;
}

bool IsDotName(const wchar_t* name) noexcept {
  // The tests stop at the terminator, and a name such as "..." or ".a" is kept.
  return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

std::wstring Folded(std::wstring text) {
  // The system's own upper case, as the file system folds names.
  if (!text.empty()) ::CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}
}  // namespace

std::optional<std::vector<std::string>> ListDirectory(const std::string& directory) {
  WIN32_FIND_DATAW item{};
  const HANDLE first = ::FindFirstFileW(PatternFor(directory).c_str(), &item);
  if (first == INVALID_HANDLE_VALUE) return std::nullopt;
  // Wrapped only after the check, since INVALID_HANDLE_VALUE is not null and would be passed to
  // FindClose.
  const FindHandle find(first);
  std::vector<std::string> names;
  do {
    if (!IsDotName(item.cFileName)) names.push_back(FromWide(item.cFileName));
  } while (::FindNextFileW(find.get(), &item));
  return names;
}

std::vector<DirectoryItem> ReadDirectory(const std::string& directory) {
  WIN32_FIND_DATAW item{};
  std::vector<DirectoryItem> items;
  const HANDLE first = ::FindFirstFileW(PatternFor(directory).c_str(), &item);
  if (first == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // A drive's root may hold no name at all, not even "." and "..".
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_NO_MORE_FILES) return items;
    throw IoError("cannot list " + directory, static_cast<int>(error));
  }
  const FindHandle find(first);
  do {
    if (IsDotName(item.cFileName)) continue;
    const DWORD attributes = item.dwFileAttributes;
    // The link test comes first because a junction or directory link carries the directory
    // attribute too.
    const FileKind kind = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ? FileKind::Link
                          : (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0   ? FileKind::Directory
                                                                           : FileKind::Regular;
    items.push_back({FromWide(item.cFileName), kind});
  } while (::FindNextFileW(find.get(), &item));
  // A false return means the end or a failure; only the error code tells them apart.
  const DWORD error = ::GetLastError();
  if (error != ERROR_NO_MORE_FILES)
    throw IoError("cannot list " + directory, static_cast<int>(error));
  return items;
}

bool FileNamesIgnoreCase() noexcept { return true; }

bool OperandsCarryWildcards() noexcept { return true; }

bool WildcardMatches(std::string_view pattern, std::string_view name) {
  // With both sides folded, "*.wav" matches "A.WAV" under a plain character comparison.
  const std::wstring p = Folded(ToWide(pattern)), t = Folded(ToWide(name));
  return GlobMatch(std::wstring_view(p), std::wstring_view(t),
                   [](wchar_t a, wchar_t b) { return a == b; });
}

}  // namespace sb0::platform
