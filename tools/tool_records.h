// Record bytes for the tools that write banks: the bank header, entry records and stream part
// headers, laid out at the readers' own field offsets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "audio/adpcm.h"

namespace sb0::tools {

using Bytes = std::vector<std::uint8_t>;

// The fields of an entry record that the tools vary; the sounds are all 16-bit at 22050 Hz.
struct ToolEntry {
  std::uint32_t Kind = 1;
  std::uint32_t Location = 0;
  std::uint32_t DataSize = 0;
  std::uint32_t DataOffset = 0;
  std::int32_t Channels = 1;
  std::string Name;  // up to 40 bytes are used; the rest of the field is NUL
};

inline constexpr std::int32_t kToolSampleRate = 22050;

// A header of the first accepted version with `entryCount` entries and no prefix records.
Bytes BankHeaderBytes(std::uint32_t entryCount);
Bytes EntryBytes(const ToolEntry& entry);
// The 28-byte header of a streamed part that starts from `start`.
Bytes StreamHeaderBytes(const audio::AdpcmState& start, std::uint16_t leadInSamples, bool stereo);

}  // namespace sb0::tools
