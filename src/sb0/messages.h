// The words of the findings that several commands report alike, each made in one place.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "bank/records.h"

namespace sb0::companion {

// "version 0x00120007 is not accepted (only A, B and C are): sb0decode prints "Bad sb0 file"
// for such a bank and writes nothing", naming every accepted version in their order.
std::string VersionNotAccepted(std::uint32_t version,
                               std::span<const std::uint32_t> accepted = bank::kAcceptedVersions);

// "the entry table is cut short: EntryCount is N, the file holds M whole entries, and sb0decode
// stops after them".
std::string TableCutShort(std::int64_t entryCount, std::int64_t entriesRead);

}  // namespace sb0::companion
