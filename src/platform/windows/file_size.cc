// File sizes on Windows: GetFileAttributesExW.
#include "platform/file_size.h"

#include "platform/windows/win32.h"

#include "platform/windows/wide.h"

namespace sb0::platform {

std::optional<std::uint64_t> QueryFileSize(const std::string& name) noexcept {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  try {
    const SystemName wide(name);
    if (name.empty() || !wide ||
        !::GetFileAttributesExW(wide.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
      return std::nullopt;
    }
  } catch (...) {
    return std::nullopt;  // no memory for a long name: it cannot be queried
  }
  return std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow;
}

}  // namespace sb0::platform
