// The platform's separator and naming rules, so that no code outside this folder asks which OS it
// is built for.
#pragma once

#include <string_view>

namespace sb0::platform {

// True for the bytes that separate directory parts in names taken from the bank path.
// POSIX: '/'. Windows: '\' and ':' ('/' is an ordinary byte there).
bool IsBankPathSeparator(char c) noexcept;

// The separator the output directory text is normalised to (POSIX '/', Windows '\'), and the one
// byte that is taken as a separator too and turned into it (POSIX '\', Windows '/').
char OutDirSeparator() noexcept;
char OutDirAlternateSeparator() noexcept;

// True for the bytes an output file name taken from a bank may not hold, because the file system
// would read them as a path (POSIX: '/'; Windows: '\', '/' and ':').
bool IsForbiddenInOutputName(char c) noexcept;

// True when the file system takes the name for a device rather than a file (Windows: CON, PRN,
// AUX, NUL, COM1-COM9, LPT1-LPT9, with or without an extension, in any case; POSIX: never).
bool IsDeviceName(std::string_view name) noexcept;

}  // namespace sb0::platform
