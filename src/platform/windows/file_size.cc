// File sizes on Windows: GetFileAttributesExA.
#include "platform/file_size.h"

#include "platform/windows/win32.h"

namespace sb0::platform {

// Gets a file's size by name without opening it; a failed query or a directory gives no value, so
// 0 means an empty file.
std::optional<std::uint64_t> QueryFileSize(const std::string& name) noexcept {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (name.empty() || !::GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  // Widened before the shift: high 1 and low 5 give 4294967301.
  return std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
}

}  // namespace sb0::platform
