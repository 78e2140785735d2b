// What a file's length and modification time were, for telling whether it changed while a run
// read it, and a new file given the access rules of the one it replaces.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sb0::platform {

struct FileStamp {
  std::uint64_t Length = 0;
  std::int64_t Modified = 0;  // in the system's finest unit (POSIX: ns; Windows: 100 ns)
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// The stamp of the regular file the name reaches, links followed; nothing when it reaches none
// or cannot be queried. Never throws but std::bad_alloc.
std::optional<FileStamp> QueryFileStamp(const std::string& name);

// Gives the file `to` the access rules of the file `from`, as far as the system lets this
// process: POSIX the permission bits (set-id bits too), and the owner and group where the
// process may give them (root; another process keeps its own, and the group where it is not a
// member); Windows nothing, since a new file takes the access its directory gives. Throws
// IoError when `from` cannot be queried or the bits cannot be set.
void KeepAccessRules(const std::string& from, const std::string& to);

}  // namespace sb0::platform
