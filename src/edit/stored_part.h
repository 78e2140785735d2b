// A streamed part as its stream file holds it, read through a handle other readers share, and
// the test of whether a new sound is that part: the PCM extract writes for it, or, encoded again,
// its very bytes.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "audio/adpcm.h"
#include "bank/records.h"
#include "edit/new_part.h"
#include "platform/file.h"

namespace sb0::edit {

// The part of `entry` in the open stream file. Each read goes to its own place first, so that
// several parts (and readers) share one handle. Throws platform::IoError when the platform
// refuses a seek or a read, also for a part at 2^31 or more.
class StoredPart {
 public:
  StoredPart(platform::File& stream, const bank::BankEntry& entry);

  // A reader of the same part from its start.
  StoredPart Again() const { return StoredPart(stream_, entry_); }

  // The 28 header bytes; those the file does not hold read as 0.
  const std::array<std::uint8_t, bank::kStreamHeaderSize>& Header() const noexcept {
    return header_;
  }
  // The PCM bytes extract writes for the part: its lead-in, then 2 samples per ADPCM byte, as far
  // as the file holds them.
  std::uint64_t PcmBytes() const noexcept { return pcmBytes_; }

  // The part's next stored bytes (its header first, DataSize bytes in all), fewer where the file
  // or the part ends.
  std::size_t ReadRaw(std::span<std::uint8_t> buffer);
  // The next PCM bytes extract writes for it, fewer only at their end.
  std::size_t ReadPcm(std::span<std::uint8_t> buffer);

 private:
  std::size_t ReadAt(std::uint64_t at, std::span<std::uint8_t> buffer);

  platform::File& stream_;
  bank::BankEntry entry_;
  std::array<std::uint8_t, bank::kStreamHeaderSize> header_{};
  std::uint64_t fileLength_ = 0;
  std::uint64_t pcmBytes_ = 0;
  std::uint32_t leadInBytes_ = 0;
  std::uint64_t raw_ = 0;        // stored bytes handed out
  std::uint64_t pcm_ = 0;        // PCM bytes handed out
  std::uint64_t codesRead_ = 0;  // ADPCM bytes decoded
  audio::AdpcmState state_;
  bool stereo_ = false;
  std::vector<std::uint8_t> codes_;
  std::vector<std::int16_t> samples_;
  std::vector<std::uint8_t> decoded_;        // the samples as little-endian bytes
  std::size_t pending_ = 0, pendingAt_ = 0;  // decoded bytes not yet handed out, in decoded_
};

// How a new sound is the stored part, if it is.
enum class PartMatch {
  None,
  Decoded,  // it is what extract writes for the part: a file extracted and left as it was
  Encoded,  // it is what the part was made from: the file an earlier replace took
};

// Whether the next `bytes` bytes of `sound` are the stored part: the PCM extract writes for it,
// byte for byte, or, when `layout` is given (the sound in the entry's format), the part that
// WritePart makes of them with the stored header, byte for byte. Stops comparing at the first
// difference of both, and then passes over the rest of the bytes only when `readAll` is set. The
// sound is read once: where it stops being the PCM, the bytes before come again from the part.
// Throws platform::IoError where `sound` ends early or a read is refused.
PartMatch MatchStoredPart(const PcmSource& sound, std::uint64_t bytes, StoredPart& stored,
                          const std::optional<PartLayout>& layout, bool readAll);

}  // namespace sb0::edit
