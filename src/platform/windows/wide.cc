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

SystemName::SystemName(const std::string& name) {
  static_assert(sizeof short_ / sizeof short_[0] == MAX_PATH);
  const bool format = CurrentPathStyle() == PathStyle::Format;
  int length = 0;
  if (!name.empty()) {
    length = ::MultiByteToWideChar(format ? CP_ACP : CP_UTF8, 0, name.data(),
                                   static_cast<int>(name.size()), short_, MAX_PATH - 1);
  }
  const bool fits = name.empty() || length > 0;
  if (format) {
    // The ANSI calls convert a name into a buffer of MAX_PATH characters, its terminator
    // included.
    if (!fits) {
      ::SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return;
    }
    short_[length] = L'\0';
    ok_ = true;
    return;
  }
  ok_ = true;
  if (fits) {
    short_[length] = L'\0';
    if (name.empty()) return;
    const DWORD size = ::GetFullPathNameW(short_, 0, nullptr, nullptr);
    if (size == 0 || size - 1 < kPlainPathLimit) return;
    long_ = short_;
  } else {
    long_ = ToWide(name);
  }
  const DWORD size = ::GetFullPathNameW(long_.c_str(), 0, nullptr, nullptr);
  if (size == 0 || size - 1 < kPlainPathLimit) return;
  std::wstring full(size, L'\0');
  const DWORD got = ::GetFullPathNameW(long_.c_str(), size, full.data(), nullptr);
  if (got == 0 || got >= size) return;
  full.resize(got);
  // A device or a path of the system's namespaces stays as it is.
  if (StartsWith(full, L"\\\\?\\") || StartsWith(full, L"\\\\.\\")) return;
  if (StartsWith(full, L"\\\\")) {
    long_ = L"\\\\?\\UNC\\" + full.substr(2);
  } else if (full.size() >= 3 && full[1] == L':' && full[2] == L'\\') {
    long_ = L"\\\\?\\" + full;
  }
}

}  // namespace sb0::platform
