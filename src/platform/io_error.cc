// The I/O failure type.
#include "platform/io_error.h"

#include "platform/error_text.h"

namespace sb0::platform {

IoError::IoError(const std::string& what, int code)
    : std::runtime_error(what + " (error " + std::to_string(code) + ")"), code_(code) {}

// The unnamed bool only selects this overload, which adds no error suffix.
IoError::IoError(const std::string& reason, int code, bool)
    : std::runtime_error(reason), code_(code) {}

IoError IoError::Refusal(const std::string& reason) { return IoError(reason, 0, true); }

std::string FailureReason(const IoError& failure) {
  // A system failure loses its what() context here.
  return failure.IsRefusal() ? std::string(failure.what()) : ErrorText(failure.Code());
}

}  // namespace sb0::platform
