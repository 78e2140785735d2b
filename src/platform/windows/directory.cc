// Directories on Windows: GetFileAttributesA for the attribute query, CreateDirectoryA for
// creation.
#include "platform/directory.h"

#include "platform/windows/win32.h"

#include "platform/io_error.h"

namespace sb0::platform {

static_assert(INVALID_FILE_ATTRIBUTES == kNoAttributes);
static_assert(FILE_ATTRIBUTE_DIRECTORY == kDirectoryAttribute);

std::uint32_t QueryAttributes(const std::string& name) noexcept {
  // The name goes to the file system as bytes in the ANSI code page.
  return ::GetFileAttributesA(name.c_str());
}

void CreateDirectoryLevel(const std::string& name) {
  if (!::CreateDirectoryA(name.c_str(), nullptr)) {
    throw IoError("cannot create directory " + name, static_cast<int>(::GetLastError()));
  }
}

}  // namespace sb0::platform
