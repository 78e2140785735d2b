// Where a directory really is: its path with every link followed, so that a place reached
// through a link is compared by where it leads and not by the text that names it.
#pragma once

#include <string>

namespace sb0::platform {

// The absolute path of the existing directory `name` with every link and every "." and ".."
// level resolved (POSIX realpath; Windows GetFinalPathNameByHandle). Two names of one
// directory give one text. Throws IoError when the name cannot be resolved.
std::string ResolveDirectory(const std::string& name);

// True when the resolved path `path` is the resolved directory `root` or lies below it.
bool LiesWithin(const std::string& path, const std::string& root) noexcept;

}  // namespace sb0::platform
