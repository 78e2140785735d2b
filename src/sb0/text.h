// How sb0 shows bank bytes: names as text with byte escapes, raw bytes in hex.
#pragma once

#include <string>
#include <string_view>

#include "unpack/finding_text.h"

namespace sb0 {

using unpack::EscapeBytes;
using unpack::Hex32;
using unpack::HexBytes;

// A field of a tab-separated row: as EscapeBytes, with tab as \t and newline as \n.
std::string TsvField(std::string_view bytes);

}  // namespace sb0
