// Fixture banks and stream parts, written field by field at the records' named offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bank/records.h"
#include "support/files.h"

namespace sb0::testing {

// Every field of one entry record. Name holds up to 40 bytes (NULs included as given); the rest
// of the field is NUL. RawName, when set, is written as the whole 40-byte field instead.
struct EntrySpec {
  std::uint32_t Kind = 1;
  std::uint32_t DataSize = 0;
  std::uint32_t DataOffset = 0;
  std::uint32_t Location = 0;
  std::int32_t SampleRate = 22050;
  std::int32_t BitsPerSample = 16;
  std::int32_t Channels = 1;
  std::string Name;
  std::optional<std::vector<std::uint8_t>> RawName;
  std::uint8_t Filler = 0xA5;  // the bytes no reader interprets
};

// A sound's format as the entry gives it.
struct Format {
  std::int32_t BitsPerSample = 16;
  std::int32_t Channels = 1;
  std::int32_t SampleRate = 22050;
};

// Lays out a bank: header, prefix records, entry table, trailer, data area. The header's counts
// follow what was added unless they are set; the regions are written as the counts say unless
// OmitRegions is called (for counts too large to write).
class BankBuilder {
 public:
  BankBuilder& SetVersion(std::uint32_t version);
  BankBuilder& SetPrefixRecordCount(std::uint32_t count);
  BankBuilder& SetTrailer(std::uint32_t recordCount, std::uint32_t byteCount);
  // The header's EntryCount, independent of the entries written.
  BankBuilder& SetEntryCount(std::uint32_t count);
  // The header claims its counts, but no prefix records or trailer bytes are written.
  BankBuilder& OmitRegions();
  // Writes this many filler bytes in place of the prefix records (the header's count stays).
  BankBuilder& SetWrittenPrefixBytes(std::size_t count);
  // In-bank sounds added with AddInBankSound point at the data area where it is written, even
  // when the header's counts put DataAreaStart elsewhere: their DataOffset becomes
  // (written data offset - DataAreaStart + offset in the area) modulo 2^32.
  BankBuilder& PointDataAtWrittenArea();
  // DataAreaStart as the reader computes it from the header (positions modulo 2^32).
  std::uint32_t ClaimedDataAreaStart() const;
  // The header's two uninterpreted words.
  BankBuilder& SetHeaderFiller(std::uint32_t word20, std::uint32_t word24);

  // Adds an entry as given; returns its index.
  std::size_t AddEntry(const EntrySpec& entry);
  // An in-bank sound (Kind 1, Location 0) whose data goes to the end of the data area.
  std::size_t AddInBankSound(const std::string& name, const Bytes& data, Format format = {});
  // A streamed part (Kind 1, Location 1) in the named stream file.
  std::size_t AddStreamPart(const std::string& name, std::uint32_t dataOffset,
                            std::uint32_t dataSize, Format format = {});
  // An entry that is not a sound.
  std::size_t AddOther(std::uint32_t kind, const std::string& name = "other");

  EntrySpec& Entry(std::size_t index) { return entries_.at(index); }

  // Places bytes in the data area at an offset from its start, which grows as needed.
  BankBuilder& PutData(std::uint32_t offset, const Bytes& bytes);

  // Where the file's regions begin, as the builder lays them out.
  std::size_t EntryTableOffset() const;
  std::size_t DataAreaOffset() const;

  // The bank's bytes, cut after `truncateAt` bytes when given.
  Bytes Build(std::optional<std::size_t> truncateAt = std::nullopt) const;
  void WriteTo(const std::string& path, std::optional<std::size_t> truncateAt = std::nullopt) const;

  // One entry record's 132 bytes.
  static Bytes EntryBytes(const EntrySpec& entry);

 private:
  std::size_t PrefixBytesWritten() const;
  std::size_t TrailerBytesWritten() const;

  std::uint32_t version_ = bank::kAcceptedVersions[0];
  std::uint32_t prefixRecordCount_ = 0;
  std::uint32_t trailerRecordCount_ = 0;
  std::uint32_t trailerByteCount_ = 0;
  std::optional<std::uint32_t> entryCount_;
  bool omitRegions_ = false;
  std::optional<std::size_t> writtenPrefixBytes_;
  bool pointDataAtWrittenArea_ = false;
  std::vector<bool> inBankAdded_;  // per entry: added by AddInBankSound
  std::uint32_t word20_ = 0x11111111u, word24_ = 0x22222222u;
  std::vector<EntrySpec> entries_;
  Bytes dataArea_;
};

// Every field of a streamed part: the 28-byte header, then the lead-in bytes and ADPCM bytes as
// given (LeadInSamples is written as set, whatever the lead-in holds).
struct StreamPartSpec {
  std::uint8_t Stereo = 0;
  std::uint16_t LeadInSamples = 0;
  std::uint16_t Predictor0 = 0;  // as stored: 0x8000 is -32768
  std::uint8_t StepIndex0 = 0;
  std::uint16_t Predictor1 = 0;
  std::uint8_t StepIndex1 = 0;
  Bytes LeadIn;
  Bytes Adpcm;
  std::uint8_t Filler = 0x5A;  // the header bytes no reader interprets
};

// The part's bytes: header, lead-in, ADPCM data.
Bytes StreamPartBytes(const StreamPartSpec& part);
// Its DataSize: 28 + lead-in + ADPCM bytes.
std::uint32_t StreamPartSize(const StreamPartSpec& part);

// A stream file holding parts at chosen offsets; the gaps hold filler bytes.
class StreamFileBuilder {
 public:
  // Places the part's bytes at an offset; returns the offset.
  std::uint32_t Place(std::uint32_t offset, const StreamPartSpec& part);
  // Places the part after everything placed so far; returns its offset.
  std::uint32_t Append(const StreamPartSpec& part);
  const Bytes& Build() const { return bytes_; }
  void WriteTo(const std::string& path) const;

 private:
  Bytes bytes_;
};

}  // namespace sb0::testing
