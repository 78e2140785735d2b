// The writer thread of the streamed path: chunks reach the file in the order handed over, each
// decoded where its address agrees with the file's end to come, and the chunks handed over
// before the appender goes are still written.
#include "audio/sample_appender.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>

#include "fixtures/files.h"

namespace sb0::audio {
namespace {

using testing::Bytes;

class SampleAppenderTest : public ::testing::Test {
 protected:
  std::string At(const std::string& name) const { return dir_ / name; }
  testing::TempDir dir_;
  WaveWriter writer_;
};

// Lead-ins and sample chunks interleaved as a group of parts hands them over, more of them than
// there are buffers; every sample span is placed for the end the file will have.
TEST_F(SampleAppenderTest, ChunksGoOutInOrderFromPlacedSpans) {
  constexpr std::size_t kChunk = 5000;
  WaveFile file = writer_.OpenWave(At("g.wav"), 16, 1, 22050);
  Bytes want;
  {
    SampleAppender appender(kChunk);
    appender.Begin(file);
    std::uint64_t end = kWaveHeaderSize;
    std::uint8_t seed = 1;
    for (const std::size_t leadIn : {std::size_t{3}, std::size_t{0}, std::size_t{4096}}) {
      if (leadIn > 0) {
        const Bytes bytes = testing::PatternBytes(leadIn, seed++);
        const std::span<std::uint8_t> room = appender.NextLeadIn();
        ASSERT_GE(room.size(), leadIn);
        std::copy(bytes.begin(), bytes.end(), room.begin());
        appender.HandOverLeadIn(leadIn, true);
        want.insert(want.end(), bytes.begin(), bytes.end());
        end += leadIn;
      }
      for (const std::size_t count : {kChunk, kChunk, std::size_t{7}, kChunk, std::size_t{1}}) {
        const std::span<std::int16_t> place = appender.NextSpace();
        ASSERT_EQ(place.size(), kChunk);
        const auto address = reinterpret_cast<std::uintptr_t>(place.data());
        EXPECT_EQ((address - end) % platform::kPageSize, end % 2);
        const Bytes bytes = testing::PatternBytes(count * 2, seed++);
        std::memcpy(place.data(), bytes.data(), bytes.size());
        appender.HandOver(count);
        want.insert(want.end(), bytes.begin(), bytes.end());
        end += bytes.size();
      }
    }
    // No Drain: the appender's end still writes what it was handed.
  }
  writer_.CloseWave(file);
  EXPECT_EQ(testing::ReadFileBytes(At("g.wav")), testing::ExpectedWav(16, 1, 22050, want));
}

}  // namespace
}  // namespace sb0::audio
