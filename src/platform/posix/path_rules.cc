// Separator and naming rules on POSIX: '/' is the only separator, and no name is a device.
#include "platform/path_rules.h"

namespace sb0::platform {

bool IsBankPathSeparator(char c) noexcept { return c == '/'; }
char OutDirSeparator() noexcept { return '/'; }
char OutDirAlternateSeparator() noexcept { return '\\'; }
bool IsForbiddenInOutputName(char c) noexcept { return c == '/'; }
bool IsDeviceName(std::string_view) noexcept { return false; }
bool IsNamespacePath(std::string_view) noexcept { return false; }
std::string FileNameKey(std::string_view name) { return std::string(name); }

}  // namespace sb0::platform
