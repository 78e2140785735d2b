// Directory listings on POSIX: opendir(3) and readdir(3).
#include "platform/dir_listing.h"

#include <dirent.h>

#include <memory>

namespace sb0::platform {

namespace {
// Lets unique_ptr close the directory on every way out, also when adding a name throws.
struct CloseDir {
  void operator()(DIR* dir) const noexcept { ::closedir(dir); }
};
}  // namespace

std::optional<std::vector<std::string>> ListDirectory(const std::string& directory) {
  const std::unique_ptr<DIR, CloseDir> dir(::opendir(directory.empty() ? "." : directory.c_str()));
  // A directory that cannot be opened gives nothing, while an empty one gives an empty list.
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (const dirent* item = ::readdir(dir.get())) {
    // Copied because the next readdir may overwrite the entry.
    const std::string name = item->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  return names;
}

bool FileNamesIgnoreCase() noexcept { return false; }

}  // namespace sb0::platform
