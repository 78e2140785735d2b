// Directories on Windows: GetFileAttributesW for the attribute query, CreateDirectoryW for
// creation.
#include "platform/directory.h"

#include "platform/windows/win32.h"

#include "platform/io_error.h"
#include "platform/windows/wide.h"

namespace sb0::platform {

static_assert(INVALID_FILE_ATTRIBUTES == kNoAttributes);
static_assert(FILE_ATTRIBUTE_DIRECTORY == kDirectoryAttribute);

std::uint32_t QueryAttributes(const std::string& name) noexcept {
  try {
    const SystemName wide(name);
    return wide ? ::GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
  } catch (...) {
    return INVALID_FILE_ATTRIBUTES;  // no memory for a long name: it cannot be queried
  }
}

void CreateDirectoryLevel(const std::string& name) {
  const SystemName wide(name);
  if (!wide || !::CreateDirectoryW(wide.c_str(), nullptr)) {
    throw IoError("cannot create directory " + name, static_cast<int>(::GetLastError()));
  }
}

}  // namespace sb0::platform
