// Error texts on POSIX: strerror(3).
#include "platform/error_text.h"

#include <cstring>

namespace sb0::platform {

std::string ErrorText(int code) {
  // The tool is single-threaded, so strerror's shared buffer is safe here.
  const char* text = std::strerror(code);
  if (text == nullptr || *text == '\0') return "error " + std::to_string(code);
  return text;
}

}  // namespace sb0::platform
