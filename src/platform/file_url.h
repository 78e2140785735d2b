// The text a file URL gives a file name.
#pragma once

#include <string>
#include <string_view>

namespace sb0::platform {

// The name's UTF-8, as a file URL carries it, percent-encoded: on POSIX the bytes themselves,
// which the file system stores and a file URL carries whatever they are; on Windows the name's
// characters as UTF-8 (the program's own text in the Native style; in the Format style the ANSI
// code page's characters of the bytes the tool hands the system).
std::string FileNameUtf8(std::string_view name);

}  // namespace sb0::platform
