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

namespace {

// Where the plain form of a path stops working: CreateDirectoryW takes MAX_PATH less the 12
// characters of an 8.3 name, the other calls MAX_PATH with the terminator.
constexpr std::size_t kPlainPathLimit = MAX_PATH - 12;

bool StartsWith(const std::wstring& text, const wchar_t* prefix) noexcept {
  return text.rfind(prefix, 0) == 0;
}

}  // namespace

std::optional<std::wstring> SystemName(const std::string& name) {
  std::wstring wide = ToWide(name);
  if (CurrentPathStyle() == PathStyle::Format) {
    // The ANSI calls convert a name into a buffer of MAX_PATH characters, its terminator
    // included.
    if (wide.size() >= MAX_PATH) {
      ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return std::nullopt;
    }
    return wide;
  }
  if (wide.empty()) return wide;
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0 || size - 1 < kPlainPathLimit) return wide;
  std::wstring full(size, L'\0');
  const DWORD length = ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  if (length == 0 || length >= size) return wide;
  full.resize(length);
  // A device or a path of the system's namespaces stays as it is.
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return wide;
  if (StartsWith(full, L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
  if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') return L"\\\\?\\" + full;
  return wide;
}

}  // namespace sb0::platform
