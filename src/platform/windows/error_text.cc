// Error texts on Windows: FormatMessageA on the system's message table, into the caller's buffer.
#include "platform/error_text.h"

#include "platform/windows/win32.h"

namespace sb0::platform {

std::string ErrorText(int code) {
  char buffer[512];
  const DWORD length = ::FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(code), 0, buffer,
                                        static_cast<DWORD>(sizeof buffer), nullptr);
  std::string text(buffer, length);
  // The system's messages end in a period and CR LF.
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(code);
  return text;
}

}  // namespace sb0::platform
