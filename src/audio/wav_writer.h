// The WAV writer: one shared 44-byte header per run, OpenWave / appends / CloseWave, and where
// decoded samples are placed for the write.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "platform/aligned_buffer.h"
#include "platform/file.h"

namespace sb0::audio {

inline constexpr std::size_t kWaveHeaderSize = 44;
// The longest file the header's 32-bit size fields can describe.
inline constexpr std::uint64_t kMaxWaveFileLength = 0xFFFFFFFFu;
// The format tag every header carries: integer PCM.
inline constexpr std::uint16_t kPcmFormatTag = 1;

// The variable fields of the RIFF/WAVE header; the tags, the fmt chunk size 16 and the PCM format
// tag 1 never change.
struct WaveHeader {
  std::uint32_t RiffSize = 0;
  std::uint16_t Channels = 0;
  std::uint32_t SampleRate = 0;
  std::uint32_t ByteRate = 0;
  std::uint16_t BlockAlign = 0;
  std::uint16_t BitsPerSample = 0;
  std::uint32_t DataSize = 0;
};

// The header's 44 bytes as they go to the file.
std::array<std::uint8_t, kWaveHeaderSize> SerializeWaveHeader(const WaveHeader& header);

// Sets the format fields from a sound's 32-bit values: channels and bits keep their low 16 bits;
// block align is the low 16 bits of (bits / 8) * channels on the full values; byte rate is the
// stored block align times the rate, modulo 2^32. The size fields are left as they are.
void SetWaveFormat(WaveHeader& header, std::int32_t bitsPerSample, std::int32_t channels,
                   std::int32_t sampleRate);

// The samples of slack a buffer for PlaceSamples needs beyond its count: one page.
inline constexpr std::size_t kPlacementSlack = platform::kPageSize / sizeof(std::int16_t);

// Room for `count` samples in a page-aligned buffer of count + kPlacementSlack samples, placed
// where its address agrees with `fileEnd` modulo a page, the kernel's fastest copy for a write
// there. An odd end (a short write before) is met one byte short instead.
std::span<std::int16_t> PlaceSamples(std::int16_t* pageAligned, std::uint64_t fileEnd,
                                     std::size_t count) noexcept;

// Sees the bytes each append put in a file, on the thread that appended them.
class WrittenBytesObserver {
 public:
  virtual void Written(std::span<const std::uint8_t> bytes) = 0;

 protected:
  ~WrittenBytesObserver() = default;
};

// An output file between OpenWave and CloseWave. Appends go to its end. Every form throws
// platform::IoError when the platform refuses the write or when the file would grow past
// kMaxWaveFileLength (a refusal of the tool's own); the strict forms also when fewer bytes are
// written than asked.
class WaveFile {
 public:
  bool IsOpen() const noexcept { return file_.IsOpen(); }
  platform::FileIdentity Identity() const { return file_.Identity(); }
  // The bytes written so far, header included: where the next append lands.
  std::uint64_t Length() const noexcept { return length_; }
  void AppendStrict(std::span<const std::uint8_t> bytes);
  // Returns the count written; a short count is no failure.
  std::size_t AppendCounting(std::span<const std::uint8_t> bytes);
  // 16-bit samples as WAV data bytes, little-endian, in the strict form. Written straight from
  // the span: a span from WaveWriter::SampleSpace for this file meets the kernel's fastest copy.
  void AppendSamples(std::span<const std::int16_t> samples);
  // From now on the observer sees the bytes every append writes (none: no one does).
  void Observe(WrittenBytesObserver* observer) noexcept { observer_ = observer; }

 private:
  friend class WaveWriter;
  void CheckRoomFor(std::size_t count) const;
  platform::File file_;
  std::uint64_t length_ = 0;
  WrittenBytesObserver* observer_ = nullptr;
};

// Owns the run's one WaveHeader. Only one WaveFile may be open at a time, since both operations
// write the header as it then stands. Both throw platform::IoError; on a failure nothing is
// completed, closed or removed.
class WaveWriter {
 public:
  // Creates or empties the file, sets the format fields and writes the provisional header, whose
  // size fields still hold what the previous CloseWave of the run computed. A name that is no
  // regular file, or whose file is one of `inputs` (the files the run reads), is refused before
  // anything is emptied, and the header is left as it was.
  WaveFile OpenWave(const std::string& name, std::int32_t bitsPerSample, std::int32_t channels,
                    std::int32_t sampleRate, std::span<const platform::FileIdentity> inputs = {});
  // Begins a WAV file on a file the caller has created and opened for writing, empty and at
  // offset 0 (a staged file's handle): sets the format fields and writes the provisional header.
  WaveFile OpenWave(platform::File&& file, std::int32_t bitsPerSample, std::int32_t channels,
                    std::int32_t sampleRate);
  // Takes the length from the file's position, completes the size fields, rewrites the header at
  // offset 0 and closes the file.
  void CloseWave(WaveFile& file);

  // Room for `count` samples to decode into before `file.AppendSamples`, in the run's one sample
  // buffer: placed where its address agrees with the end of `file` modulo a page, the kernel's
  // fastest copy. A file left at an odd length by a short write is met one byte short instead.
  // Valid until the next call. Throws std::bad_alloc.
  std::span<std::int16_t> SampleSpace(const WaveFile& file, std::size_t count);

  const WaveHeader& Header() const noexcept { return header_; }

 private:
  WaveHeader header_;
  platform::PageAlignedArray<std::int16_t> samples_;
  std::size_t sampleCapacity_ = 0;
};

}  // namespace sb0::audio
