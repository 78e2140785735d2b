// Names between the program's narrow text and the system's UTF-16.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sb0::platform {

// The narrow text in UTF-16: read as UTF-8 in the Native path style, else in the ANSI code page,
// a byte sequence the code page does not define becoming what the system makes of it.
std::wstring ToWide(std::string_view text);

// UTF-16 text as narrow text of the path style: UTF-8 (Native) or the ANSI code page.
std::string FromWide(std::wstring_view text);

// A name as the system's wide calls take it. In the Format style it is refused as the ANSI calls
// refuse it, past 259 characters: false, with ERROR_FILENAME_EXCED_RANGE as the thread's last
// error. In the Native style a name whose full path reaches the old limit (248 characters, where
// the creation of a directory stops) is given as that full path in the \\?\ form, which takes
// paths up to 32,767 characters: the system's own normalisation (separators, "." and "..",
// trailing dots and blanks) is done first, so it names what the plain name names. A name shorter
// than the old limit is converted without allocating, so that the queries that never throw stay
// so; only a long one may throw std::bad_alloc.
class SystemName {
 public:
  explicit SystemName(const std::string& name);
  explicit operator bool() const noexcept { return ok_; }
  const wchar_t* c_str() const noexcept { return long_.empty() ? short_ : long_.c_str(); }

 private:
  wchar_t short_[260] = {};
  std::wstring long_;
  bool ok_ = false;
};

}  // namespace sb0::platform
