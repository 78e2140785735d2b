// Error texts on Windows: FormatMessageW on the system's message table, into the caller's buffer,
// in the program's own text.
#include "platform/error_text.h"

#include "platform/windows/win32.h"

#include <iterator>

#include "platform/windows/wide.h"

namespace sb0::platform {

std::string ErrorText(int code) {
  wchar_t buffer[512];
  const DWORD length = ::FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                                        nullptr, static_cast<DWORD>(code), 0, buffer,
                                        static_cast<DWORD>(std::size(buffer)), nullptr);
  std::string text = FromWide(std::wstring_view(buffer, length));
  // The system's messages end in a period and CR LF.
  while (!text.empty() &&
         (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' || text.back() == '.')) {
    text.pop_back();
  }
  if (text.empty()) return "error " + std::to_string(code);
  return text;
}

}  // namespace sb0::platform
