// The WAV writer: header fields from a sound's format, the one shared header of a run, and the
// files it leaves.
#include "audio/wav_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#ifndef _WIN32
#include <sys/mman.h>
#include <sys/resource.h>

#include <cerrno>
#include <csignal>

#include "fixtures/small_fs.h"
#endif

#include "fixtures/files.h"
#include "platform/io_error.h"

namespace sb0::audio {
namespace {

using testing::Bytes;

TEST(WaveFormatTest, FieldsFromTheEntrysWholeValues) {
  struct Case {
    const char* what;
    std::int32_t bits, channels, rate;
    std::uint16_t wantChannels, wantBlockAlign, wantBits;
    std::uint32_t wantRate, wantByteRate;
  };
  const Case cases[] = {
      {.what = "16 bits, 2 channels, 22050",
       .bits = 16,
       .channels = 2,
       .rate = 22050,
       .wantChannels = 2,
       .wantBlockAlign = 4,
       .wantBits = 16,
       .wantRate = 22050,
       .wantByteRate = 88200},
      {.what = "8 bits, 1 channel, 11025",
       .bits = 8,
       .channels = 1,
       .rate = 11025,
       .wantChannels = 1,
       .wantBlockAlign = 1,
       .wantBits = 8,
       .wantRate = 11025,
       .wantByteRate = 11025},
      {.what = "4 bits: block align and byte rate 0",
       .bits = 4,
       .channels = 2,
       .rate = 22050,
       .wantChannels = 2,
       .wantBlockAlign = 0,
       .wantBits = 4,
       .wantRate = 22050,
       .wantByteRate = 0},
      {.what = "12 bits: block align equals channels",
       .bits = 12,
       .channels = 3,
       .rate = 8000,
       .wantChannels = 3,
       .wantBlockAlign = 3,
       .wantBits = 12,
       .wantRate = 8000,
       .wantByteRate = 24000},
      {.what = "channels 65536: field 0, block align from the whole value",
       .bits = 16,
       .channels = 65536,
       .rate = 22050,
       .wantChannels = 0,
       .wantBlockAlign = 0,
       .wantBits = 16,
       .wantRate = 22050,
       .wantByteRate = 0},
      {.what = "channels 65537",
       .bits = 8,
       .channels = 65537,
       .rate = 100,
       .wantChannels = 1,
       .wantBlockAlign = 1,
       .wantBits = 8,
       .wantRate = 100,
       .wantByteRate = 100},
      {.what = "bits above 16 bits: the division sees the whole value",
       .bits = 0x10008,
       .channels = 1,
       .rate = 1000,
       .wantChannels = 1,
       .wantBlockAlign = 8193,
       .wantBits = 8,
       .wantRate = 1000,
       .wantByteRate = 8193000},
      {.what = "negative bits truncate toward zero",
       .bits = -12,
       .channels = 1,
       .rate = 10,
       .wantChannels = 1,
       .wantBlockAlign = 0xFFFF,
       .wantBits = 0xFFF4,
       .wantRate = 10,
       .wantByteRate = 655350},
      {.what = "byte rate wraps modulo 2^32",
       .bits = 16,
       .channels = 2,
       .rate = 0x7FFFFFFF,
       .wantChannels = 2,
       .wantBlockAlign = 4,
       .wantBits = 16,
       .wantRate = 0x7FFFFFFF,
       .wantByteRate = 0xFFFFFFFCu},
      {.what = "negative rate kept as its 32 bits",
       .bits = 16,
       .channels = 1,
       .rate = -1,
       .wantChannels = 1,
       .wantBlockAlign = 2,
       .wantBits = 16,
       .wantRate = 0xFFFFFFFFu,
       .wantByteRate = 0xFFFFFFFEu},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WaveHeader h;
    h.RiffSize = 123;
    h.DataSize = 87;
    SetWaveFormat(h, c.bits, c.channels, c.rate);
    EXPECT_EQ(h.Channels, c.wantChannels);
    EXPECT_EQ(h.BlockAlign, c.wantBlockAlign);
    EXPECT_EQ(h.BitsPerSample, c.wantBits);
    EXPECT_EQ(h.SampleRate, c.wantRate);
    EXPECT_EQ(h.ByteRate, c.wantByteRate);
    EXPECT_EQ(h.RiffSize, 123u) << "sizes are left alone";
    EXPECT_EQ(h.DataSize, 87u);
  }
}

TEST(WaveFormatTest, HeaderBytes) {
  WaveHeader h;
  h.RiffSize = 0x01020304u;
  h.Channels = 0x0506;
  h.SampleRate = 0x0708090Au;
  h.ByteRate = 0x0B0C0D0Eu;
  h.BlockAlign = 0x0F10;
  h.BitsPerSample = 0x1112;
  h.DataSize = 0x13141516u;
  const auto got = SerializeWaveHeader(h);
  const Bytes want = testing::WavHeaderBytes(
      {0x0506, 0x0708090Au, 0x0B0C0D0Eu, 0x0F10, 0x1112, 0x01020304u, 0x13141516u});
  EXPECT_EQ(Bytes(got.begin(), got.end()), want);
  const Bytes initial = testing::WavHeaderBytes({});
  const auto fresh = SerializeWaveHeader(WaveHeader{});
  EXPECT_EQ(Bytes(fresh.begin(), fresh.end()), initial) << "sizes and format start at 0";
}

class WaveWriterTest : public ::testing::Test {
 protected:
  std::string At(const std::string& name) const { return dir_ / name; }
  testing::TempDir dir_;
  WaveWriter writer_;
};

TEST_F(WaveWriterTest, FinishedFilesHoldTheirOwnSizes) {
  struct Case {
    const char* what;
    std::size_t dataBytes;
  };
  for (const Case& c : {Case{"no data", 0}, Case{"1000 bytes", 1000}, Case{"odd", 7}}) {
    SCOPED_TRACE(c.what);
    const Bytes data = testing::PatternBytes(c.dataBytes, 1);
    WaveFile file = writer_.OpenWave(At("a.wav"), 16, 2, 22050);
    EXPECT_TRUE(file.IsOpen());
    file.AppendStrict(data);
    writer_.CloseWave(file);
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(testing::ReadFileBytes(At("a.wav")), testing::ExpectedWav(16, 2, 22050, data));
  }
}

// The run's one header: a file's provisional header holds the previous file's sizes until its own
// CloseWave; the format fields are always its own.
TEST_F(WaveWriterTest, ProvisionalHeaderHoldsThePreviousFilesSizes) {
  const Bytes first = testing::PatternBytes(1000, 2), second = testing::PatternBytes(5, 3);
  WaveFile a = writer_.OpenWave(At("a.wav"), 16, 2, 22050);
  EXPECT_EQ(testing::ReadFileBytes(At("a.wav")),
            testing::ExpectedWavWithSizes(16, 2, 22050, {}, 0, 0));
  a.AppendStrict(first);
  writer_.CloseWave(a);

  WaveFile b = writer_.OpenWave(At("b.wav"), 8, 1, 11025);
  b.AppendStrict(second);
  EXPECT_EQ(testing::ReadFileBytes(At("b.wav")),
            testing::ExpectedWavWithSizes(8, 1, 11025, second, 1036, 1000));
  writer_.CloseWave(b);
  EXPECT_EQ(testing::ReadFileBytes(At("b.wav")), testing::ExpectedWav(8, 1, 11025, second));
  EXPECT_EQ(testing::ReadFileBytes(At("a.wav")), testing::ExpectedWav(16, 2, 22050, first));
}

TEST_F(WaveWriterTest, AnExistingFileIsReplaced) {
  testing::WriteFileBytes(At("a.wav"), testing::PatternBytes(5000, 4));
  const Bytes data = testing::PatternBytes(10, 5);
  WaveFile file = writer_.OpenWave(At("a.wav"), 16, 1, 8000);
  file.AppendCounting(data);
  writer_.CloseWave(file);
  EXPECT_EQ(testing::ReadFileBytes(At("a.wav")), testing::ExpectedWav(16, 1, 8000, data));
}

// Appends in pieces of any size give what one append gives; counting appends report their count.
TEST_F(WaveWriterTest, AppendsInPieces) {
  const Bytes data = testing::PatternBytes(10000, 6);
  for (const std::size_t piece : {1, 2, 3, 4096}) {
    SCOPED_TRACE(piece);
    WaveFile file = writer_.OpenWave(At("p.wav"), 16, 2, 44100);
    for (std::size_t at = 0; at < data.size(); at += piece) {
      const std::span<const std::uint8_t> part =
          std::span(data).subspan(at, std::min(piece, data.size() - at));
      if (at / piece % 2 == 0) {
        EXPECT_EQ(file.AppendCounting(part), part.size());
      } else {
        file.AppendStrict(part);
      }
    }
    EXPECT_EQ(file.AppendCounting({}), 0u);
    writer_.CloseWave(file);
    EXPECT_EQ(testing::ReadFileBytes(At("p.wav")), testing::ExpectedWav(16, 2, 44100, data));
  }
}

// Samples decoded into the writer's place go out as 16-bit little-endian data, and the place's
// address agrees with the file's end modulo a page (one byte short at an odd end), whatever the
// lead-in before them and however many chunks follow.
TEST_F(WaveWriterTest, SamplesGoOutLittleEndianFromAPlacedSpan) {
  const std::vector<std::int16_t> samples{0, 1, -1, 0x1234, -0x1234, 32767, -32768, 0x00FF};
  Bytes sampleBytes;
  for (const std::int16_t v : samples) {
    const auto u = static_cast<std::uint16_t>(v);
    sampleBytes.push_back(static_cast<std::uint8_t>(u & 0xFF));
    sampleBytes.push_back(static_cast<std::uint8_t>(u >> 8));
  }
  for (const std::size_t leadIn : {0, 1, 4, 7, 4052, 4053, 5000}) {
    SCOPED_TRACE("lead-in " + std::to_string(leadIn));
    const Bytes head = testing::PatternBytes(leadIn, 9);
    WaveFile file = writer_.OpenWave(At("s.wav"), 16, 2, 22050);
    file.AppendCounting(head);
    Bytes want = head;
    for (const std::size_t count : {std::size_t{3}, std::size_t{8}, std::size_t{70000}}) {
      const std::span<std::int16_t> place = writer_.SampleSpace(file, count);
      ASSERT_EQ(place.size(), count);
      const auto address = reinterpret_cast<std::uintptr_t>(place.data());
      const std::uint64_t end = file.Length();
      EXPECT_EQ((address - end) % platform::kPageSize, end % 2);
      for (std::size_t i = 0; i < count; ++i) place[i] = samples[i % samples.size()];
      file.AppendSamples(place);
      for (std::size_t i = 0; i < count; ++i) {
        want.push_back(sampleBytes[i % samples.size() * 2]);
        want.push_back(sampleBytes[i % samples.size() * 2 + 1]);
      }
    }
    writer_.CloseWave(file);
    EXPECT_EQ(testing::ReadFileBytes(At("s.wav")), testing::ExpectedWav(16, 2, 22050, want));
  }
}

// A name that cannot be created fails before anything changes: no file, the header as it was.
TEST_F(WaveWriterTest, FailedCreationLeavesTheHeaderAsItWas) {
  WaveFile done = writer_.OpenWave(At("done.wav"), 16, 2, 22050);
  done.AppendStrict(testing::PatternBytes(3, 7));
  writer_.CloseWave(done);
  const Bytes before = [&] {
    const auto b = SerializeWaveHeader(writer_.Header());
    return Bytes(b.begin(), b.end());
  }();
  testing::MakeDirectory(At("dir"));
  for (const std::string& name : {std::string(), At("missing/x.wav"), At("dir"), At(".")}) {
    SCOPED_TRACE("'" + name + "'");
    EXPECT_THROW(writer_.OpenWave(name, 8, 1, 8000), platform::IoError);
    const auto after = SerializeWaveHeader(writer_.Header());
    EXPECT_EQ(Bytes(after.begin(), after.end()), before);
  }
  EXPECT_EQ(testing::ListDirectory(dir_.Path()), (std::vector<std::string>{"dir", "done.wav"}));
}

#ifndef _WIN32
// 4 GiB of read-only zero pages that are never touched while nothing reads them: bytes to offer
// an append that must refuse them before a write.
class ZeroPages {
 public:
  static constexpr std::size_t kSize = std::size_t{1} << 32;
  ZeroPages()
      : region_(::mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1,
                       0)) {}
  ~ZeroPages() {
    if (Mapped()) ::munmap(region_, kSize);
  }
  ZeroPages(const ZeroPages&) = delete;
  ZeroPages& operator=(const ZeroPages&) = delete;
  bool Mapped() const noexcept { return region_ != MAP_FAILED; }
  std::span<const std::uint8_t> Bytes() const noexcept {
    return {static_cast<const std::uint8_t*>(region_), kSize};
  }

 private:
  void* region_;
};
#endif

// No file may grow past 0xFFFFFFFF bytes, since its size fields could not describe it: an append
// that would take it there fails whole, in both forms, and writes nothing. The bytes offered come
// from a read-only mapping of zero pages, never touched when the check holds.
TEST_F(WaveWriterTest, AppendPastFourGibibytesFailsAndWritesNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "offers more than 4 GiB from a POSIX read-only mapping (mmap)";
#else
  const ZeroPages pages;
  ASSERT_TRUE(pages.Mapped()) << "no address space for a 4 GiB mapping";
  const std::span<const std::uint8_t> zeros = pages.Bytes();
  const Bytes head = testing::PatternBytes(3, 8);
  WaveFile file = writer_.OpenWave(At("big.wav"), 16, 1, 8000);
  file.AppendStrict(head);
  // 44 + 3 bytes are in the file; one byte more than the room left is refused.
  const std::size_t tooMany = static_cast<std::size_t>(kMaxWaveFileLength - 47 + 1);
  for (const bool strict : {true, false}) {
    SCOPED_TRACE(strict ? "strict" : "counting");
    try {
      if (strict) {
        file.AppendStrict(zeros.first(tooMany));
      } else {
        file.AppendCounting(zeros.first(tooMany));
      }
      ADD_FAILURE() << "the append was not refused";
    } catch (const platform::IoError& e) {
      EXPECT_TRUE(e.IsRefusal());
      EXPECT_STREQ(e.what(), "a WAV file cannot grow past 4 GiB");
    }
    EXPECT_EQ(file.Length(), 47u);
  }
  EXPECT_THROW(file.AppendCounting(zeros), platform::IoError) << "the whole mapping";
  writer_.CloseWave(file);
  EXPECT_EQ(testing::ReadFileBytes(At("big.wav")), testing::ExpectedWav(16, 1, 8000, head));
#endif
}

// The limit is inclusive: an append that takes the file to exactly 0xFFFFFFFF bytes passes the
// writer's check, one byte more does not. So that the allowed append does not write 4 GiB, a
// file-size limit of 1 MiB makes the system refuse it after the first megabyte (EFBIG): the
// system's refusal shows that the writer let the append through.
TEST_F(WaveWriterTest, AFileOfExactlyFourGibibytesLessOneIsAllowed) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX file-size limit and read-only mapping";
#else
  const ZeroPages pages;
  ASSERT_TRUE(pages.Mapped()) << "no address space for a 4 GiB mapping";
  const std::span<const std::uint8_t> zeros = pages.Bytes();
  struct Case {
    const char* what;
    std::size_t extra;  // bytes beyond the room left
    bool allowed;
  };
  for (const Case& c :
       {Case{"to exactly 0xFFFFFFFF bytes", 0, true}, Case{"one byte past it", 1, false}}) {
    for (const bool strict : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (strict ? ", strict" : ", counting"));
      WaveFile file = writer_.OpenWave(At("big.wav"), 8, 1, 8000);
      const std::size_t count = static_cast<std::size_t>(kMaxWaveFileLength - 44) + c.extra;
      rlimit before{};
      ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
      rlimit small = before;
      small.rlim_cur = 1 << 20;
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
      const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
      int code = -1;
      std::string message;
      try {
        if (strict) {
          file.AppendStrict(zeros.first(count));
        } else {
          file.AppendCounting(zeros.first(count));
        }
      } catch (const platform::IoError& e) {
        code = e.Code();
        message = e.what();
      }
      std::signal(SIGXFSZ, oldHandler);
      ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
      if (c.allowed) {
        EXPECT_EQ(code, EFBIG) << message;
      } else {
        EXPECT_EQ(code, 0) << message;  // the writer's own refusal
        EXPECT_EQ(message, "a WAV file cannot grow past 4 GiB");
        EXPECT_EQ(file.Length(), 44u);
      }
    }
  }
#endif
}

// A full file system refuses the header write: a failure, never a short count. A device is no
// output file at all.
TEST_F(WaveWriterTest, RefusedWritesFail) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX device and a tmpfs";
#else
  if (testing::PathExists("/dev/full")) {
    EXPECT_THROW(writer_.OpenWave("/dev/full", 16, 1, 8000), platform::IoError);
  }
  testing::MakeDirectory(At("full"));
  const testing::SmallFileSystem full(At("full"), testing::PageBytes());
  if (!full.Mounted()) GTEST_SKIP() << full.Why();
  testing::WriteFileText(At("full/filler"), "x");  // takes the one page
  EXPECT_THROW(writer_.OpenWave(At("full/a.wav"), 16, 1, 8000), platform::IoError);
  EXPECT_TRUE(testing::ReadFileBytes(At("full/a.wav")).empty());
#endif
}

}  // namespace
}  // namespace sb0::audio
