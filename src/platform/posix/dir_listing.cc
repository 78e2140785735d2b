// Directory listings on POSIX: opendir(3) and readdir(3).
#include "platform/dir_listing.h"

#include <dirent.h>

namespace sb0::platform {

std::optional<std::vector<std::string>> ListDirectory(const std::string& directory) {
  DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
  if (dir == nullptr) return std::nullopt;
  std::vector<std::string> names;
  try {
    while (const dirent* item = ::readdir(dir)) {
      const std::string name = item->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
  } catch (...) {
    ::closedir(dir);
    throw;
  }
  ::closedir(dir);
  return names;
}

bool FileNamesIgnoreCase() noexcept { return false; }

}  // namespace sb0::platform
