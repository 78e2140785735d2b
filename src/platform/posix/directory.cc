// Directories on POSIX: stat(2) for the attribute query, mkdir(2) for creation.
#include "platform/directory.h"

#include <sys/stat.h>

#include <cerrno>

#include "platform/io_error.h"

namespace sb0::platform {

namespace {
// What a plain file answers: the Windows word for an ordinary file.
constexpr std::uint32_t kNormalAttribute = 0x80u;
}  // namespace

std::uint32_t QueryAttributes(const std::string& name) noexcept {
  struct stat st {};
  if (::stat(name.c_str(), &st) != 0) return kNoAttributes;
  return S_ISDIR(st.st_mode) ? kDirectoryAttribute : kNormalAttribute;
}

void CreateDirectoryLevel(const std::string& name) {
  if (::mkdir(name.c_str(), 0777) != 0) throw IoError("cannot create directory " + name, errno);
}

}  // namespace sb0::platform
