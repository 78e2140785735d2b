// How sb0 shows bank bytes: names as text with byte escapes, raw bytes in hex.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "unpack/finding_text.h"

namespace sb0 {

using unpack::EscapeBytes;
using unpack::Hex32;
using unpack::HexBytes;

// "1 bank", "2 banks": the count and the word that goes with it.
std::string Counted(std::uint64_t count, std::string_view one, std::string_view many);

// A field of a tab-separated row: as EscapeBytes, with tab as \t, newline as \n and a backslash
// as two in every form, so that a script can undo the escapes (a Windows path holds "\t").
std::string TsvField(std::string_view bytes);

}  // namespace sb0
