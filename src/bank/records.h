// The bank's and the stream parts' fixed-size records: named offsets and pure parses.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace sb0::bank {

inline constexpr std::size_t kBankHeaderSize = 28;
inline constexpr std::size_t kPrefixRecordSize = 108;
inline constexpr std::size_t kBankEntrySize = 132;
inline constexpr std::size_t kTrailerRecordSize = 8;
inline constexpr std::size_t kStreamHeaderSize = 28;
inline constexpr std::size_t kNameSize = 40;

// The header versions an extraction reads; any other makes it write nothing.
inline constexpr std::array<std::uint32_t, 2> kAcceptedVersions{0x00120006u, 0x00120009u};

namespace header_at {
inline constexpr std::size_t Version = 0x00, PrefixRecordCount = 0x04, EntryCount = 0x08,
                             TrailerRecordCount = 0x0C, TrailerByteCount = 0x10;
}

namespace entry_at {
inline constexpr std::size_t Kind = 0x04, DataSize = 0x08, DataOffset = 0x10, Location = 0x24,
                             SampleRate = 0x44, BitsPerSample = 0x48, Channels = 0x4C, Name = 0x54;
}

namespace stream_at {
inline constexpr std::size_t Stereo = 0x0C, LeadInSamples = 0x0E, Predictor0 = 0x10,
                             StepIndex0 = 0x12, Predictor1 = 0x14, StepIndex1 = 0x16;
}

struct BankHeader {
  std::uint32_t Version = 0;
  std::uint32_t PrefixRecordCount = 0;
  std::int32_t EntryCount = 0;
  std::uint32_t TrailerRecordCount = 0;
  std::uint32_t TrailerByteCount = 0;
};

struct BankEntry {
  std::uint32_t Kind = 0;
  std::uint32_t DataSize = 0;
  std::uint32_t DataOffset = 0;
  std::uint32_t Location = 0;
  std::int32_t SampleRate = 0;
  std::int32_t BitsPerSample = 0;
  std::int32_t Channels = 0;
  std::array<std::uint8_t, kNameSize> Name{};
};

struct StreamHeader {
  std::uint8_t Stereo = 0;
  std::uint16_t LeadInSamples = 0;
  std::int16_t Predictor0 = 0;
  std::uint8_t StepIndex0 = 0;
  std::int16_t Predictor1 = 0;
  std::uint8_t StepIndex1 = 0;
};

// What the extraction run does with an entry, decided from its raw Kind and Location fields.
enum class EntryRole { Skipped, InBankSound, StreamedPart };

BankHeader ParseBankHeader(std::span<const std::uint8_t, kBankHeaderSize> raw);
BankEntry ParseBankEntry(std::span<const std::uint8_t, kBankEntrySize> raw);
StreamHeader ParseStreamHeader(std::span<const std::uint8_t, kStreamHeaderSize> raw);

bool IsAcceptedVersion(std::uint32_t version) noexcept;

// Kind 1 is a sound; of those, Location 1 lies in a stream file and anything else in the bank.
EntryRole RoleOf(std::uint32_t kind, std::uint32_t location) noexcept;
EntryRole RoleOf(const BankEntry& entry) noexcept;

// The bytes of an entry's Name: those before the first NUL, all 40 when there is none.
std::string EntryNameBytes(const BankEntry& entry);

// The text of an entry's Name: its bytes as a name of the program (platform::NameFromBank: the
// bytes themselves, or on Windows in the companion's style their characters in UTF-8).
std::string EntryFileName(const BankEntry& entry);

// Where the data area begins, from the position reached after the prefix records: all terms
// modulo 2^32, as the format defines.
std::uint32_t ComputeDataAreaStart(std::uint32_t positionAfterPrefix, const BankHeader& header);

// Where the prefix records end: the position after the header plus PrefixRecordCount * 108,
// modulo 2^32.
std::uint32_t EntryTableStart(std::uint32_t positionAfterHeader, const BankHeader& header);

}  // namespace sb0::bank
