// Names between narrow text and UTF-16: MultiByteToWideChar and WideCharToMultiByte.
#include "platform/windows/wide.h"

#include "platform/path_rules.h"
#include "platform/windows/win32.h"

namespace sb0::platform {

namespace {
UINT NameCodePage() noexcept { return CurrentPathStyle() == PathStyle::Native ? CP_UTF8 : CP_ACP; }
}  // namespace

std::wstring ToWide(std::string_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(NameCodePage(), 0, text.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  ::MultiByteToWideChar(NameCodePage(), 0, text.data(), size, wide.data(), length);
  return wide;
}

std::string FromWide(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int length =
      ::WideCharToMultiByte(NameCodePage(), 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(length), '\0');
  ::WideCharToMultiByte(NameCodePage(), 0, text.data(), size, narrow.data(), length, nullptr,
                        nullptr);
  return narrow;
}

std::optional<std::wstring> SystemName(const std::string& name) {
  std::wstring wide = ToWide(name);
  // The ANSI calls convert a name into a buffer of MAX_PATH characters, its terminator included.
  if (CurrentPathStyle() == PathStyle::Format && wide.size() >= MAX_PATH) {
    ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
    return std::nullopt;
  }
  return wide;
}

}  // namespace sb0::platform
