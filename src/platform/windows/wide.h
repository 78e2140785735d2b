// Text between the process's narrow names and the system's UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace sb0::platform {

// The narrow text in UTF-16, read in the code page the process names files in; a byte sequence
// the code page does not define becomes what the system makes of it.
std::wstring ToWide(std::string_view text);

// UTF-16 text in the code page the process names files in.
std::string FromWide(std::wstring_view text);

}  // namespace sb0::platform
