// File names in file URLs on Windows: the ANSI code page's characters, as UTF-8.
#include "platform/file_url.h"

#include <climits>

#include "platform/windows/win32.h"

namespace sb0::platform {

std::string FileNameUtf8(std::string_view name) {
  if (name.empty() || name.size() > INT_MAX) return std::string(name);
  const int length = static_cast<int>(name.size());
  const int wide = ::MultiByteToWideChar(CP_ACP, 0, name.data(), length, nullptr, 0);
  if (wide <= 0) return std::string(name);
  std::wstring text(static_cast<std::size_t>(wide), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, name.data(), length, text.data(), wide);
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string(name);
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), wide, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

}  // namespace sb0::platform
