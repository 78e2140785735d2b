// Text between narrow names and UTF-16: MultiByteToWideChar and WideCharToMultiByte.
#include "platform/windows/wide.h"

#include "platform/windows/win32.h"

namespace sb0::platform {

namespace {
UINT NameCodePage() noexcept { return CP_ACP; }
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

}  // namespace sb0::platform
