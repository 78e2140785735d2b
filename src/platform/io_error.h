// The one failure type of the platform layer: a refused operation, with the system's error code.
#pragma once

#include <stdexcept>
#include <string>

namespace sb0::platform {

// Raised when the platform refuses a file, directory or console operation, or when an operation
// leaves the ranges the formats allow (a seek to 2^31 or more, a WAV file past 4 GiB). The code is
// the platform's own (errno on POSIX, GetLastError() on Windows), or 0 when the tool itself
// refuses.
class IoError : public std::runtime_error {
 public:
  IoError(const std::string& what, int code);
  int Code() const noexcept { return code_; }

 private:
  int code_;
};

}  // namespace sb0::platform
