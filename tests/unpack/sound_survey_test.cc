// The surveys of output files: what a directory sink's tap adds to each complete file's result is
// the survey of the data bytes the file holds on disk (the digest checked by the hash library
// itself), nothing to a file that failed or was stopped; the sink that writes no file surveys the
// same; and the rule that tells copies apart.
#include "unpack/sound_survey.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/stream_parts.h"
#include "platform/path_rules.h"
#include "unpack/engine.h"
#include "unpack/extraction.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace sb0::unpack {
namespace {

using testing::Bytes;

std::string In(const testing::TempDir& dir, const std::string& name) {
  return dir.Path() + platform::OutDirSeparator() + name;
}

// A file's data chunk as it lies on disk: all past the 44-byte header.
Bytes DataOnDisk(const std::string& path) {
  const Bytes whole = testing::ReadFileBytes(path);
  return Bytes(whole.begin() + 44, whole.end());
}

// The library's digest of the bytes, as the high and low halves.
SampleDigest LibraryDigest(const Bytes& bytes) {
  const XXH128_hash_t h = XXH3_128bits(bytes.data(), bytes.size());
  return {h.high64, h.low64};
}

class SoundSurveyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::StreamFileBuilder stream;
    const testing::StreamPartSpec parts[] = {testing::PatternPart(0, 300, 5000, 1),
                                             testing::PatternPart(0, 0, 7001, 2),
                                             testing::PatternPart(1, 20, 3000, 3)};
    for (const auto& part : parts) {
      offsets_.push_back(stream.Append(part));
      sizes_.push_back(testing::StreamPartSize(part));
    }
    stream.WriteTo(dir_ / "music.str");
    testing::BankBuilder bank;
    bank.AddInBankSound("stereo8.wav", testing::PatternBytes(30001, 4), {8, 2, 11025});
    bank.AddInBankSound("mono16.wav", testing::PatternBytes(20000, 7));
    bank.AddStreamPart("music.str", offsets_[0], sizes_[0]);
    bank.AddStreamPart("music.str", offsets_[1], sizes_[1]);
    bank.AddStreamPart("missing.str", 0, 100);  // a group of its own (another stream file)
    bank.Entry(4).SampleRate = 8000;
    bank.AddStreamPart("music.str", offsets_[2], sizes_[2], {16, 2, 44100});
    bank.WriteTo(BankPath());
  }

  std::string BankPath() const { return In(dir_, "lvl.sb0"); }

  BankPlan Plan(bool partFiles) const {
    ExtractionSettings settings;
    settings.OutDir = dir_ / "out";
    settings.PartFiles = partFiles;
    return PlanBank(BankPath(), settings);
  }

  // The bank written through a directory sink with a survey tap.
  BankResult Extract(const BankPlan& plan, const WriteControl& control = {}) const {
    DirectorySink sink({false, {}});
    sink.SetTap(std::make_unique<SurveyTap>());
    OutputWriter writer;
    BankResult result;
    ExtractBank(plan, writer, sink, control, result);
    return result;
  }

  testing::TempDir dir_;
  std::vector<std::uint32_t> offsets_, sizes_;
};

TEST_F(SoundSurveyTest, TheTapSurveysWhatEachCompleteFileHoldsAndNothingElse) {
  for (const bool partFiles : {false, true}) {
    SCOPED_TRACE(partFiles ? "--parts" : "groups");
    const BankPlan plan = Plan(partFiles);
    const BankResult result = Extract(plan);
    ASSERT_EQ(result.Files.size(), plan.Files.size());
    std::size_t complete = 0;
    for (std::size_t f = 0; f < plan.Files.size(); ++f) {
      const std::string path = plan.Normalised + plan.Files[f].File.Name;
      SCOPED_TRACE(path);
      const std::optional<SoundSurvey>& survey = result.Files[f].Written.Survey;
      if (result.Files[f].Status != OutputStatus::Complete) {
        EXPECT_FALSE(survey) << "a failed file has no survey";
        continue;
      }
      ++complete;
      ASSERT_TRUE(survey);
      const Bytes data = DataOnDisk(path);
      EXPECT_EQ(survey->DataBytes, data.size());
      EXPECT_EQ(survey->Digest, LibraryDigest(data));
      const SampleFormat& format = result.Files[f].Written.Samples;
      EXPECT_EQ(survey->Layout.Channels, format.Channels);
      EXPECT_EQ(survey->Layout.BitsPerSample, format.BitsPerSample);
      audio::PeakEnvelope envelope(LayoutOf(format));
      envelope.Add(data);
      const audio::Peaks want = envelope.Result();
      EXPECT_EQ(survey->Peaks.Frames, want.Frames);
      EXPECT_EQ(survey->Peaks.Low, want.Low);
      EXPECT_EQ(survey->Peaks.High, want.High);
      EXPECT_GT(survey->Peaks.Bins(), 0u);

      // The sink that writes no file surveys the same bytes.
      bank::Bank bank = bank::Bank::OpenBank(BankPath());
      SurveySink sink;
      OutputWriter writer;
      const OutputResult alone =
          writer.Write({plan.Path, bank, plan.DataAreaStart}, plan.Files[f].File, sink);
      ASSERT_EQ(alone.Status, OutputStatus::Complete);
      EXPECT_TRUE(SameSamples(sink.Survey(), *survey));
      EXPECT_EQ(sink.Survey().Peaks.Low, survey->Peaks.Low);
    }
    // Two in-bank sounds, the group (or its two parts) and the stereo part; the missing stream
    // file's failed.
    EXPECT_EQ(complete, partFiles ? 5u : 4u);
  }
}

TEST_F(SoundSurveyTest, AStoppedFileLeavesNoSurvey) {
  const BankPlan plan = Plan(false);
  CancelToken cancel;
  int chunks = 0;
  // Stopped in the middle of the second file.
  const WriteControl control{[&](std::size_t) {
                               if (++chunks == 2) cancel.Cancel();
                             },
                             &cancel};
  const BankResult result = Extract(plan, control);
  ASSERT_EQ(result.Files[0].Status, OutputStatus::Complete);
  ASSERT_EQ(result.Files[1].Status, OutputStatus::Cancelled);
  EXPECT_TRUE(result.Files[0].Written.Survey);
  EXPECT_FALSE(result.Files[1].Written.Survey);
}

TEST(SameSamplesTest, SamplesOfOneLayoutAndOneRunOfBytes) {
  const auto survey = [](std::uint16_t channels, std::uint16_t bits, Bytes data) {
    SurveyTaker taker;
    taker.Begin({channels, bits, static_cast<std::uint16_t>(channels * bits / 8)});
    taker.Take(data);
    return taker.Result();
  };
  const Bytes door = testing::PatternBytes(4000, 9);
  Bytes nearMiss = door;
  nearMiss[1234] ^= 1;
  const Bytes longer = [&] {
    Bytes b = door;
    b.push_back(0);
    b.push_back(0);
    return b;
  }();
  const SoundSurvey base = survey(1, 16, door);
  struct Case {
    const char* what;
    SoundSurvey other;
    bool same;
  };
  const Case cases[] = {
      {"the same bytes, taken in other chunks",
       [&] {
         SurveyTaker taker;
         taker.Begin({1, 16, 2});
         for (std::size_t at = 0; at < door.size(); at += 7) {
           taker.Take(std::span(door).subspan(at, std::min<std::size_t>(7, door.size() - at)));
         }
         return taker.Result();
       }(),
       true},
      {"one bit differs", survey(1, 16, nearMiss), false},
      {"two more bytes of silence", survey(1, 16, longer), false},
      {"the bytes as stereo", survey(2, 16, door), false},
      {"the bytes as 8-bit", survey(1, 8, door), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SameSamples(base, c.other), c.same);
    EXPECT_EQ(CopyKeyOf(base) == CopyKeyOf(c.other), c.same);
  }
  // Files without data copy nothing, not even each other.
  EXPECT_FALSE(SameSamples(survey(1, 16, {}), survey(1, 16, {})));
  EXPECT_EQ(base.Digest.Hex().size(), 32u);
  EXPECT_EQ(base.Digest, LibraryDigest(door));
}

}  // namespace
}  // namespace sb0::unpack
