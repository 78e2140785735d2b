// Comparing resolved paths: a level boundary must follow the root's text.
#include "platform/resolved_path.h"

#include "platform/path_rules.h"

namespace sb0::platform {

bool LiesWithin(const std::string& path, const std::string& root) noexcept {
  if (!path.starts_with(root)) return false;
  if (path.size() == root.size()) return true;
  // "/a/bc" is not below "/a/b"; the root "/" ends in its separator already.
  return (!root.empty() && root.back() == OutDirSeparator()) ||
         path[root.size()] == OutDirSeparator();
}

}  // namespace sb0::platform
