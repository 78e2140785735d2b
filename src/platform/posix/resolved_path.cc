// Resolved paths on POSIX: realpath(3).
#include "platform/resolved_path.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/io_error.h"

namespace sb0::platform {

// Lets realpath allocate the text, which the unique_ptr frees once it is copied into the returned
// string; an empty name means the current directory.
std::string ResolveDirectory(const std::string& name) {
  const std::unique_ptr<char, decltype(&std::free)> resolved(
      ::realpath(name.empty() ? "." : name.c_str(), nullptr), &std::free);
  if (!resolved) throw IoError("cannot resolve " + name, errno);
  return resolved.get();
}

}  // namespace sb0::platform
