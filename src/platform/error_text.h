// The operating system's own words for an error code.
#pragma once

#include <string>

namespace sb0::platform {

// The text the platform gives for an error code as IoError::Code() holds it (errno on POSIX,
// GetLastError() on Windows), without a final period or line end; "error N" when the platform
// has no text for it. Safe to call from any thread. Throws only std::bad_alloc.
std::string ErrorText(int code);

class IoError;
// Why an operation failed, in words: the platform's text for its code, or the tool's own reason
// for one of its refusals. Throws only std::bad_alloc.
std::string FailureReason(const IoError& failure);

}  // namespace sb0::platform
