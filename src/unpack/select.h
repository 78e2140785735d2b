// Choosing entries by name: the pattern match that sb0 find uses and a selective extraction
// shares.
#pragma once

#include <string_view>

#include "unpack/bank_walk.h"

namespace sb0::unpack {

// True when the whole of `text` matches `pattern`: '*' stands for any run of bytes (none
// included), '?' for any one byte, and every other byte for itself, ASCII letters in either
// case. Bytes outside ASCII compare as they are; there is no escape and no character class.
bool GlobMatches(std::string_view pattern, std::string_view text) noexcept;

// True when `text` holds `needle` anywhere, ASCII letters in either case (bytes outside ASCII as
// they are); the empty needle is in every text.
bool ContainsFolded(std::string_view text, std::string_view needle) noexcept;

// The one rule by which find and --select read a pattern: one with a '*' or a '?' matches the
// whole name (GlobMatches); one without matches a name that holds it (ContainsFolded), so that
// "door" finds "Door_Open.wav".
bool NameMatches(std::string_view pattern, std::string_view text) noexcept;

// True when `pattern` matches (NameMatches) the entry's raw name (for a streamed part, its stream
// file's name) or, for an entry that goes to a file, that file's name as sb0decode writes it or as
// the companion writes it on this system (a streamed part's group file). A part's own file name is
// not searched: a pattern for a group's files finds each of its parts once.
bool EntryMatches(std::string_view pattern, const WalkEntry& entry) noexcept;

}  // namespace sb0::unpack
