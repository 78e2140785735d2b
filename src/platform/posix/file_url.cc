// File names in file URLs on POSIX systems: bytes, as the file system stores them.
#include "platform/file_url.h"

namespace sb0::platform {

std::string FileNameUtf8(std::string_view name) { return std::string(name); }

}  // namespace sb0::platform
