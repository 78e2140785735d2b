// Directory listings on Windows: FindFirstFileA and FindNextFileA.
#include "platform/dir_listing.h"

#include "platform/windows/win32.h"

namespace sb0::platform {

std::optional<std::vector<std::string>> ListDirectory(const std::string& directory) {
  std::string pattern = directory;
  if (!pattern.empty() && pattern.back() != '\\' && pattern.back() != '/' &&
      pattern.back() != ':') {
    pattern.push_back('\\');
  }
  pattern.push_back('*');
  WIN32_FIND_DATAA item{};
  const HANDLE find = ::FindFirstFileA(pattern.c_str(), &item);
  if (find == INVALID_HANDLE_VALUE) return std::nullopt;
  std::vector<std::string> names;
  try {
    do {
      const std::string name = item.cFileName;
      if (name != "." && name != "..") names.push_back(name);
    } while (::FindNextFileA(find, &item));
  } catch (...) {
    ::FindClose(find);
    throw;
  }
  ::FindClose(find);
  return names;
}

bool FileNamesIgnoreCase() noexcept { return true; }

}  // namespace sb0::platform
