// Test files: whole-file reads and writes, a fresh temporary directory per test, WAV header
// fields for assertions, and the expected bytes of a WAV file built independently of the writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sb0::testing {

using Bytes = std::vector<std::uint8_t>;

// Bytes of a text, for comparing with file contents.
Bytes ToBytes(std::string_view text);

// The whole file; adds a test failure and gives nothing when it cannot be read.
Bytes ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes);
void WriteFileText(const std::string& path, std::string_view text);

bool PathExists(const std::string& path);
bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
void MakeDirectory(const std::string& path);

// The names in a directory, sorted, without "." and "..".
std::vector<std::string> ListDirectory(const std::string& path);
// Every path below a directory, relative to it and sorted; directories end in '/'.
std::vector<std::string> ListTree(const std::string& path);

// A fresh directory under the system's temporary directory, removed with everything in it when
// the object goes away.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  // The directory's absolute path, without a final separator.
  const std::string& Path() const noexcept { return path_; }
  // Path() + "/" + relative.
  std::string operator/(const std::string& relative) const;

 private:
  std::string path_;
};

// The fields of a 44-byte RIFF/WAVE header, read back from a file's first bytes.
struct WavFields {
  std::string Riff, Wave, Fmt, Data;  // the four tags
  std::uint32_t RiffSize = 0;
  std::uint32_t FmtSize = 0;
  std::uint16_t FormatTag = 0;
  std::uint16_t Channels = 0;
  std::uint32_t SampleRate = 0;
  std::uint32_t ByteRate = 0;
  std::uint16_t BlockAlign = 0;
  std::uint16_t BitsPerSample = 0;
  std::uint32_t DataSize = 0;
};

// Parses the first 44 bytes; adds a test failure when there are fewer.
WavFields ParseWavHeader(std::span<const std::uint8_t> file);

// What a WAV header holds, written out field by field.
struct WavHeaderValues {
  std::uint16_t Channels = 0;
  std::uint32_t SampleRate = 0;
  std::uint32_t ByteRate = 0;
  std::uint16_t BlockAlign = 0;
  std::uint16_t BitsPerSample = 0;
  std::uint32_t RiffSize = 0;
  std::uint32_t DataSize = 0;
};
Bytes WavHeaderBytes(const WavHeaderValues& values);

// A complete WAV file of plain formats (bits a multiple of 8, values within 16 bits): the header
// a finished file of that format and data holds, then the data.
Bytes ExpectedWav(int bitsPerSample, int channels, std::uint32_t sampleRate,
                  std::span<const std::uint8_t> data);

// The same header with other size fields, as a provisional header shows them.
Bytes ExpectedWavWithSizes(int bitsPerSample, int channels, std::uint32_t sampleRate,
                           std::span<const std::uint8_t> data, std::uint32_t riffSize,
                           std::uint32_t dataSize);

// Little-endian 16-bit samples as bytes.
Bytes SampleBytes(std::span<const std::int16_t> samples);

// A run of bytes that differ from their neighbours, so that misplaced or shifted data shows.
Bytes PatternBytes(std::size_t count, std::uint8_t seed);

}  // namespace sb0::testing
