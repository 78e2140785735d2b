// File sizes on POSIX: stat(2).
#include "platform/file_size.h"

#include <sys/stat.h>

namespace sb0::platform {

std::optional<std::uint64_t> QueryFileSize(const std::string& name) noexcept {
  struct stat st {};
  if (name.empty() || ::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace sb0::platform
