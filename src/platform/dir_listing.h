// Directory listings and the file system's view of letter case, for a checker that suggests a
// file whose name differs only in case.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace sb0::platform {

// The names in a directory, without "." and "..", in no particular order; nothing when it
// cannot be listed. An empty name lists the current directory. Throws only std::bad_alloc.
std::optional<std::vector<std::string>> ListDirectory(const std::string& directory);

// True when the file system takes names that differ only in ASCII letter case for one file
// (Windows), false where it tells them apart (POSIX).
bool FileNamesIgnoreCase() noexcept;

}  // namespace sb0::platform
