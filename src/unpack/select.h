// Choosing entries by name: the pattern match that sb0 find uses and a selective extraction
// shares.
#pragma once

#include <string_view>

namespace sb0::unpack {

// True when the whole of `text` matches `pattern`: '*' stands for any run of bytes (none
// included), '?' for any one byte, and every other byte for itself, ASCII letters in either
// case. Bytes outside ASCII compare as they are; there is no escape and no character class.
bool GlobMatches(std::string_view pattern, std::string_view text) noexcept;

}  // namespace sb0::unpack
