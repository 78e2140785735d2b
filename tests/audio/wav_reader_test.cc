// The WAV reader: the PCM and float files it takes, with their fields and data, and every header it
// refuses, from files laid out here byte by byte.
#include "audio/wav_reader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/files.h"
#include "fixtures/wav_files.h"

namespace sb0::audio {
namespace {

using testing::Bytes;

using testing::FmtBody;
using testing::PutChunk;
using testing::Riff;
using WavFmt = testing::WavFmt;

// The default fields describe 16-bit stereo PCM at 32000 Hz with 4-byte frames, so a case names
// only what it changes.
Bytes Wav(const WavFmt& f, const Bytes& data) { return testing::WavFile(f, data); }

Bytes ReadAll(WavReader& reader, std::size_t chunk) {
  Bytes out, buffer(chunk);
  // ReadData returns how many bytes it put in the buffer, and 0 ends the loop. A read may fill
  // only part of the buffer, so just the first `got` bytes are kept.
  while (const std::size_t got = reader.ReadData(buffer)) {
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }
  return out;
}

TEST(WavReaderTest, TakesPcmAndFloatFilesAndDeliversExactlyTheirData) {
  // 48 bytes make whole frames in each format below, whose frames run from 1 to 16 bytes.
  const Bytes data = testing::PatternBytes(48, 7);
  Bytes listThenData;  // an odd-sized chunk before fmt and one between fmt and data
  // With its 8-byte header and pad byte this chunk takes 14 bytes, and the three-byte fact chunk
  // takes 12. A reader that missed the pad would look for the next header one byte early.
  PutChunk(listThenData, "LIST", testing::PatternBytes(5, 1));
  PutChunk(listThenData, "fmt ", FmtBody({}));
  PutChunk(listThenData, "fact", testing::PatternBytes(3, 2));
  PutChunk(listThenData, "data", data);
  Bytes longFmt;  // a fmt chunk longer than 16 bytes with a plain tag
  Bytes longBody = FmtBody({});
  longBody.insert(longBody.end(), {0, 0, 9, 9});
  PutChunk(longFmt, "fmt ", longBody);
  PutChunk(longFmt, "data", data);
  WavFmt extensibleFloat = testing::FloatFmt(2, 48000, 32);
  extensibleFloat.Extensible = true;
  WavFmt extensiblePcm24 = testing::PcmFmt(2, 44100, 24);
  extensiblePcm24.Extensible = true;
  struct Case {
    const char* what;
    Bytes file;
    std::uint16_t tag, channels, bits;
    // The offset counts from the start of the file: 12 bytes of RIFF header, 8 + 16 of fmt chunk
    // and the 8-byte data header make 44. An extensible fmt body has 40 bytes, which makes 68.
    std::uint32_t rate, dataOffset;
    bool isFloat = false;
  };
  const Case cases[] = {
      {"plain 16-bit stereo", Wav({}, data), 1, 2, 16, 32000, 44},
      {"8-bit mono", Wav({.Channels = 1, .Rate = 11025, .BlockAlign = 1, .Bits = 8}, data), 1, 1, 8,
       11025, 44},
      {"24-bit, 2 channels", Wav({.BlockAlign = 6, .Bits = 24}, data), 1, 2, 24, 32000, 44},
      {"32-bit integer, 3 channels", Wav(testing::PcmFmt(3, 8000, 32), data), 1, 3, 32, 8000, 44},
      {"extensible PCM, 24 valid bits in 32",
       Wav({.BlockAlign = 8, .Bits = 32, .Extensible = true, .ValidBits = 24}, data), 0xFFFE, 2, 32,
       32000, 68},
      {"extensible PCM, 24 bits", Wav(extensiblePcm24, data), 0xFFFE, 2, 24, 44100, 68},
      {"float, 32 bits", Wav(testing::FloatFmt(1, 44100, 32), data), 3, 1, 32, 44100, 44, true},
      {"float, 64 bits", Wav(testing::FloatFmt(2, 22050, 64), data), 3, 2, 64, 22050, 44, true},
      {"extensible float", Wav(extensibleFloat, data), 0xFFFE, 2, 32, 48000, 68, true},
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
    // An extensible file is expected to keep its own tag, 0xFFFE, so it is Float that tells
    // integer from float samples there.
    EXPECT_EQ(s.FormatTag, c.tag);
    EXPECT_EQ(s.Float, c.isFloat);
    EXPECT_EQ(s.Channels, c.channels);
    EXPECT_EQ(s.BitsPerSample, c.bits);
    EXPECT_EQ(s.SampleRate, c.rate);
    EXPECT_EQ(s.DataOffset, c.dataOffset);
    EXPECT_EQ(s.DataSize, data.size());
    // Reads of 5 bytes split samples and frames, and the last one gets only 3 bytes.
    EXPECT_EQ(ReadAll(reader, 5), data);
  }
}

TEST(WavReaderTest, DataIsTheSameInAnyChunkSize) {
  // A 4096-byte read leaves 4 bytes for a second one, while the 100000-byte buffer has room for
  // the trailing bytes too and would show them if they were read.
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

TEST(WavReaderTest, RefusesWhatItCannotTakeAsPcmOrFloat) {
  const Bytes data = testing::PatternBytes(16, 9);
  const Bytes good = Wav({}, data);
  Bytes noWave = good;
  // Byte 8 is the first letter of WAVE, after the RIFF tag and the 32-bit size.
  noWave[8] = 'A';
  Bytes dataFirst;
  PutChunk(dataFirst, "data", data);
  PutChunk(dataFirst, "fmt ", FmtBody({}));
  Bytes shortFmt;
  PutChunk(shortFmt, "fmt ", Bytes(14, 0));
  PutChunk(shortFmt, "data", data);
  Bytes shortExtensible;
  Bytes ext = FmtBody({.Extensible = true});
  // 30 bytes pass the 16-byte minimum but fall short of the 40 of an extensible fmt, so the
  // refusal differs from the one for shortFmt.
  ext.resize(30);
  PutChunk(shortExtensible, "fmt ", ext);
  PutChunk(shortExtensible, "data", data);
  Bytes noData;
  PutChunk(noData, "fmt ", FmtBody({}));
  Bytes hugeChunk;  // a chunk whose size would wrap a 32-bit position
  PutChunk(hugeChunk, "fmt ", FmtBody({}));
  // The last argument is the declared size, set apart from the 4 real bytes. This chunk's header
  // starts at 12 + 24 = 36 and its body at 44; in 32 bits, 44 + 0xFFFFFFF8 wraps to 36, the same
  // header again, and the search would not end. Kept whole, the position lies past the end of the
  // file and the data chunk is not reached.
  PutChunk(hugeChunk, "junk", Bytes(4, 0), 0xFFFFFFF8u);
  PutChunk(hugeChunk, "data", data);
  struct Case {
    const char* what;
    Bytes file;
    std::string reason;  // a piece of the message
  };
  // The other fields stay consistent so that the named reason is the one met. The 24-bit float
  // case, for example, has 12 bytes of data, two whole 6-byte frames, where the usual 16 would not
  // divide.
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
      {"A-law", Wav({.Tag = 6, .BlockAlign = 2, .Bits = 8}, data), "format tag 0x0006"},
      {"extensible with a compressed subformat", Wav({.Extensible = true, .SubFormat = 2}, data),
       "neither PCM nor float"},
      {"float of 16 bits", Wav(testing::FloatFmt(2, 8000, 16), data), "float samples of 16 bits"},
      {"float of 24 bits", Wav(testing::FloatFmt(2, 8000, 24), Bytes(12, 0)),
       "float samples of 24 bits"},
      {"extensible float of 16 bits", Wav({.Extensible = true, .SubFormat = 3}, data),
       "float samples of 16 bits"},
      {"float, block align wrong", Wav({.Tag = 3, .BlockAlign = 4, .Bits = 32}, data),
       "block align 4"},
      {"float, part of a frame", Wav(testing::FloatFmt(1, 8000, 64), Bytes(12, 0)), "whole frames"},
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
    // Only WavFormatError is caught here; another exception leaves the test body, and GoogleTest
    // reports it as a failure.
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
