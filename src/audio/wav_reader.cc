// The WAV reader.
#include "audio/wav_reader.h"

#include <algorithm>
#include <array>

#include "platform/byte_order.h"
#include "platform/file_size.h"
#include "platform/io_error.h"

namespace sb0::audio {

namespace {

// Offsets within the RIFF header, a chunk header and the fmt chunk's body.
namespace riff_at {
inline constexpr std::size_t Id = 0, Form = 8;  // the RIFF size at 4 is not used
}
namespace chunk_at {
inline constexpr std::size_t Id = 0, Size = 4;
}
namespace fmt_at {
inline constexpr std::size_t FormatTag = 0, Channels = 2, SampleRate = 4, BlockAlign = 12,
                             BitsPerSample = 14, ExtensionSize = 16, SubFormat = 24;
}
inline constexpr std::size_t kRiffHeaderSize = 12, kChunkHeaderSize = 8, kPlainFmtSize = 16,
                             kExtensibleFmtSize = 40, kExtensionSize = 22;

// KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT as they lie in the file: the format tag in the first
// two bytes, then the GUID's common tail -0000-0010-8000-00aa00389b71.
inline constexpr std::array<std::uint8_t, 16> kPcmSubFormat{
    0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
inline constexpr std::array<std::uint8_t, 16> kFloatSubFormat{
    0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// The caller makes sure that `b` reaches at least id.size() bytes past `at`; no bound is checked
// here.
bool HasId(std::span<const std::uint8_t> b, std::size_t at, std::string_view id) {
  return std::equal(id.begin(), id.end(), b.begin() + static_cast<std::ptrdiff_t>(at),
                    [](char c, std::uint8_t u) { return static_cast<std::uint8_t>(c) == u; });
}

// Takes four bits at a time from the top, leading zeros kept: 0x0055 gives the digits 0, 0, 5, 5
// and so "0x0055".
std::string Hex16(std::uint16_t v) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string s = "0x";
  for (int shift = 12; shift >= 0; shift -= 4) s.push_back(kDigits[(v >> shift) & 0xF]);
  return s;
}

// Reads exactly buffer.size() bytes or says where the file ends.
void ReadWhole(const ReadAt& read, std::uint64_t at, std::span<std::uint8_t> buffer,
               const char* what) {
  if (read(at, buffer) < buffer.size()) {
    throw WavFormatError(std::string("the file ends inside ") + what);
  }
}

// Needs at least kPlainFmtSize bytes, which ParseWav checks before the call. DataOffset and
// DataSize stay 0 here; ParseWav fills them in at the data chunk.
WavSound ParseFmt(std::span<const std::uint8_t> body) {
  WavSound s;
  s.FormatTag = GetLe16(body, fmt_at::FormatTag);
  s.Channels = GetLe16(body, fmt_at::Channels);
  s.SampleRate = GetLe32(body, fmt_at::SampleRate);
  s.BlockAlign = GetLe16(body, fmt_at::BlockAlign);
  s.BitsPerSample = GetLe16(body, fmt_at::BitsPerSample);
  if (s.FormatTag == kWaveFormatExtensible) {
    // The size is tested first because a plain 16-byte body ends just where the extension size
    // would be read.
    if (body.size() < kExtensibleFmtSize || GetLe16(body, fmt_at::ExtensionSize) < kExtensionSize) {
      throw WavFormatError("the fmt chunk of WAVE_FORMAT_EXTENSIBLE is too short");
    }
    // All 16 bytes must match, not just the tag in the first two. FormatTag keeps the extensible
    // value, so Float is what tells the two kinds of sample apart afterwards.
    const auto subFormat = body.subspan(fmt_at::SubFormat, kPcmSubFormat.size());
    if (std::equal(kFloatSubFormat.begin(), kFloatSubFormat.end(), subFormat.begin())) {
      s.Float = true;
    } else if (!std::equal(kPcmSubFormat.begin(), kPcmSubFormat.end(), subFormat.begin())) {
      throw WavFormatError(
          "not PCM: WAVE_FORMAT_EXTENSIBLE with a compressed subformat, neither PCM nor float");
    }
  } else if (s.FormatTag == kWaveFormatIeeeFloat) {
    s.Float = true;
  } else if (s.FormatTag != kWaveFormatPcm) {
    throw WavFormatError("not PCM: format tag " + Hex16(s.FormatTag) +
                         " (compressed), not 1 (PCM) or 3 (float)");
  }
  // Zero channels with a block align of 0 would pass the product test below, and ParseWav would
  // then divide the data size by zero.
  if (s.Channels == 0) throw WavFormatError("the fmt chunk gives 0 channels");
  if (s.SampleRate == 0) throw WavFormatError("the fmt chunk gives a sample rate of 0");
  if (s.Float && s.BitsPerSample != 32 && s.BitsPerSample != 64) {
    throw WavFormatError("the fmt chunk gives float samples of " + std::to_string(s.BitsPerSample) +
                         " bits, not 32 or 64");
  }
  // Zero needs its own test, since 0 % 8 is 0 as well.
  if (s.BitsPerSample == 0 || s.BitsPerSample % 8 != 0) {
    throw WavFormatError("the fmt chunk gives " + std::to_string(s.BitsPerSample) +
                         " bits per sample, not a whole number of bytes");
  }
  // Compared in 32 bits so that a product too large for the field is refused, not wrapped: 40000
  // channels of 16 bits make 80000, which no 16-bit block align can equal. Stereo at 24 bits must
  // give 2 * 3 = 6.
  if (std::uint32_t{s.BlockAlign} != std::uint32_t{s.Channels} * (s.BitsPerSample / 8u)) {
    throw WavFormatError("the fmt chunk's block align " + std::to_string(s.BlockAlign) +
                         " is not channels times bytes per sample");
  }
  return s;
}

}  // namespace

// Reads only chunk headers and the fmt body, never the samples. Each turn of the loop moves `at`
// forward by at least a chunk header, so it ends at a data chunk or at the input's end.
WavSound ParseWav(const ReadAt& read, std::uint64_t length) {
  std::array<std::uint8_t, kRiffHeaderSize> riff{};
  ReadWhole(read, 0, riff, "the RIFF header");
  if (!HasId(riff, riff_at::Id, "RIFF") || !HasId(riff, riff_at::Form, "WAVE")) {
    throw WavFormatError("not a RIFF/WAVE file");
  }
  std::optional<WavSound> sound;
  // Chunk bodies are padded to an even length. Positions are 64-bit, so no size wraps them.
  for (std::uint64_t at = kRiffHeaderSize;;) {
    std::array<std::uint8_t, kChunkHeaderSize> header{};
    // Once this passes, `body` is at most `length`, so the subtraction in the data chunk's message
    // below cannot go under zero.
    if (at + kChunkHeaderSize > length) {
      throw WavFormatError(sound ? "no data chunk" : "no fmt chunk");
    }
    ReadWhole(read, at, header, "a chunk header");
    const std::uint32_t size = GetLe32(header, chunk_at::Size);
    const std::uint64_t body = at + kChunkHeaderSize;
    if (HasId(header, chunk_at::Id, "fmt ")) {
      if (size < kPlainFmtSize) throw WavFormatError("the fmt chunk is too short");
      if (body + size > length) throw WavFormatError("the file ends inside the fmt chunk");
      std::array<std::uint8_t, kExtensibleFmtSize> fmt{};
      // A body may be 16, 18 or 40 bytes or longer. At most 40 are read, and ParseFmt gets only
      // those present, so that it can tell a short extensible body from a whole one.
      const std::size_t want = std::min<std::size_t>(size, fmt.size());
      ReadWhole(read, body, std::span(fmt).first(want), "the fmt chunk");
      // A further fmt chunk before the data replaces what an earlier one said.
      sound = ParseFmt(std::span<const std::uint8_t>(fmt).first(want));

    } else if (HasId(header, chunk_at::Id, "data")) {
      if (!sound) throw WavFormatError("the data chunk comes before the fmt chunk");
      if (body + size > length) {
        throw WavFormatError("the file ends inside the data chunk: it holds " +
                             std::to_string(length - body) + " of its " + std::to_string(size) +
                             " bytes");
      }
      // Keeps the cast of `body` to 32 bits below from losing bits, and lets Open seek to the
      // data.
      if (body >= platform::kSeekLimit) {
        throw WavFormatError("the data chunk starts at 2^31 or beyond");
      }
      // BlockAlign is not 0 here, as ParseFmt refuses zero channels and zero bits. An empty data
      // chunk passes and gives a DataSize of 0.
      if (size % sound->BlockAlign != 0) {
        throw WavFormatError("the data chunk does not hold whole frames");
      }
      sound->DataOffset = static_cast<std::uint32_t>(body);
      sound->DataSize = size;
      return *sound;
    }
    // An odd size is followed by one pad byte: a chunk at 36 with 5 bytes has its body at 44, and
    // the next chunk starts at 44 + 5 + 1 = 50.
    at = body + size + (size & 1u);
  }
}

WavReader WavReader::Open(const std::string& name) {
  WavReader reader;
  reader.file_ = platform::File::OpenForReading(name);
  const std::optional<std::uint64_t> length = platform::QueryFileSize(name);
  if (!length) throw platform::IoError::Refusal("its length cannot be queried");
  platform::File& file = reader.file_;
  const ReadAt read = [&file](std::uint64_t at, std::span<std::uint8_t> buffer) -> std::size_t {
    // A position the 32-bit seek cannot take counts as the input's end, so ReadWhole reports it as
    // a WavFormatError; the cast below would otherwise cut it to a wrong offset.
    if (at >= platform::kSeekLimit) return 0;
    file.Seek(static_cast<std::uint32_t>(at));
    return file.ReadUpTo(buffer);
  };
  reader.sound_ = ParseWav(read, *length);
  // ParseWav leaves the file just behind the last header it read; ReadData goes on from the
  // current position and never seeks.
  file.Seek(reader.sound_.DataOffset);
  reader.left_ = reader.sound_.DataSize;
  return reader;
}

// Bytes are counted, not frames: a buffer that is no multiple of BlockAlign can end in the middle
// of a frame.
std::size_t WavReader::ReadData(std::span<std::uint8_t> buffer) {
  const std::size_t want = std::min<std::size_t>(buffer.size(), left_);
  // An empty buffer also gives 0, so a caller that takes 0 for the end must pass room for at least
  // one byte.
  if (want == 0) return 0;
  const std::size_t got = file_.ReadUpTo(buffer.first(want));
  // The length was checked at Open: a shorter file now has changed under the reader.
  if (got < want) throw platform::IoError::Refusal("the file became shorter while it was read");
  // `got` is at most left_, so the cast loses nothing and left_ cannot wrap.
  left_ -= static_cast<std::uint32_t>(got);
  return got;
}

}  // namespace sb0::audio
