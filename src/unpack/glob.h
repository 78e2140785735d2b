// Name patterns as --select takes them.
#pragma once

#include <string_view>

namespace sb0::unpack {

// True when the whole text matches the pattern: '*' matches any run of bytes (none included),
// '?' any one byte, every other byte itself with ASCII letters in either case.
bool MatchesGlob(std::string_view pattern, std::string_view text) noexcept;

}  // namespace sb0::unpack
