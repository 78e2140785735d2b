// The operating system's own words for an error code.
#pragma once

#include <string>

namespace sb0::platform {

// The text the platform gives for an error code as IoError::Code() holds it (errno on POSIX,
// GetLastError() on Windows), without a final period or line end; "error N" when the platform
// has no text for it. Throws only std::bad_alloc.
std::string ErrorText(int code);

}  // namespace sb0::platform
