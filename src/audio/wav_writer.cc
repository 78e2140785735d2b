// The WAV writer.
#include "audio/wav_writer.h"

#include <bit>
#include <utility>

#include "platform/byte_order.h"
#include "platform/io_error.h"

namespace sb0::audio {

namespace wave_at {
// Each offset is the one before plus that field's width, with no gaps: DataSize at 40 plus its 4
// bytes ends at 44, which is kWaveHeaderSize.
inline constexpr std::size_t Riff = 0, RiffSize = 4, Wave = 8, Fmt = 12, FmtSize = 16,
                             FormatTag = 20, Channels = 22, SampleRate = 24, ByteRate = 28,
                             BlockAlign = 32, BitsPerSample = 34, Data = 36, DataSize = 40;
}

namespace {
// The bytes from FormatTag at 20 up to the data tag at 36.
constexpr std::uint32_t kFmtChunkSize = 16;

// The array of five admits a four-letter literal with its terminator; the loop stops at four, so
// the terminator is not written over the next field.
void PutTag(std::span<std::uint8_t> b, std::size_t at, const char (&tag)[5]) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(tag[i]);
}
}  // namespace

std::array<std::uint8_t, kWaveHeaderSize> SerializeWaveHeader(const WaveHeader& h) {
  std::array<std::uint8_t, kWaveHeaderSize> b{};
  PutTag(b, wave_at::Riff, "RIFF");
  PutLe32(b, wave_at::RiffSize, h.RiffSize);
  PutTag(b, wave_at::Wave, "WAVE");
  PutTag(b, wave_at::Fmt, "fmt ");
  PutLe32(b, wave_at::FmtSize, kFmtChunkSize);
  PutLe16(b, wave_at::FormatTag, kPcmFormatTag);
  PutLe16(b, wave_at::Channels, h.Channels);
  PutLe32(b, wave_at::SampleRate, h.SampleRate);
  PutLe32(b, wave_at::ByteRate, h.ByteRate);
  PutLe16(b, wave_at::BlockAlign, h.BlockAlign);
  PutLe16(b, wave_at::BitsPerSample, h.BitsPerSample);
  PutTag(b, wave_at::Data, "data");
  PutLe32(b, wave_at::DataSize, h.DataSize);
  return b;
}

void SetWaveFormat(WaveHeader& h, std::int32_t bitsPerSample, std::int32_t channels,
                   std::int32_t sampleRate) {
  h.Channels = static_cast<std::uint16_t>(channels);
  h.BitsPerSample = static_cast<std::uint16_t>(bitsPerSample);
  h.SampleRate = static_cast<std::uint32_t>(sampleRate);
  // Truncating division on the full 32-bit value, then the product in 32 bits, wrapping.
  const std::uint32_t bytesPerSample = static_cast<std::uint32_t>(bitsPerSample / 8);
  // For 16 bits and 2 channels this is 2 * 2 = 4, and at 44100 the byte rate is 176400; 12 bits
  // count as one byte.
  h.BlockAlign = static_cast<std::uint16_t>(bytesPerSample * static_cast<std::uint32_t>(channels));
  h.ByteRate = std::uint32_t{h.BlockAlign} * h.SampleRate;
}

void WaveFile::CheckRoomFor(std::size_t count) const {
  // Subtracting cannot wrap, since each append passes this check before length_ grows; a count
  // that exactly fills the remaining room is accepted.
  if (count > kMaxWaveFileLength - length_) {
    throw platform::IoError::Refusal("a WAV file cannot grow past 4 GiB");
  }
}

void WaveFile::AppendStrict(std::span<const std::uint8_t> bytes) {
  CheckRoomFor(bytes.size());
  file_.WriteStrict(bytes);
  // Reached only when WriteStrict has not thrown, so neither the length nor the observer counts a
  // refused write.
  length_ += bytes.size();
  if (observer_) observer_->Written(bytes);
}

std::size_t WaveFile::AppendCounting(std::span<const std::uint8_t> bytes) {
  CheckRoomFor(bytes.size());
  const std::size_t written = file_.WriteCounting(bytes);
  length_ += written;
  // The observer gets only the prefix that was written, which keeps its view in step with length_.
  if (observer_) observer_->Written(bytes.first(written));
  return written;
}

// The samples are the WAV data bytes already: 16-bit little-endian is the host's own order, so
// they go out without a copy.
static_assert(std::endian::native == std::endian::little);
void WaveFile::AppendSamples(std::span<const std::int16_t> samples) {
  AppendStrict({reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size_bytes()});
}

WaveFile WaveWriter::OpenWave(const std::string& name, std::int32_t bitsPerSample,
                              std::int32_t channels, std::int32_t sampleRate,
                              std::span<const platform::FileIdentity> inputs) {
  return OpenWave(platform::File::CreateOrEmpty(name, inputs), bitsPerSample, channels, sampleRate);
}

WaveFile WaveWriter::OpenWave(platform::File&& opened, std::int32_t bitsPerSample,
                              std::int32_t channels, std::int32_t sampleRate) {
  WaveFile file;
  file.file_ = std::move(opened);
  SetWaveFormat(header_, bitsPerSample, channels, sampleRate);
  // Appending the header makes Length() 44 before the first sample, and no observer is set yet to
  // see these bytes.
  file.AppendStrict(SerializeWaveHeader(header_));
  return file;
}

std::span<std::int16_t> PlaceSamples(std::int16_t* pageAligned, std::uint64_t fileEnd,
                                     std::size_t count) noexcept {
  // Adding 1 before the halving rounds an odd end up: 44 gives sample 22, byte 44, while 45 gives
  // sample 23, byte 46. The result stays below kPlacementSlack, so `count` samples still fit
  // behind it.
  const std::size_t at = (fileEnd + 1) % platform::kPageSize / sizeof(std::int16_t);
  return {pageAligned + at, count};
}

std::span<std::int16_t> WaveWriter::SampleSpace(const WaveFile& file, std::size_t count) {
  if (count > sampleCapacity_) {
    // The old buffer goes first, so that two are not held at once. With the capacity at 0, an
    // allocation that throws leaves the next call to allocate again instead of using a null
    // buffer.
    samples_.reset();
    sampleCapacity_ = 0;
    samples_ = platform::AllocatePageAligned<std::int16_t>(count + kPlacementSlack);
    sampleCapacity_ = count;
  }
  return PlaceSamples(samples_.get(), file.Length(), count);
}

void WaveWriter::CloseWave(WaveFile& file) {
  // Must be read before the Seek below, while the position is still the file's end.
  const std::uint32_t length = file.file_.Position();
  header_.RiffSize = length - 8;
  // This comes to length - 44: a file of 1044 bytes gets RiffSize 1036 and DataSize 1000.
  header_.DataSize = header_.RiffSize - 44 + 8;
  file.file_.Seek(0);
  // Written to the file directly, since an append would add to length_ and show the header to the
  // observer.
  file.file_.WriteStrict(SerializeWaveHeader(header_));
  file.file_.Close();
}

}  // namespace sb0::audio
