// Creation and write refusals on Windows: the name forms the system refuses, GetFileAttributesW,
// GetDriveTypeW and the path limits.
#include "platform/creation.h"

#include <algorithm>
#include <string_view>

#include "platform/error_text.h"
#include "platform/path_rules.h"
#include "platform/windows/wide.h"
#include "platform/windows/win32.h"

namespace sb0::platform {

namespace {

bool IsSeparator(char c) noexcept { return c == '\\' || c == '/'; }

bool RefusedByte(unsigned char c) noexcept {
  return (c >= 0x01 && c <= 0x1F) || c == '<' || c == '>' || c == '"' || c == '|' || c == '?' ||
         c == '*';
}

}  // namespace

std::string RefusalToCreate(const std::string& name, bool parentExists) {
  if (IsNamespacePath(name)) return ErrorText(ERROR_INVALID_NAME) + " (a network or device path)";
  if (name.size() >= 2 && name[1] == ':') {
    const std::string root = name.substr(0, 2) + "\\";
    if (::GetDriveTypeW(ToWide(root).c_str()) == DRIVE_NO_ROOT_DIR) {
      return ErrorText(ERROR_PATH_NOT_FOUND) + " (no drive " + name.substr(0, 2) + ")";
    }
  }
  // Every level of the name: a trailing blank ends the lookup of a level inside it (a trailing
  // dot does not, and either is dropped from the last level), and a device name or a refused
  // byte is refused anywhere.
  std::string_view rest = name;
  if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view level = rest.substr(0, end);
    const bool last = rest.find_first_not_of("\\/", end) == std::string_view::npos;
    for (const char c : level) {
      if (RefusedByte(static_cast<unsigned char>(c))) return ErrorText(ERROR_INVALID_NAME);
    }
    if (!last && !level.empty() && level.back() == ' ') {
      return ErrorText(ERROR_PATH_NOT_FOUND) + " (a level with a trailing blank)";
    }
    if (IsDeviceName(level)) return ErrorText(ERROR_INVALID_NAME) + " (a device name)";
    rest.remove_prefix(std::min(rest.size(), end + 1));
  }
  if (const std::string length = LengthRefusal(name); !length.empty()) return length;
  if (!parentExists) return {};
  const SystemName wide(name);
  if (!wide) return ErrorText(static_cast<int>(::GetLastError()));
  if (::GetFileAttributesW(wide.c_str()) != INVALID_FILE_ATTRIBUTES) {
    return ErrorText(ERROR_ALREADY_EXISTS);
  }
  const DWORD code = ::GetLastError();
  if (code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND) {
    return ErrorText(static_cast<int>(code));
  }
  return {};
}

std::string RefusalToCreateIn(const std::string&) { return {}; }

std::string LengthRefusal(const std::string& path, PathStyle style) {
  const std::wstring wide = ToWide(path);
  if (style == PathStyle::Format) {
    // The ANSI calls take a path of at most 259 characters as it is given, their terminator
    // making 260 (tried under Wine, which takes longer full paths).
    if (wide.size() >= MAX_PATH) return ErrorText(ERROR_FILENAME_EXCED_RANGE);
    return {};
  }
  // The wide calls take the \\?\ form of up to 32,767 characters; each level is a name of the
  // file system, at most 255 characters.
  constexpr std::size_t kLongestPath = 32767 - 4, kLongestName = 255;
  if (wide.size() > kLongestPath) return ErrorText(ERROR_FILENAME_EXCED_RANGE);
  std::size_t start = 0;
  for (std::size_t i = 0; i <= wide.size(); ++i) {
    if (i == wide.size() || wide[i] == L'\\' || wide[i] == L'/') {
      if (i - start > kLongestName) return ErrorText(ERROR_FILENAME_EXCED_RANGE);
      start = i + 1;
    }
  }
  return {};
}

std::string LengthRefusal(const std::string& path) {
  return LengthRefusal(path, CurrentPathStyle());
}

std::string RefusalToWrite(const std::string& name) {
  const SystemName wide(name);
  const DWORD attributes = wide ? ::GetFileAttributesW(wide.c_str()) : INVALID_FILE_ATTRIBUTES;
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return ErrorText(ERROR_ACCESS_DENIED);
  }
  return {};
}

}  // namespace sb0::platform
