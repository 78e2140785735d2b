// The WAV reader: the PCM files it takes, with their fields and data, and every header it
// refuses, from files laid out here byte by byte.
#include "audio/wav_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/files.h"

namespace sb0::audio {
namespace {

using testing::Bytes;

void Put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void Put32(Bytes& b, std::uint32_t v) {
  Put16(b, static_cast<std::uint16_t>(v));
  Put16(b, static_cast<std::uint16_t>(v >> 16));
}
void PutId(Bytes& b, const char* id) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(id[i]));
}

// A chunk: its id, its size as given (the body's length unless set), the body and a pad byte
// after an odd body.
void PutChunk(Bytes& b, const char* id, const Bytes& body, std::optional<std::uint32_t> size = {}) {
  PutId(b, id);
  Put32(b, size.value_or(static_cast<std::uint32_t>(body.size())));
  b.insert(b.end(), body.begin(), body.end());
  if (body.size() % 2 != 0) b.push_back(0xEE);
}

struct Fmt {
  std::uint16_t Tag = 1, Channels = 2;
  std::uint32_t Rate = 32000;
  std::uint16_t BlockAlign = 4, Bits = 16;
  bool Extensible = false;
  std::uint16_t ValidBits = 16;
  std::uint16_t SubFormat = 1;  // the first two bytes of the subformat GUID
};

Bytes FmtBody(const Fmt& f) {
  Bytes b;
  Put16(b, f.Extensible ? 0xFFFE : f.Tag);
  Put16(b, f.Channels);
  Put32(b, f.Rate);
  Put32(b, f.Rate * f.BlockAlign);
  Put16(b, f.BlockAlign);
  Put16(b, f.Bits);
  if (f.Extensible) {
    Put16(b, 22);
    Put16(b, f.ValidBits);
    Put32(b, 3);  // channel mask
    Put16(b, f.SubFormat);
    const std::uint8_t rest[] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    b.insert(b.end(), std::begin(rest), std::end(rest));
  }
  return b;
}

// RIFF/WAVE around the chunks; the RIFF size is left 0, as stream writers leave it.
Bytes Riff(const Bytes& chunks) {
  Bytes b;
  PutId(b, "RIFF");
  Put32(b, 0);
  PutId(b, "WAVE");
  b.insert(b.end(), chunks.begin(), chunks.end());
  return b;
}

Bytes Wav(const Fmt& f, const Bytes& data) {
  Bytes chunks;
  PutChunk(chunks, "fmt ", FmtBody(f));
  PutChunk(chunks, "data", data);
  return Riff(chunks);
}

Bytes ReadAll(WavReader& reader, std::size_t chunk) {
  Bytes out, buffer(chunk);
  while (const std::size_t got = reader.ReadData(buffer)) {
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }
  return out;
}

TEST(WavReaderTest, TakesPcmFilesAndDeliversExactlyTheirData) {
  const Bytes data = testing::PatternBytes(48, 7);
  Bytes listThenData;  // an odd-sized chunk before fmt and one between fmt and data
  PutChunk(listThenData, "LIST", testing::PatternBytes(5, 1));
  PutChunk(listThenData, "fmt ", FmtBody({}));
  PutChunk(listThenData, "fact", testing::PatternBytes(3, 2));
  PutChunk(listThenData, "data", data);
  Bytes longFmt;  // a fmt chunk longer than 16 bytes with a plain tag
  Bytes longBody = FmtBody({});
  longBody.insert(longBody.end(), {0, 0, 9, 9});
  PutChunk(longFmt, "fmt ", longBody);
  PutChunk(longFmt, "data", data);
  struct Case {
    const char* what;
    Bytes file;
    std::uint16_t tag, channels, bits;
    std::uint32_t rate, dataOffset;
  };
  const Case cases[] = {
      {"plain 16-bit stereo", Wav({}, data), 1, 2, 16, 32000, 44},
      {"8-bit mono", Wav({.Channels = 1, .Rate = 11025, .BlockAlign = 1, .Bits = 8}, data), 1, 1, 8,
       11025, 44},
      {"24-bit, 2 channels", Wav({.BlockAlign = 6, .Bits = 24}, data), 1, 2, 24, 32000, 44},
      {"extensible PCM, 24 valid bits in 32",
       Wav({.BlockAlign = 8, .Bits = 32, .Extensible = true, .ValidBits = 24}, data), 0xFFFE, 2, 32,
       32000, 68},
      {"chunks skipped, odd ones with their pad byte", Riff(listThenData), 1, 2, 16, 32000,
       12 + 14 + 24 + 12 + 8},
      {"fmt longer than 16", Riff(longFmt), 1, 2, 16, 32000, 12 + 28 + 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    testing::WriteFileBytes(dir / "in.wav", c.file);
    WavReader reader = WavReader::Open(dir / "in.wav");
    const WavSound& s = reader.Sound();
    EXPECT_EQ(s.FormatTag, c.tag);
    EXPECT_EQ(s.Channels, c.channels);
    EXPECT_EQ(s.BitsPerSample, c.bits);
    EXPECT_EQ(s.SampleRate, c.rate);
    EXPECT_EQ(s.DataOffset, c.dataOffset);
    EXPECT_EQ(s.DataSize, data.size());
    EXPECT_EQ(ReadAll(reader, 5), data);
  }
}

TEST(WavReaderTest, DataIsTheSameInAnyChunkSize) {
  const Bytes data = testing::PatternBytes(4096 + 4, 3);
  testing::TempDir dir;
  Bytes file = Wav({}, data);
  file.insert(file.end(), {1, 2, 3, 4});  // bytes after the data chunk are not data
  testing::WriteFileBytes(dir / "in.wav", file);
  for (const std::size_t chunk : {1u, 2u, 3u, 4096u, 100000u}) {
    SCOPED_TRACE(chunk);
    WavReader reader = WavReader::Open(dir / "in.wav");
    EXPECT_EQ(ReadAll(reader, chunk), data);
  }
}

TEST(WavReaderTest, RefusesWhatItCannotTakeAsPcm) {
  const Bytes data = testing::PatternBytes(16, 9);
  const Bytes good = Wav({}, data);
  Bytes noWave = good;
  noWave[8] = 'A';
  Bytes dataFirst;
  PutChunk(dataFirst, "data", data);
  PutChunk(dataFirst, "fmt ", FmtBody({}));
  Bytes shortFmt;
  PutChunk(shortFmt, "fmt ", Bytes(14, 0));
  PutChunk(shortFmt, "data", data);
  Bytes shortExtensible;
  Bytes ext = FmtBody({.Extensible = true});
  ext.resize(30);
  PutChunk(shortExtensible, "fmt ", ext);
  PutChunk(shortExtensible, "data", data);
  Bytes noData;
  PutChunk(noData, "fmt ", FmtBody({}));
  Bytes hugeChunk;  // a chunk whose size would wrap a 32-bit position
  PutChunk(hugeChunk, "fmt ", FmtBody({}));
  PutChunk(hugeChunk, "junk", Bytes(4, 0), 0xFFFFFFF8u);
  PutChunk(hugeChunk, "data", data);
  struct Case {
    const char* what;
    Bytes file;
    std::string reason;  // a piece of the message
  };
  const Case cases[] = {
      {"empty file", {}, "the file ends inside the RIFF header"},
      {"not RIFF", Bytes(64, 'x'), "not a RIFF/WAVE file"},
      {"RIFF but not WAVE", noWave, "not a RIFF/WAVE file"},
      {"cut inside the fmt chunk", Bytes(good.begin(), good.begin() + 30), "inside the fmt chunk"},
      {"cut inside the data chunk", Bytes(good.begin(), good.end() - 1),
       "inside the data chunk: it holds 15 of its 16 bytes"},
      {"no data chunk", Riff(noData), "no data chunk"},
      {"no fmt chunk", Riff({}), "no fmt chunk"},
      {"data before fmt", Riff(dataFirst), "data chunk comes before the fmt chunk"},
      {"fmt of 14 bytes", Riff(shortFmt), "fmt chunk is too short"},
      {"extensible fmt cut short", Riff(shortExtensible), "EXTENSIBLE is too short"},
      {"IMA ADPCM", Wav({.Tag = 0x11}, data), "format tag 0x0011"},
      {"float", Wav({.Tag = 3, .BlockAlign = 8, .Bits = 32}, data), "format tag 0x0003"},
      {"extensible float", Wav({.Extensible = true, .SubFormat = 3}, data), "float subformat"},
      {"0 channels", Wav({.Channels = 0, .BlockAlign = 0}, data), "0 channels"},
      {"rate 0", Wav({.Rate = 0}, data), "sample rate of 0"},
      {"12 bits", Wav({.BlockAlign = 4, .Bits = 12}, data), "12 bits per sample"},
      {"block align wrong", Wav({.BlockAlign = 2}, data), "block align 2"},
      {"part of a frame", Wav({}, Bytes(6, 0)), "whole frames"},
      {"a chunk size past the end", Riff(hugeChunk), "no data chunk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    testing::WriteFileBytes(dir / "in.wav", c.file);
    try {
      WavReader::Open(dir / "in.wav");
      ADD_FAILURE() << "taken";
    } catch (const WavFormatError& e) {
      EXPECT_NE(std::string(e.what()).find(c.reason), std::string::npos) << e.what();
    }
  }
}

}  // namespace
}  // namespace sb0::audio
