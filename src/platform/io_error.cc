// The I/O failure type.
#include "platform/io_error.h"

namespace sb0::platform {

IoError::IoError(const std::string& what, int code)
    : std::runtime_error(what + " (error " + std::to_string(code) + ")"), code_(code) {}

}  // namespace sb0::platform
