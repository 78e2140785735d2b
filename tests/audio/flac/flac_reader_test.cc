// The FLAC reader: files of every format, from the product's encoder and from libFLAC directly
// (bits that are no whole number of bytes, no frame count in the header), read back as the WAV
// data of their samples in any chunks; the files it refuses at Open, and a file that changes
// under it after Open.
#include "audio/flac/flac_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "fixtures/files.h"
#include "fixtures/wav_files.h"
#include "flac_test_support.h"
#include "platform/file.h"
#include "platform/io_error.h"

namespace sb0::audio {
namespace {

using testing::Bytes;
using testing::Layout;

Bytes ReadAll(FlacReader& reader, std::size_t chunk) {
  Bytes out, buffer(chunk);
  while (const std::size_t got = reader.ReadData(buffer)) {
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }
  return out;
}

FlacReader OpenBytes(const Bytes& file) {
  auto at = std::make_shared<std::size_t>(0);
  return FlacReader::Open(
      [&file, at](std::span<std::uint8_t> buffer) {
        const std::size_t n = std::min(buffer.size(), file.size() - *at);
        std::copy_n(file.begin() + static_cast<std::ptrdiff_t>(*at), n, buffer.begin());
        *at += n;
        return n;
      },
      [at] { *at = 0; });
}

Bytes Encoded(const PcmLayout& layout, const Bytes& pcm, bool rewritable = true,
              bool frameCount = true) {
  FlacSettings settings;
  if (frameCount) settings.Frames = pcm.size() / layout.BlockAlign;
  settings.HoldBytes = 0;
  return testing::Encode(layout, pcm, settings, rewritable).File;
}

// Samples of `bits` in [-2^(bits-1), 2^(bits-1)), extremes first.
std::vector<std::int32_t> Samples(unsigned bits, std::size_t count) {
  const std::int64_t top = std::int64_t{1} << (bits - 1);
  std::vector<std::int32_t> s;
  std::uint32_t noise = 12345;
  for (std::size_t i = 0; i < count; ++i) {
    noise = noise * 1664525u + 1013904223u;
    const std::int64_t v = i == 0 ? -top : i == 1 ? top - 1 : (noise % (2 * top)) - top;
    s.push_back(static_cast<std::int32_t>(v));
  }
  return s;
}

// The WAV data of samples of `bits` in whole bytes: the value in the container's top bits.
Bytes InContainer(const std::vector<std::int32_t>& samples, unsigned bits) {
  const unsigned container = (bits + 7) / 8 * 8;
  std::vector<std::int32_t> shifted;
  for (const std::int32_t v : samples) {
    shifted.push_back(
        static_cast<std::int32_t>(static_cast<std::int64_t>(v) << (container - bits)));
  }
  return testing::IntSampleBytes(shifted, static_cast<int>(container));
}

TEST(FlacReaderTest, ReadsEveryFormatAsTheWavDataOfItsSamples) {
  struct Case {
    const char* what;
    Bytes file;
    Bytes data;
    std::uint16_t channels, bits, flacBits;
    std::uint32_t rate;
  };
  std::vector<Case> cases;
  const auto ours = [&](const char* what, PcmLayout layout, std::size_t frames, bool rewritable,
                        bool frameCount) {
    const Bytes pcm = testing::TestPcm(layout, frames, 9);
    cases.push_back({what, Encoded(layout, pcm, rewritable, frameCount), pcm, layout.Channels,
                     layout.BitsPerSample, layout.BitsPerSample, layout.SampleRate});
  };
  ours("8-bit mono", Layout(11025, 1, 8), 5000, true, true);
  ours("16-bit stereo", Layout(44100, 2, 16), 9000, true, true);
  ours("24-bit, 6 channels", Layout(48000, 6, 24), 3000, true, true);
  ours("32-bit stereo", Layout(44100, 2, 32), 3000, true, true);
  ours("no frames", Layout(44100, 2, 16), 0, true, true);
  ours("a stream's file: no frame count, no MD5", Layout(22050, 2, 16), 9000, false, false);
  ours("a stream's file with its frame count", Layout(22050, 1, 16), 9000, false, true);
  const auto direct = [&](const char* what, unsigned channels, unsigned bits, unsigned rate,
                          std::size_t frames, bool totalInHeader) {
    const std::vector<std::int32_t> s = Samples(bits, frames * channels);
    cases.push_back({what, testing::LibFlacFile(channels, bits, rate, s, totalInHeader),
                     InContainer(s, bits), static_cast<std::uint16_t>(channels),
                     static_cast<std::uint16_t>((bits + 7) / 8 * 8),
                     static_cast<std::uint16_t>(bits), rate});
  };
  direct("12 bits in 16", 1, 12, 8000, 3000, true);
  direct("20 bits in 24, stereo", 2, 20, 96000, 3000, true);
  direct("4 bits in 8", 1, 4, 8000, 3000, true);
  direct("31 bits in 32", 2, 31, 8000, 3000, true);
  direct("12 bits, no frame count", 1, 12, 8000, 3000, false);

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FlacReader reader = OpenBytes(c.file);
    const WavSound& s = reader.Sound();
    EXPECT_EQ(s.FormatTag, kWaveFormatPcm);
    EXPECT_FALSE(s.Float);
    EXPECT_EQ(s.Channels, c.channels);
    EXPECT_EQ(s.BitsPerSample, c.bits);
    EXPECT_EQ(s.SampleRate, c.rate);
    EXPECT_EQ(s.BlockAlign, c.channels * c.bits / 8);
    EXPECT_EQ(s.DataSize, c.data.size());
    EXPECT_EQ(reader.FlacBits(), c.flacBits);
    EXPECT_TRUE(ReadAll(reader, 4096) == c.data);
    Bytes more(8);
    EXPECT_EQ(reader.ReadData(more), 0u);
  }

  // Chunks of any size hand out the same bytes.
  const Case& stereo = cases[1];
  for (const std::size_t chunk : {1, 2, 3, 4096, 100000}) {
    SCOPED_TRACE(chunk);
    FlacReader reader = OpenBytes(stereo.file);
    EXPECT_TRUE(ReadAll(reader, chunk) == stereo.data);
  }
}

// The 36-bit frame count and the MD5 signature of STREAMINFO, which starts after "fLaC" and the
// block's 4-byte header: the count in the low 36 bits of the 8 bytes at 18, big-endian.
Bytes WithFrameCount(Bytes file, std::uint64_t frames) {
  std::uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = v << 8 | file[18 + i];
  v = (v & ~((std::uint64_t{1} << 36) - 1)) | frames;
  for (int i = 7; i >= 0; --i, v >>= 8) file[18 + i] = static_cast<std::uint8_t>(v);
  return file;
}

// Where the body of the first metadata block of a type starts: the blocks follow "fLaC", each
// with a header of its last-block flag and type in a byte, then its length in 3, big-endian.
std::size_t BlockBody(const Bytes& file, int type) {
  for (std::size_t at = 4; at + 4 <= file.size();) {
    const std::size_t length = std::size_t{file[at + 1]} << 16 | file[at + 2] << 8 | file[at + 3];
    if ((file[at] & 0x7F) == type) return at + 4;
    if (file[at] & 0x80) break;
    at += 4 + length;
  }
  throw std::runtime_error("no such block");
}

TEST(FlacReaderTest, RefusesAFileWhoseSamplesCannotBeTakenWhole) {
  const PcmLayout stereo = Layout(44100, 2, 16);
  const Bytes good = Encoded(stereo, testing::TestPcm(stereo, 20000, 1));
  Bytes badMd5 = good;
  badMd5[30] ^= 0x01;
  Bytes flipped = good;
  flipped[good.size() / 2] ^= 0x10;
  // STREAMINFO's block header at 4 gives its length in its last 3 bytes: 34, made 94 here,
  // which libFLAC reports as a failed allocation. The padding made a second STREAMINFO, of
  // length 0, stops it without a report.
  Bytes longStreamInfo = good;
  longStreamInfo[7] = 94;
  Bytes secondStreamInfo = good;
  const std::size_t padding = BlockBody(good, 1) - 4;
  std::fill_n(secondStreamInfo.begin() + static_cast<std::ptrdiff_t>(padding), 4, 0);
  struct Case {
    const char* what;
    Bytes file;
    const char* says;
  };
  const Case cases[] = {
      {"an empty file", {}, "not a FLAC file"},
      {"a WAV file", testing::WavFile(testing::PcmFmt(2, 44100, 16), testing::PatternBytes(400, 1)),
       "not a FLAC file"},
      {"the marker alone", testing::ToBytes("fLaC"), "not a FLAC file"},
      {"cut in the middle",
       Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(good.size() / 2)),
       "it ends inside a frame"},
      {"a byte changed in a frame", flipped, "damaged"},
      {"another MD5 signature", badMd5, "MD5"},
      {"a frame count larger than the frames", WithFrameCount(good, 30000), "it ends after"},
      {"a frame count smaller than the frames", WithFrameCount(good, 10000), "more samples than"},
      {"a frame count beyond 4 GiB of WAV data", WithFrameCount(good, 0x40000000), "4 GiB"},
      {"a STREAMINFO longer than its fields", longStreamInfo, "a damaged metadata block"},
      {"a second, empty STREAMINFO", secondStreamInfo, "a damaged metadata block"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      OpenBytes(c.file);
      ADD_FAILURE() << "taken";
    } catch (const FlacFormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.says), std::string::npos) << e.what();
    }
  }
  // What the input throws passes through.
  struct Refused : std::runtime_error {
    using std::runtime_error::runtime_error;
  };
  EXPECT_THROW(FlacReader::Open([](auto) -> std::size_t { throw Refused("no"); }, [] {}), Refused);
}

TEST(FlacReaderTest, AFileReadFromDiskHasItsIdentityAndFailsWhenItChangesAfterOpen) {
  const PcmLayout stereo = Layout(44100, 2, 16), mono = Layout(44100, 1, 16);
  const Bytes pcm = testing::TestPcm(stereo, 20000, 1);
  const Bytes file = Encoded(stereo, pcm);
  testing::TempDir dir;
  const std::string path = dir / "in.flac";
  testing::WriteFileBytes(path, file);
  {
    FlacReader reader = FlacReader::Open(path);
    EXPECT_EQ(reader.Identity(), platform::File::OpenForReading(path).Identity());
    EXPECT_TRUE(ReadAll(reader, 1000) == pcm);
  }
  EXPECT_THROW(OpenBytes(file).Identity(), std::logic_error);
  EXPECT_THROW(FlacReader::Open(dir / "missing.flac"), platform::IoError);

  struct Case {
    const char* what;
    Bytes replacement;
  };
  const Case cases[] = {
      {"another format", Encoded(mono, testing::TestPcm(mono, 20000, 1))},
      {"other samples of the same format", Encoded(stereo, testing::TestPcm(stereo, 20000, 2))},
      {"cut short",
       Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(file.size() / 2))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::WriteFileBytes(path, file);
    FlacReader reader = FlacReader::Open(path);
    testing::WriteFileBytes(path, c.replacement);
    EXPECT_THROW(ReadAll(reader, 1000), platform::IoError);
  }
}

}  // namespace
}  // namespace sb0::audio
