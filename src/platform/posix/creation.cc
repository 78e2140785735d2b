// Creation and write refusals on POSIX: stat(2), lstat(2), access(2) and the system's limits.
#include "platform/creation.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "platform/error_text.h"

namespace sb0::platform {

namespace {

// The directory a name is made in: its text up to the last '/', "." when there is none.
std::string ParentOf(const std::string& name) {
  std::size_t end = name.size();
  while (end > 0 && name[end - 1] == '/') --end;  // "a/b/" is made in "a/"
  const std::size_t slash = name.rfind('/', end == 0 ? 0 : end - 1);
  if (slash == std::string::npos) return ".";
  return name.substr(0, slash + 1);
}

}  // namespace

std::string RefusalToCreate(const std::string& name, bool parentExists) {
  if (!parentExists) return LengthRefusal(name);
  struct stat st {};
  if (::stat(name.c_str(), &st) == 0) return ErrorText(EEXIST);
  if (errno != ENOENT) return ErrorText(errno);
  if (::lstat(name.c_str(), &st) == 0) return ErrorText(EEXIST) + " (a link that leads nowhere)";
  if (const std::string length = LengthRefusal(name); !length.empty()) return length;
  return RefusalToCreateIn(ParentOf(name));
}

std::string RefusalToCreateIn(const std::string& directory) {
  const std::string name = directory.empty() ? "." : directory;
  if (::access(name.c_str(), W_OK | X_OK) != 0) return ErrorText(errno);
  return {};
}

std::string LengthRefusal(const std::string& path, PathStyle) { return LengthRefusal(path); }

std::string LengthRefusal(const std::string& path) {
  if (path.size() >= PATH_MAX) return ErrorText(ENAMETOOLONG);
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end - start > NAME_MAX) return ErrorText(ENAMETOOLONG);
    start = end + 1;
  }
  return {};
}

std::string RefusalToWrite(const std::string& name) {
  if (::access(name.c_str(), W_OK) != 0) return ErrorText(errno);
  return {};
}

}  // namespace sb0::platform
