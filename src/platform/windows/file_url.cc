// File names in file URLs on Windows: the name's characters, as UTF-8.
#include "platform/file_url.h"

#include "platform/path_rules.h"
#include "platform/windows/wide.h"
#include "platform/windows/win32.h"

namespace sb0::platform {

std::string FileNameUtf8(std::string_view name) {
  // In the Native style the program's names are UTF-8 already.
  if (CurrentPathStyle() == PathStyle::Native) return std::string(name);
  const std::wstring text = ToWide(name);
  if (text.empty()) return std::string(name);
  const int size = static_cast<int>(text.size());
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (bytes <= 0) return std::string(name);
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, utf8.data(), bytes, nullptr, nullptr);
  return utf8;
}

}  // namespace sb0::platform
