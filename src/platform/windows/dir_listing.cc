// Directory listings on Windows: FindFirstFileA and FindNextFileA.
#include "platform/dir_listing.h"

#include "platform/windows/win32.h"

#include <memory>
#include <type_traits>

namespace sb0::platform {

namespace {
// Collects the names a wildcard search finds in a directory, subdirectories included, in the order
// the system gives them; the search handle is closed even if growing the list throws.
struct CloseFind {
  void operator()(HANDLE find) const noexcept { ::FindClose(find); }
};
using FindHandle = std::unique_ptr<std::remove_pointer_t<HANDLE>, CloseFind>;
}  // namespace

std::optional<std::vector<std::string>> ListDirectory(const std::string& directory) {
  std::string pattern = directory;
  // An empty name searches "*" in the current directory, and "C:" searches "C:*" in that drive's
  // own; a backslash added there would mean the root.
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/' &&
      pattern.back() != ':') {
    pattern.push_back('\\');
  }
  pattern.push_back('*');
  WIN32_FIND_DATAA item{};
  const HANDLE first = ::FindFirstFileA(pattern.c_str(), &item);
  // Checked before the handle gets its owner, which would close this non-null value too.
  if (first == INVALID_HANDLE_VALUE) return std::nullopt;
  const FindHandle find(first);
  std::vector<std::string> names;
  do {
    const std::string name = item.cFileName;
    if (name != "." && name != "..") names.push_back(name);
  } while (::FindNextFileA(find.get(), &item));
  return names;
}

bool FileNamesIgnoreCase() noexcept { return true; }

}  // namespace sb0::platform
