// The words findings are written in: bank bytes as text, values in hex, and the findings that
// several commands report alike, each made in one place.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "bank/records.h"

namespace sb0::unpack {

// Names and paths as they are shown, in the form platform::NamesShownAs gives. Bytes: printable
// ASCII (0x20 to 0x7E) as itself, except '\' as the two characters \\; every other byte as the
// four characters \xNN (two lower-case hex digits). Each text has one source, so a name holding
// the four characters \xe9 and one holding the byte 0xE9 print differently. Characters: the
// UTF-8 text as it is, '\' included; a control character (U+0000-U+001F, U+007F-U+009F, where
// the ANSI bytes a code page leaves undefined land) as \xNN of its code, and a byte that is no
// part of a UTF-8 character as \xNN of the byte.
std::string EscapeBytes(std::string_view bytes);

// True when the text is well-formed UTF-8 throughout.
bool IsWellFormedUtf8(std::string_view text) noexcept;

// How many columns a text EscapeBytes gave takes: its characters where names are shown as
// characters, else its bytes.
std::size_t ShownWidth(std::string_view shown) noexcept;

// EscapeBytes within double quotes: "door.wav".
std::string QuotedBytes(std::string_view bytes);

// Every byte as two lower-case hex digits, nothing between them.
std::string HexBytes(std::string_view bytes);

// 0x followed by eight upper-case hex digits.
std::string Hex32(std::uint32_t value);

// "version 0x00120007 is not accepted (only A, B and C are): sb0decode prints "Bad sb0 file"
// for such a bank and writes nothing", naming every accepted version in their order.
std::string VersionNotAccepted(std::uint32_t version,
                               std::span<const std::uint32_t> accepted = bank::kAcceptedVersions);

// "the entry table is cut short: EntryCount is N, the file holds M whole entries, and sb0decode
// stops after them".
std::string TableCutShort(std::int64_t entryCount, std::int64_t entriesRead);

}  // namespace sb0::unpack
