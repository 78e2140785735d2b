// Renaming and removing on POSIX: rename(2) replaces the target atomically; unlink(2).
#include "platform/rename.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "platform/io_error.h"

namespace sb0::platform {

void RenameReplacing(const std::string& from, const std::string& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    throw IoError("cannot rename " + from + " to " + to, errno);
  }
}

bool RemoveFile(const std::string& name) noexcept { return ::unlink(name.c_str()) == 0; }

}  // namespace sb0::platform
