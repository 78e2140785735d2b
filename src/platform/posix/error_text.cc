// Error texts on POSIX: strerror_r(3), into the caller's own buffer.
#include "platform/error_text.h"

#include <cstring>

namespace sb0::platform {

namespace {

// strerror_r comes in two forms, and the C library decides which one a build sees. The GNU form
// gives back the text, which may be a constant of its own rather than the buffer.
[[maybe_unused]] const char* TextOf(const char* result, const char*) { return result; }
// The XSI form gives 0 with the text in the buffer, or an error number.
[[maybe_unused]] const char* TextOf(int result, const char* buffer) {
  return result == 0 ? buffer : nullptr;
}

}  // namespace

std::string ErrorText(int code) {
  // strerror's buffer is shared by the threads of a process, and extract's workers report
  // failures at once; strerror_r writes into this call's own buffer.
  char buffer[256] = {};
  const char* text = TextOf(::strerror_r(code, buffer, sizeof buffer), buffer);
  if (text == nullptr || *text == '\0') return "error " + std::to_string(code);
  return text;
}

}  // namespace sb0::platform
