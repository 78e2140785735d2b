// How sb0 shows bank bytes: names as text with byte escapes, raw bytes in hex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace sb0::companion {

// Printable ASCII (0x20 to 0x7E) as itself, except '\' as the two characters \\; every other
// byte as the four characters \xNN (two lower-case hex digits). Each text has one source, so a
// name holding the four characters \xe9 and one holding the byte 0xE9 print differently.
std::string EscapeBytes(std::string_view bytes);

// A field of a tab-separated row: as EscapeBytes, with tab as \t and newline as \n.
std::string TsvField(std::string_view bytes);

// Every byte as two lower-case hex digits, nothing between them.
std::string HexBytes(std::string_view bytes);

// 0x followed by eight upper-case hex digits.
std::string Hex32(std::uint32_t value);

}  // namespace sb0::companion
