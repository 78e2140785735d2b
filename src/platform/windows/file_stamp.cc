// File stamps on Windows: GetFileAttributesExA. A new file keeps the access its directory gives.
#include "platform/file_stamp.h"

#include "platform/windows/win32.h"

namespace sb0::platform {

std::optional<FileStamp> QueryFileStamp(const std::string& name) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (name.empty() || !::GetFileAttributesExA(name.c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return std::nullopt;
  }
  return FileStamp{
      std::uint64_t{data.nFileSizeHigh} << 32 | data.nFileSizeLow,
      static_cast<std::int64_t>(std::uint64_t{data.ftLastWriteTime.dwHighDateTime} << 32 |
                                data.ftLastWriteTime.dwLowDateTime)};
}

void KeepAccessRules(const std::string&, const std::string&) {}

}  // namespace sb0::platform
