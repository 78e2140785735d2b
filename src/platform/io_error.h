// The one failure type of the platform layer: a refused operation, with the system's error code
// or the tool's own reason.
#pragma once

#include <stdexcept>
#include <string>

namespace sb0::platform {

// Raised when the platform refuses a file, directory or console operation, or when the tool
// itself refuses one (a seek to 2^31 or more, a WAV file past 4 GiB, an output that is one of the
// run's inputs). Code() is the platform's own code (errno on POSIX, GetLastError() on Windows),
// or 0 for the tool's own refusals, whose reason is then the text itself.
class IoError : public std::runtime_error {
 public:
  IoError(const std::string& what, int code);
  // A refusal of the tool's own, with a reason in words that hold on every platform.
  static IoError Refusal(const std::string& reason);

  int Code() const noexcept { return code_; }
  bool IsRefusal() const noexcept { return code_ == 0; }

 private:
  IoError(const std::string& reason, int code, bool refusal);
  int code_;
};

}  // namespace sb0::platform
