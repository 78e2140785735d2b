// Separator and naming rules on POSIX: '/' is the only separator, and no name is a device.
#include "platform/path_rules.h"

#include <atomic>

namespace sb0::platform {

namespace {
// Atomic, so one thread may read the style while another sets it. The rules below don't consult
// it.
std::atomic<PathStyle> style{PathStyle::Format};
}  // namespace

void UsePathStyle(PathStyle chosen) noexcept { style = chosen; }
PathStyle CurrentPathStyle() noexcept { return style; }

bool IsBankPathSeparator(char c, PathStyle) noexcept { return c == '/'; }
bool IsBankPathSeparator(char c) noexcept { return c == '/'; }
bool IsPathSeparator(char c) noexcept { return c == '/'; }
char OutDirSeparator() noexcept { return '/'; }
char OutDirAlternateSeparator() noexcept { return '\\'; }
bool IsForbiddenInOutputName(char c) noexcept { return c == '/'; }
bool IsDeviceName(std::string_view) noexcept { return false; }
bool IsNamespacePath(std::string_view) noexcept { return false; }
// Names that differ only in case keep different keys: "A.wav" and "a.wav" are two files.
std::string FileNameKey(std::string_view name) { return std::string(name); }
std::string StoredFileName(std::string_view name) { return std::string(name); }
std::string NameFromBank(std::string_view bytes) { return std::string(bytes); }
NameForm NamesShownAs() noexcept { return NameForm::Bytes; }
bool MayBeShortAliasOf(std::string_view, std::string_view) { return false; }
bool IsRefusedInFileName(char) noexcept { return false; }

// Judges the text alone, without asking the file system. A ".." level counts wherever it stands,
// so "a/../b" is true although it ends up inside; "..a" is an ordinary name.
bool LeavesDirectory(std::string_view name) noexcept {
  if (!name.empty() && name.front() == '/') return true;
  std::size_t start = 0;
  // For "a/.." the levels are "a" (0 to 1) and ".." (2 to 4), which returns true. start may equal
  // the size, after a trailing '/' or for an empty name: that level is empty, and substr still
  // accepts the position.
  while (start <= name.size()) {
    std::size_t end = name.find('/', start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

bool IsDroppedAtFileNameEnd(char) noexcept { return false; }

}  // namespace sb0::platform
