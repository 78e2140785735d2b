// File stamps and access rules on POSIX: stat, chmod and chown.
#include "platform/file_stamp.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/io_error.h"

namespace sb0::platform {

std::optional<FileStamp> QueryFileStamp(const std::string& name) {
  struct stat st {};
  if (name.empty() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return FileStamp{static_cast<std::uint64_t>(st.st_size),
                   std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec};
}

void KeepAccessRules(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::stat(from.c_str(), &st) != 0) throw IoError("cannot query " + from, errno);
  // The owner first: a change of owner may clear the set-id bits, which the mode then restores.
  if (::chown(to.c_str(), st.st_uid, st.st_gid) != 0 && errno != EPERM) {
    throw IoError("cannot give " + to + " its owner", errno);
  }
  if (::chmod(to.c_str(), st.st_mode & 07777) != 0) {
    throw IoError("cannot give " + to + " its permissions", errno);
  }
}

}  // namespace sb0::platform
