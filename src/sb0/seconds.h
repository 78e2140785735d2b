// How sb0 shows a duration: seconds as text and as a JSON number.
#pragma once

#include <string>

#include "sb0/json.h"
#include "unpack/listing.h"

namespace sb0 {

// Seconds rounded to `decimals` places (0 to 6), as "1.234"; "" when Frames is empty.
std::string FormatSeconds(const unpack::Duration& duration, int decimals);

// The seconds of FormatSeconds(duration, 6) as a JSON number, or null when Frames is empty. The
// double is the one nearest the rounded value: below 2^32 seconds, longer than any file plays, it
// is off by at most 2^-21 s, under half a microsecond, so six decimals give FormatSeconds's text.
Json JsonSeconds(const unpack::Duration& duration);

}  // namespace sb0
