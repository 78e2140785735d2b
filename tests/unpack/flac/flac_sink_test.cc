// The FLAC sinks against the WAV sinks on the same plans: every FLAC file decodes (by libFLAC's
// own decoder) to the data chunk of the WAV file of the same entry, a file FLAC cannot hold is
// the WAV file itself, a tap sees each file as it stays on disk and its samples as they go in,
// the stream sink's header holds the frame count it was told and fails a file that comes out of
// another length; and the tags of a file, names in or out of UTF-8.
#include "unpack/flac/flac_sink.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/stream_parts.h"
#include "flac_test_support.h"
#include "platform/io_error.h"
#include "platform/path_rules.h"
#include "unpack/engine.h"
#include "unpack/extraction.h"

namespace sb0::unpack {
namespace {

using testing::Bytes;

std::string In(const testing::TempDir& dir, const std::string& name) {
  return dir.Path() + platform::OutDirSeparator() + name;
}

// A tap that keeps what it sees of each file it is shown, by the file's name.
class RecordingTap final : public OutputTap {
 public:
  struct Seen {
    Bytes File, Samples;
    int Completed = 0, Abandoned = 0;
  };
  explicit RecordingTap(std::map<std::string, Seen>& seen) : seen_(seen) {}
  void Begin(const OutputFile& file, const SampleFormat&) override {
    now_ = &seen_[file.Name];
    now_->File.clear();
    now_->Samples.clear();
  }
  void FileBytes(std::span<const std::uint8_t> bytes) override {
    now_->File.insert(now_->File.end(), bytes.begin(), bytes.end());
  }
  void SampleBytes(std::span<const std::uint8_t> bytes) override {
    now_->Samples.insert(now_->Samples.end(), bytes.begin(), bytes.end());
  }
  void Complete(WrittenFile&) override { ++now_->Completed; }
  void Abandon() noexcept override { ++now_->Abandoned; }

 private:
  std::map<std::string, Seen>& seen_;
  Seen* now_ = nullptr;
};

// A bank of every kind of file: in-bank sounds of 8, 16 and 24 bits, mono and stereo, at
// several rates, one of 12 bits and one of 9 channels (which FLAC cannot hold), one whose data
// ends inside a frame, and a group of two mono parts beside a stereo part.
class FlacSinkTest : public ::testing::Test {
 protected:
  struct Sound {
    const char* Name;
    testing::Format Format;
    std::size_t Bytes;
  };

  void SetUp() override {
    testing::StreamFileBuilder stream;
    const testing::StreamPartSpec parts[] = {testing::PatternPart(0, 300, 5000, 1),
                                             testing::PatternPart(0, 0, 7001, 2),
                                             testing::PatternPart(1, 20, 3000, 3)};
    testing::BankBuilder bank;
    std::uint32_t seed = 1;
    for (const Sound& s : kSounds) {
      const audio::PcmLayout layout = testing::Layout(
          static_cast<std::uint32_t>(s.Format.SampleRate),
          static_cast<std::uint16_t>(s.Format.Channels),
          static_cast<std::uint16_t>(s.Format.BitsPerSample % 8 == 0 ? s.Format.BitsPerSample : 8));
      Bytes data =
          testing::TestPcm(layout, s.Bytes / std::max<std::size_t>(1, layout.BlockAlign), ++seed);
      data.resize(s.Bytes, 0x41);
      bank.AddInBankSound(s.Name, data, s.Format);
    }
    for (const testing::StreamPartSpec& part : parts) {
      const std::uint32_t at = stream.Append(part);
      bank.AddStreamPart("music.str", at, testing::StreamPartSize(part),
                         {16, part.Stereo ? 2 : 1, 22050});
    }
    stream.WriteTo(dir_ / "music.str");
    bank.WriteTo(BankPath());
  }

  std::string BankPath() const { return In(dir_, "lvl.sb0"); }

  BankPlan Plan(OutputFormat format, const std::string& out) const {
    ExtractionSettings settings;
    settings.OutDir = dir_ / out;
    settings.Format = format;
    return PlanBank(BankPath(), settings);
  }

  // Writes the plan's files through the sink; every one must be complete.
  void Write(const BankPlan& plan, OutputSink& sink) {
    OutputWriter writer;
    BankResult result;
    ExtractBank(plan, writer, sink, {}, result);
    ASSERT_EQ(result.Failure, BankFailure::None) << result.Reason;
    for (std::size_t f = 0; f < result.Files.size(); ++f) {
      EXPECT_EQ(result.Files[f].Status, OutputStatus::Complete)
          << plan.Files[f].File.Name << ": " << result.Files[f].Reason;
    }
  }

  static constexpr Sound kSounds[] = {
      {"u8mono.wav", {8, 1, 11025}, 5001},       {"u8stereo.wav", {8, 2, 22050}, 6000},
      {"s16mono.wav", {16, 1, 44100}, 9000},     {"s16stereo.wav", {16, 2, 48000}, 12000},
      {"s24stereo.wav", {24, 2, 96000}, 6000},   {"twelve.wav", {12, 1, 22050}, 3000},
      {"nine.wav", {16, 9, 22050}, 9 * 2 * 100}, {"ragged.wav", {16, 2, 22050}, 4003},
  };

  testing::TempDir dir_;
};

TEST_F(FlacSinkTest, EachFileHoldsTheWavFilesSamplesOrIsTheWavFile) {
  const BankPlan wavPlan = Plan(OutputFormat::Wav, "wav");
  const BankPlan flacPlan = Plan(OutputFormat::Flac, "flac");
  DirectorySink wavSink({});
  Write(wavPlan, wavSink);
  std::map<std::string, RecordingTap::Seen> seen;
  FlacDirectorySink flacSink({}, {5, "sb0 test"});
  flacSink.SetTap(std::make_unique<RecordingTap>(seen));
  Write(flacPlan, flacSink);

  struct Want {
    const char* wav;
    const char* flac;  // the name FLAC's run writes it under: NAME.wav where it stays WAV
  };
  const Want files[] = {
      {"u8mono.wav", "u8mono.flac"},
      {"u8stereo.wav", "u8stereo.flac"},
      {"s16mono.wav", "s16mono.flac"},
      {"s16stereo.wav", "s16stereo.flac"},
      {"s24stereo.wav", "s24stereo.flac"},
      {"twelve.wav", "twelve.wav"},  // 12 bits: not a whole number of bytes
      {"nine.wav", "nine.wav"},      // more than 8 channels
      {"ragged.wav", "ragged.wav"},  // data ends inside a frame
      {"lvl_1.wav", "lvl_1.flac"},
      {"lvl_2.wav", "lvl_2.flac"},
  };
  ASSERT_EQ(flacPlan.Files.size(), std::size(files));
  for (std::size_t f = 0; f < std::size(files); ++f) {
    const Want& want = files[f];
    SCOPED_TRACE(want.flac);
    EXPECT_EQ(flacPlan.Files[f].File.Name, want.flac);
    const Bytes wav = testing::ReadFileBytes(dir_ / ("wav/lvl/" + std::string(want.wav)));
    const Bytes written = testing::ReadFileBytes(dir_ / ("flac/lvl/" + std::string(want.flac)));
    const RecordingTap::Seen& tapped = seen[want.flac];
    EXPECT_EQ(tapped.Completed, 1);
    EXPECT_EQ(tapped.File, written) << "the tap sees the file as it stays";
    const Bytes data = testing::WavDataChunk(wav);
    EXPECT_EQ(tapped.Samples, data);
    if (std::string(want.flac) == want.wav) {
      EXPECT_EQ(flacPlan.Files[f].File.Format, OutputFormat::Wav);
      EXPECT_TRUE(flacPlan.Files[f].Misfit.has_value());
      EXPECT_EQ(written, wav);
      continue;
    }
    EXPECT_FALSE(flacPlan.Files[f].Misfit.has_value());
    const testing::DecodedFlac decoded = testing::DecodeFlac(written);
    ASSERT_EQ(decoded.Error, "");
    EXPECT_TRUE(decoded.Md5Checked) << "libFLAC completed the header: the MD5 is there";
    const std::uint16_t channels = static_cast<std::uint16_t>(wav[22] | wav[23] << 8);
    const std::uint16_t bits = static_cast<std::uint16_t>(wav[34] | wav[35] << 8);
    EXPECT_EQ(decoded.Channels, channels);
    EXPECT_EQ(decoded.Bits, bits);
    EXPECT_EQ(decoded.TotalInHeader, data.size() / (channels * bits / 8));
    EXPECT_EQ(testing::WavDataOf(decoded.Samples, bits), data);
  }
  // The warnings name each file that stays WAV, with why.
  std::vector<std::string> fallbacks;
  for (const Finding& finding : flacPlan.Findings) {
    if (finding.Code == FindingCode::WrittenAsWav)
      fallbacks.push_back(finding.File + ": " + finding.Text);
  }
  const std::string out = flacPlan.Normalised;
  EXPECT_EQ(
      fallbacks,
      (std::vector<std::string>{
          out + "twelve.wav: entry 5: FLAC cannot hold its samples exactly (12 bits per sample "
                "are not a whole number of bytes): it is written as WAV",
          out + "nine.wav: entry 6: FLAC cannot hold its samples exactly (9 channels: FLAC "
                "holds 1 to 8): it is written as WAV",
          out + "ragged.wav: entry 7: FLAC cannot hold its samples exactly (data of 4003 "
                "bytes, which ends inside a frame of 4 bytes): it is written as WAV"}));
}

// The stream sink's header holds the frame count it is told before the first frame; a file of
// up to a MiB is held until its header is complete (the MD5 too), a longer one goes out as it
// comes. A data length other than the one told fails the file.
TEST_F(FlacSinkTest, TheStreamSinksHeaderHoldsThePredictedLength) {
  // 3 MB of noisy 16-bit stereo, more than the sink holds once encoded.
  const audio::PcmLayout stereo = testing::Layout(44100, 2, 16);
  const Bytes big = testing::TestPcm(stereo, 750000, 9);
  testing::BankBuilder builder;
  builder.AddInBankSound("big.wav", big, {16, 2, 44100});
  builder.AddInBankSound("small.wav", Bytes(big.begin(), big.begin() + 4000), {16, 2, 44100});
  const std::string path = In(dir_, "big.sb0");
  builder.WriteTo(path);
  const BankPlan plan = PlanBank(path, {});
  for (const std::size_t f : {0u, 1u}) {
    SCOPED_TRACE(plan.Files[f].File.Name);
    Bytes streamed;
    FlacStreamSink sink(
        [&](std::span<const std::uint8_t> b) {
          streamed.insert(streamed.end(), b.begin(), b.end());
        },
        {});
    bank::Bank bank = bank::Bank::OpenBank(path);
    OutputWriter writer;
    const OutputResult result =
        writer.Write({path, bank, plan.DataAreaStart}, plan.Files[f].File, sink);
    ASSERT_EQ(result.Status, OutputStatus::Complete) << result.Reason;
    EXPECT_EQ(result.Written.Format, OutputFormat::Flac);
    EXPECT_FALSE(sink.WrittenAsWav());
    const testing::DecodedFlac decoded = testing::DecodeFlac(streamed);
    ASSERT_EQ(decoded.Error, "");
    const std::size_t bytes = f == 0 ? big.size() : 4000;
    EXPECT_EQ(decoded.TotalInHeader, bytes / 4);
    EXPECT_EQ(decoded.Md5Checked, f == 1) << "only a file held whole has its MD5";
    EXPECT_EQ(testing::WavDataOf(decoded.Samples, 16),
              Bytes(big.begin(), big.begin() + static_cast<std::ptrdiff_t>(bytes)));
  }
  // Told more frames than the data holds, and fewer: the file fails, whether it was held or not.
  for (const std::uint64_t told : {std::uint64_t{4000 + 8}, std::uint64_t{4000 - 8},
                                   std::uint64_t{big.size() + 8}, std::uint64_t{big.size() - 8}}) {
    SCOPED_TRACE(told);
    const OutputFile& file = plan.Files[told > 5000 ? 0 : 1].File;
    FlacStreamSink sink([](std::span<const std::uint8_t>) {}, {});
    bank::Bank bank = bank::Bank::OpenBank(path);
    bank.BeginInBankData(plan.DataAreaStart, file.Pieces.front().Entry);
    std::vector<std::uint8_t> buffer(1 << 16);
    EXPECT_THROW(
        {
          sink.Begin(file, told);
          sink.CopyInBankData(bank, buffer, {});
          sink.Complete();
        },
        platform::IoError);
    sink.Abandon();
  }
}

TEST(FlacTags, SayWhereTheSoundCameFromInUtf8) {
  struct Case {
    const char* what;
    std::string name;
    std::string title;
  };
  const Case cases[] = {
      {"ASCII", "door.wav", "door.wav"},
      {"UTF-8 of two and four bytes", "caf\xc3\xa9 \xf0\x9f\x8e\xb5.wav",
       "caf\xc3\xa9 \xf0\x9f\x8e\xb5.wav"},
      {"a Latin-1 byte", "caf\xe9.wav", "caf\\xe9.wav"},
      {"an overlong form", "a\xc0\xaf.wav", "a\\xc0\\xaf.wav"},
      {"a UTF-16 surrogate", "a\xed\xa0\x80.wav", "a\\xed\\xa0\\x80.wav"},
      {"a sequence cut short", "a\xe2\x82", "a\\xe2\\x82"},
      {"a backslash where UTF-8 is broken", "a\\\xff", "a\\\\\\xff"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    OutputFile file;
    file.Name = "x.flac";
    file.InBank = true;
    bank::BankEntry entry;
    std::copy(c.name.begin(), c.name.end(), entry.Name.begin());
    file.Pieces.push_back({7, entry});
    const std::string sep(1, platform::OutDirSeparator());
    const std::vector<audio::FlacTag> tags =
        FlacTagsOf("games" + sep + "caf\xe9" + sep + "lvl.sb0", file, "sb0 9.9");
    std::vector<std::string> lines;
    for (const audio::FlacTag& t : tags) lines.push_back(t.Name + "=" + t.Value);
    EXPECT_EQ(lines,
              (std::vector<std::string>{"TITLE=" + c.title, "ALBUM=lvl.sb0", "SB0_BANK=lvl.sb0",
                                        "SB0_ENTRY=7", "SB0_KIND=in_bank", "ENCODER=sb0 9.9"}));
  }
  // A group file: its own name, each entry, each stream file once in order of first use.
  OutputFile group;
  group.Name = "lvl_1.flac";
  for (const char* stream : {"a.str", "b.str", "a.str"}) {
    bank::BankEntry entry;
    std::copy(stream, stream + std::string(stream).size(), entry.Name.begin());
    group.Pieces.push_back({static_cast<std::int32_t>(group.Pieces.size() + 3), entry});
  }
  std::vector<std::string> lines;
  for (const audio::FlacTag& t : FlacTagsOf("lvl.sb0", group, "sb0 9.9")) {
    lines.push_back(t.Name + "=" + t.Value);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "TITLE=lvl_1.flac", "ALBUM=lvl.sb0", "SB0_BANK=lvl.sb0", "SB0_ENTRY=3",
                       "SB0_ENTRY=4", "SB0_ENTRY=5", "SB0_KIND=group", "SB0_STREAM_FILE=a.str",
                       "SB0_STREAM_FILE=b.str", "ENCODER=sb0 9.9"}));
  group.GroupName = "lvl_1.flac";
  group.Name = "lvl_1.2.flac";
  group.Pieces.resize(1);
  lines.clear();
  for (const audio::FlacTag& t : FlacTagsOf("lvl.sb0", group, "sb0 9.9")) {
    lines.push_back(t.Name + "=" + t.Value);
  }
  EXPECT_EQ(lines[0], "TITLE=lvl_1.2.flac");
  EXPECT_EQ(lines[4], "SB0_KIND=part");
}

}  // namespace
}  // namespace sb0::unpack
