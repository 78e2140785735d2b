// Test files.
#include "support/files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <system_error>

namespace sb0::testing {

namespace fs = std::filesystem;

// Does the file work for tests: reads and writes whole files, lists directories, keeps a temporary
// directory for an object's lifetime, and takes WAV headers apart or puts them together. Where a
// file helper checks for an error, it records a gtest failure and carries on, so a test may
// continue with an empty result. ExpectedWav goes through ExpectedWavWithSizes and WavHeaderBytes
// to the little-endian Append helpers, while ParseWavHeader goes the other way through Le16 and
// Le32.
Bytes ToBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

Bytes ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return {};
  }
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, std::span<const std::uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // An open that failed leaves the stream failed, and the write then does nothing, so this check
  // covers both.
  if (!out) ADD_FAILURE() << "cannot write " << path;
}

void WriteFileText(const std::string& path, std::string_view text) {
  WriteFileBytes(path, ToBytes(text));
}

bool PathExists(const std::string& path) {
  std::error_code ec;
  // The link itself is looked at, so a symbolic link whose target is missing still counts as
  // existing.
  return fs::exists(fs::symlink_status(path, ec));
}

bool IsDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

bool IsRegularFile(const std::string& path) {
  std::error_code ec;
  return fs::is_regular_file(path, ec);
}

void MakeDirectory(const std::string& path) {
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) ADD_FAILURE() << "cannot create " << path << ": " << ec.message();
}

std::vector<std::string> ListDirectory(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(path, ec))
    names.push_back(e.path().filename().string());
  if (ec) ADD_FAILURE() << "cannot list " << path << ": " << ec.message();
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> ListTree(const std::string& path) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::recursive_directory_iterator(path, ec)) {
    // generic_string: '/' between levels on Windows too.
    std::string name = fs::relative(e.path(), path).generic_string();
    if (e.is_directory()) name += '/';
    names.push_back(name);
  }
  if (ec) ADD_FAILURE() << "cannot list " << path << ": " << ec.message();
  std::sort(names.begin(), names.end());
  return names;
}

TempDir::TempDir() {
  static std::mt19937_64 random{std::random_device{}()};
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / ("sb0test-" + std::to_string(random()));
    std::error_code ec;
    // False when the name is already taken, even without an error, so an existing directory is not
    // adopted and another name is tried.
    if (fs::create_directory(candidate, ec)) {
      // The canonical form, so that paths built from it match what the tool sees.
      path_ = fs::canonical(candidate).string();
      return;
    }
  }
  ADD_FAILURE() << "cannot create a temporary directory under " << base;
}

TempDir::~TempDir() {
  // Empty when the constructor found no name that worked; nothing was made then.
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  fs::remove_all(path_, ec);
}

std::string TempDir::operator/(const std::string& relative) const { return path_ + "/" + relative; }

namespace {

// Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24 would not fit
// a signed int. The caller makes sure that at + 3 is inside the span.
std::uint32_t Le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}
std::uint16_t Le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
void Append32(Bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void Append16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
void AppendBytes(Bytes& b, std::span<const std::uint8_t> more) {
  // An offset rather than an iterator, because resize may move the storage; for the same reason
  // `more` must not view b.
  const std::size_t at = b.size();
  b.resize(at + more.size());
  std::copy(more.begin(), more.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
}
void AppendTag(Bytes& b, const char* tag) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(tag[i]));
}

}  // namespace

// Reads fixed offsets and walks no chunks: with another chunk between fmt and data, Data holds
// that chunk's tag. A short file gives the default fields.
WavFields ParseWavHeader(std::span<const std::uint8_t> file) {
  WavFields f;
  if (file.size() < 44) {
    ADD_FAILURE() << "a WAV file of " << file.size() << " bytes has no whole header";
    return f;
  }
  auto tag = [&](std::size_t at) { return std::string(file.begin() + at, file.begin() + at + 4); };
  f.Riff = tag(0);
  f.RiffSize = Le32(file, 4);
  f.Wave = tag(8);
  f.Fmt = tag(12);
  f.FmtSize = Le32(file, 16);
  f.FormatTag = Le16(file, 20);
  f.Channels = Le16(file, 22);
  f.SampleRate = Le32(file, 24);
  f.ByteRate = Le32(file, 28);
  f.BlockAlign = Le16(file, 32);
  f.BitsPerSample = Le16(file, 34);
  f.Data = tag(36);
  f.DataSize = Le32(file, 40);
  return f;
}

// The order of the appends sets the offsets; the fields add up to 44 bytes, matching
// ParseWavHeader.
Bytes WavHeaderBytes(const WavHeaderValues& v) {
  Bytes b;
  AppendTag(b, "RIFF");
  Append32(b, v.RiffSize);
  AppendTag(b, "WAVE");
  AppendTag(b, "fmt ");
  Append32(b, 16);
  Append16(b, 1);
  Append16(b, v.Channels);
  Append32(b, v.SampleRate);
  Append32(b, v.ByteRate);
  Append16(b, v.BlockAlign);
  Append16(b, v.BitsPerSample);
  AppendTag(b, "data");
  Append32(b, v.DataSize);
  return b;
}

Bytes ExpectedWavWithSizes(int bitsPerSample, int channels, std::uint32_t sampleRate,
                           std::span<const std::uint8_t> data, std::uint32_t riffSize,
                           std::uint32_t dataSize) {
  WavHeaderValues v;
  v.Channels = static_cast<std::uint16_t>(channels);
  v.SampleRate = sampleRate;
  // 16 bits in 2 channels give 16 / 8 * 2 = 4 bytes a frame, and at 22050 Hz a ByteRate of 88200.
  v.BlockAlign = static_cast<std::uint16_t>(bitsPerSample / 8 * channels);
  v.ByteRate = v.BlockAlign * sampleRate;
  v.BitsPerSample = static_cast<std::uint16_t>(bitsPerSample);
  v.RiffSize = riffSize;
  v.DataSize = dataSize;
  Bytes b = WavHeaderBytes(v);
  AppendBytes(b, data);
  return b;
}

Bytes ExpectedWav(int bitsPerSample, int channels, std::uint32_t sampleRate,
                  std::span<const std::uint8_t> data) {
  const auto n = static_cast<std::uint32_t>(data.size());
  // RiffSize leaves out the tag and the size field itself: 44 - 8 = 36 header bytes plus the data,
  // so 100 data bytes give 136.
  return ExpectedWavWithSizes(bitsPerSample, channels, sampleRate, data, 36 + n, n);
}

Bytes SampleBytes(std::span<const std::int16_t> samples) {
  Bytes b;
  for (const std::int16_t s : samples) Append16(b, static_cast<std::uint16_t>(s));
  return b;
}

Bytes PatternBytes(std::size_t count, std::uint8_t seed) {
  Bytes b(count);
  std::uint32_t x = 0x9E3779B9u ^ seed;
  for (auto& byte : b) {
    x = x * 1664525u + 1013904223u;
    // The top byte is taken because the low bits of such a generator, modulo 2^32, repeat after
    // short periods. The same seed gives the same run, and a shorter count gives its beginning.
    byte = static_cast<std::uint8_t>(x >> 24);
  }
  return b;
}

}  // namespace sb0::testing
