// File status on POSIX: lstat(2), and stat(2) for what a name reaches.
#include "platform/file_status.h"

#include <sys/stat.h>

namespace sb0::platform {

// lstat describes the name itself, so a link comes back as Link even when its target is gone. Only
// regular files and directories carry an identity.
std::optional<FileStatus> QueryFileStatus(const std::string& name) {
  struct stat st {};
  if (name.empty() || ::lstat(name.c_str(), &st) != 0) return std::nullopt;
  const FileIdentity identity{static_cast<std::uint64_t>(st.st_dev),
                              static_cast<std::uint64_t>(st.st_ino)};
  if (S_ISREG(st.st_mode)) return FileStatus{FileKind::Regular, identity};
  if (S_ISDIR(st.st_mode)) return FileStatus{FileKind::Directory, identity};
  if (S_ISLNK(st.st_mode)) return FileStatus{FileKind::Link, std::nullopt};
  return FileStatus{FileKind::Other, std::nullopt};
}

std::optional<std::string> ShortAliasOf(const std::string&) { return std::nullopt; }

// Here stat follows links: a link to a regular file gives the target's device and inode, the same
// pair as the target's own name or a hard link to it. Directories and devices give nullopt.
std::optional<FileIdentity> QueryReadIdentity(const std::string& name) {
  struct stat st {};
  if (name.empty() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace sb0::platform
