// The text a file URL gives a file name.
#pragma once

#include <string>
#include <string_view>

namespace sb0::platform {

// The name's UTF-8, as a file URL carries it, percent-encoded: on POSIX the bytes themselves,
// which the file system stores and a file URL carries whatever they are; on Windows the name's
// characters in the ANSI code page (the bytes the tool hands the system), as UTF-8.
std::string FileNameUtf8(std::string_view name);

}  // namespace sb0::platform
