// The output writer over its sinks: what a file holds, progress, cancel, failures, and the stream
// sink's length prediction; each expected file built by the fixtures' own oracles.
#include "unpack/output_writer.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/stream_parts.h"
#include "platform/file_status.h"
#include "platform/path_rules.h"
#include "unpack/extraction.h"

#ifndef _WIN32
#include "fixtures/small_fs.h"
#endif

namespace sb0::unpack {
namespace {

using testing::Bytes;

// A path the bank reader splits as the system does: the directory's own separator before the
// name (the bank's stream files are found beside it).
std::string In(const testing::TempDir& dir, const std::string& name) {
  return dir.Path() + platform::OutDirSeparator() + name;
}

Bytes Joined(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// A bank in a temporary directory: an in-bank sound, a group of two parts of one format, and a
// part of another format (a group of its own), the parts in one stream file.
class OutputWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::StreamFileBuilder stream;
    const testing::StreamPartSpec first = testing::PatternPart(0, 300, 5000, 1);
    const testing::StreamPartSpec second = testing::PatternPart(0, 0, 7001, 2);
    const testing::StreamPartSpec stereo = testing::PatternPart(1, 20, 3000, 3);
    offsets_ = {stream.Append(first), stream.Append(second), stream.Append(stereo)};
    sizes_ = {testing::StreamPartSize(first), testing::StreamPartSize(second),
              testing::StreamPartSize(stereo)};
    stream.WriteTo(dir_ / "music.str");
    streamBytes_ = stream.Build();

    testing::BankBuilder bank;
    bank.AddInBankSound("door.wav", door_);
    bank.AddStreamPart("music.str", offsets_[0], sizes_[0]);
    bank.AddStreamPart("music.str", offsets_[1], sizes_[1]);
    bank.AddStreamPart("music.str", offsets_[2], sizes_[2], {16, 2, 44100});
    bank.WriteTo(BankPath());
  }

  std::string BankPath() const { return In(dir_, "lvl.sb0"); }

  // What part k adds to its file.
  Bytes Part(std::size_t k) const {
    return testing::PartOutput(streamBytes_, offsets_[k], sizes_[k]);
  }

  BankPlan Plan(bool partFiles) const {
    ExtractionSettings settings;
    settings.OutDir = dir_ / "out";
    settings.PartFiles = partFiles;
    return PlanBank(BankPath(), settings);
  }

  testing::TempDir dir_;
  const Bytes door_ = testing::PatternBytes(20001, 7);  // more than a page
  std::vector<std::uint32_t> offsets_, sizes_;
  Bytes streamBytes_;
};

// Each file as a seekable file holds it, whatever the size of the chunks, and the progress adds
// up to the data written.
TEST_F(OutputWriterTest, WritesEachFileWholeInChunksOfAnySize) {
  const Bytes mono1 = Joined({Part(0), Part(1)});
  struct Want {
    std::string name;
    Bytes wav;
  };
  const std::vector<Want> groups = {
      {"door.wav", testing::ExpectedWav(16, 1, 22050, door_)},
      {"lvl_1.wav", testing::ExpectedWav(16, 1, 22050, mono1)},
      {"lvl_2.wav", testing::ExpectedWav(16, 2, 44100, Part(2))},
  };
  const std::vector<Want> parts = {
      {"door.wav", testing::ExpectedWav(16, 1, 22050, door_)},
      {"lvl_1.1.wav", testing::ExpectedWav(16, 1, 22050, Part(0))},
      {"lvl_1.2.wav", testing::ExpectedWav(16, 1, 22050, Part(1))},
      {"lvl_2.1.wav", testing::ExpectedWav(16, 2, 44100, Part(2))},
  };
  for (const bool partFiles : {false, true}) {
    const BankPlan plan = Plan(partFiles);
    const std::vector<Want>& want = partFiles ? parts : groups;
    ASSERT_EQ(plan.Files.size(), want.size());
    for (const std::size_t chunk :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{4096}, kChunkSamples}) {
      SCOPED_TRACE((partFiles ? "--parts, chunk " : "groups, chunk ") + std::to_string(chunk));
      bank::Bank bank = bank::Bank::OpenBank(BankPath());
      const OutputSource source{plan.Path, bank, plan.DataAreaStart};
      MemorySink sink(chunk);
      OutputWriter writer;
      for (std::size_t f = 0; f < want.size(); ++f) {
        std::uint64_t progress = 0;
        const OutputResult result =
            writer.Write(source, plan.Files[f].File, sink,
                         {[&progress](std::size_t bytes) { progress += bytes; }, nullptr});
        ASSERT_EQ(result.Status, OutputStatus::Complete) << result.Reason;
        EXPECT_EQ(result.Written.Bytes, want[f].wav.size());
        EXPECT_EQ(progress, want[f].wav.size() - 44);
      }
      ASSERT_EQ(sink.Files().size(), want.size());
      for (std::size_t f = 0; f < want.size(); ++f) {
        EXPECT_EQ(sink.Files()[f].Name, want[f].name);
        EXPECT_EQ(sink.Files()[f].Bytes, want[f].wav) << want[f].name;
      }
    }
  }
}

// A completed file's result says what it holds without a header of its format: the container,
// the format tag and the sample format as written, the data bytes, frames and seconds, the same
// from the directory sink and the memory sink.
TEST_F(OutputWriterTest, AResultCarriesTheFormatAndLengthOfWhatWasWritten) {
  struct Case {
    const char* what;
    testing::Format format;
    std::size_t bytes;
    SampleFormat samples;
    std::optional<std::uint64_t> frames;
    std::optional<double> seconds;
  };
  const Case cases[] = {
      {"8-bit mono", {8, 1, 11025}, 11025, {11025, 1, 8, 1}, 11025, 1.0},
      {"16-bit stereo, a part frame not counted",
       {16, 2, 44100},
       4411,
       {44100, 2, 16, 4},
       1102,
       1102.0 / 44100},
      {"24-bit mono", {24, 1, 48000}, 4800, {48000, 1, 24, 3}, 1600, 1600.0 / 48000},
      {"Channels 0: frames mean nothing",
       {16, 0, 8000},
       10,
       {8000, 0, 16, 0},
       std::nullopt,
       std::nullopt},
      {"SampleRate 0: frames without seconds", {16, 1, 0}, 10, {0, 1, 16, 2}, 5, std::nullopt},
      {"channels kept in 16 bits as the header holds them",
       {8, 65537, 8000},
       6,
       {8000, 1, 8, 1},
       6,
       6.0 / 8000},
  };
  testing::BankBuilder builder;
  for (std::size_t f = 0; f < std::size(cases); ++f) {
    builder.AddInBankSound("f" + std::to_string(f) + ".wav",
                           testing::PatternBytes(cases[f].bytes, 9), cases[f].format);
  }
  builder.WriteTo(In(dir_, "formats.sb0"));
  ExtractionSettings settings;
  settings.OutDir = dir_ / "formats";
  settings.Flat = true;
  const BankPlan plan = PlanBank(In(dir_, "formats.sb0"), settings);
  ASSERT_EQ(plan.Files.size(), std::size(cases));
  testing::MakeDirectory(dir_ / "formats");
  for (const bool toDisk : {false, true}) {
    bank::Bank bank = bank::Bank::OpenBank(plan.Path);
    MemorySink memory;
    DirectorySink disk({});
    disk.OpenDirectory(dir_ / "formats");
    OutputSink& sink = toDisk ? static_cast<OutputSink&>(disk) : memory;
    OutputWriter writer;
    for (std::size_t f = 0; f < std::size(cases); ++f) {
      const Case& c = cases[f];
      SCOPED_TRACE(std::string(toDisk ? "directory sink: " : "memory sink: ") + c.what);
      const OutputResult result =
          writer.Write({plan.Path, bank, plan.DataAreaStart}, plan.Files[f].File, sink);
      ASSERT_EQ(result.Status, OutputStatus::Complete) << result.Reason;
      const WrittenFile& w = result.Written;
      EXPECT_EQ(w.Format, OutputFormat::Wav);
      EXPECT_EQ(w.FormatTag, 1);
      EXPECT_EQ(w.Samples, c.samples);
      EXPECT_EQ(w.DataBytes, c.bytes);
      EXPECT_EQ(w.Bytes, 44 + c.bytes);
      EXPECT_EQ(w.Frames, c.frames);
      EXPECT_EQ(w.Seconds, c.seconds);
    }
  }
}

// A tap that keeps what it sees of the one file it is shown.
class RecordingTap final : public OutputTap {
 public:
  struct Seen {
    Bytes File, Samples;
    int Begun = 0, Completed = 0;
  };
  explicit RecordingTap(Seen& seen) : seen_(seen) {}
  void Begin(const OutputFile&, const SampleFormat&) override {
    ++seen_.Begun;
    seen_.File.clear();
    seen_.Samples.clear();
  }
  void FileBytes(std::span<const std::uint8_t> bytes) override {
    seen_.File.insert(seen_.File.end(), bytes.begin(), bytes.end());
  }
  void SampleBytes(std::span<const std::uint8_t> bytes) override {
    seen_.Samples.insert(seen_.Samples.end(), bytes.begin(), bytes.end());
  }
  void Complete(WrittenFile& written) override {
    ++seen_.Completed;
    written.Sha256.emplace();  // what this tap works out: that it saw the file
  }

 private:
  Seen& seen_;
};

// A tap sees every byte of the file as the completed file holds it, its header first, and the
// sample data, through each sink; when the data comes out another length than the directory
// sink was told, the tap saw another header than the file holds and completes nothing.
TEST_F(OutputWriterTest, ATapSeesTheFileAsCompletedAndItsSamples) {
  const BankPlan plan = Plan(false);
  const std::vector<std::string> names = {"door.wav", "lvl_1.wav", "lvl_2.wav"};
  testing::MakeDirectory(dir_ / "out");
  for (const int sinkKind : {0, 1, 2}) {
    SCOPED_TRACE(sinkKind == 0 ? "directory sink" : sinkKind == 1 ? "memory sink" : "stream sink");
    bank::Bank bank = bank::Bank::OpenBank(plan.Path);
    RecordingTap::Seen seen;
    MemorySink memory;
    DirectorySink disk({});
    disk.OpenDirectory(dir_ / "out");
    Bytes streamed;
    StreamSink stream([&streamed](std::span<const std::uint8_t> b) {
      streamed.insert(streamed.end(), b.begin(), b.end());
    });
    OutputSink& sink = sinkKind == 0   ? static_cast<OutputSink&>(disk)
                       : sinkKind == 1 ? static_cast<OutputSink&>(memory)
                                       : static_cast<OutputSink&>(stream);
    sink.SetTap(std::make_unique<RecordingTap>(seen));
    OutputWriter writer;
    for (std::size_t f = 0; f < names.size(); ++f) {
      SCOPED_TRACE(names[f]);
      streamed.clear();
      const OutputResult result =
          writer.Write({plan.Path, bank, plan.DataAreaStart}, plan.Files[f].File, sink);
      ASSERT_EQ(result.Status, OutputStatus::Complete) << result.Reason;
      EXPECT_TRUE(result.Written.Sha256.has_value());
      const Bytes file = sinkKind == 0   ? testing::ReadFileBytes(dir_ / ("out/" + names[f]))
                         : sinkKind == 1 ? memory.Files().back().Bytes
                                         : streamed;
      EXPECT_EQ(seen.File, file);
      EXPECT_EQ(seen.Samples, Bytes(file.begin() + 44, file.end()));
    }
  }
  // The directory sink begun with a length the data does not come to.
  bank::Bank bank = bank::Bank::OpenBank(plan.Path);
  RecordingTap::Seen seen;
  DirectorySink disk({});
  disk.OpenDirectory(dir_ / "out");
  disk.SetTap(std::make_unique<RecordingTap>(seen));
  const OutputFile& door = plan.Files[0].File;
  disk.Prepare(door);
  bank.BeginInBankData(plan.DataAreaStart, door.Pieces.front().Entry);
  disk.Begin(door, 12345);
  std::vector<std::uint8_t> buffer(4096);
  disk.CopyInBankData(bank, buffer, {});
  bank.EndInBankData();
  const WrittenFile written = disk.Complete();
  EXPECT_FALSE(written.Sha256.has_value());
  EXPECT_EQ(seen.Completed, 0);
  EXPECT_EQ(written.Bytes, 44 + door_.size()) << "the file is written all the same";
  EXPECT_EQ(seen.Samples, door_);
}

// A cancel in the middle of a file abandons it: the memory sink keeps nothing of it, the
// directory sink leaves neither the final name nor a temporary file; the chunks before the
// cancel were reported.
TEST_F(OutputWriterTest, ACancelInTheMiddleLeavesNothingOfTheFile) {
  // A group of 2.4 MB, three of the directory sink's 1 MiB chunks.
  testing::StreamFileBuilder stream;
  const testing::StreamPartSpec big = testing::PatternPart(0, 0, 600000, 4);
  stream.Append(big);
  stream.WriteTo(dir_ / "big.str");
  testing::BankBuilder builder;
  builder.AddStreamPart("big.str", 0, testing::StreamPartSize(big));
  builder.WriteTo(In(dir_, "big.sb0"));
  ExtractionSettings settings;
  settings.OutDir = dir_ / "out";
  const BankPlan plan = PlanBank(In(dir_, "big.sb0"), settings);
  ASSERT_EQ(plan.Files.size(), 1u);
  const std::uint64_t whole = 600000 * 4;
  testing::MakeDirectory(dir_ / "out");

  for (const bool toDisk : {false, true}) {
    SCOPED_TRACE(toDisk ? "directory sink" : "memory sink");
    bank::Bank bank = bank::Bank::OpenBank(plan.Path);
    MemorySink memory(4096);
    DirectorySink disk({});
    disk.OpenDirectory(dir_ / "out");
    OutputSink& sink = toDisk ? static_cast<OutputSink&>(disk) : memory;
    CancelToken cancel;
    std::vector<std::size_t> chunks;
    const WriteControl control{[&](std::size_t bytes) {
                                 chunks.push_back(bytes);
                                 if (chunks.size() == 2) cancel.Cancel();
                               },
                               &cancel};
    OutputWriter writer;
    const OutputResult result =
        writer.Write({plan.Path, bank, plan.DataAreaStart}, plan.Files[0].File, sink, control);
    EXPECT_EQ(result.Status, OutputStatus::Cancelled);
    EXPECT_EQ(chunks.size(), 2u) << "the writer stops at the chunk the cancel came after";
    EXPECT_LT(chunks[0] + chunks[1], whole);
    EXPECT_TRUE(memory.Files().empty());
    EXPECT_EQ(testing::ListDirectory(dir_ / "out"), std::vector<std::string>{});
  }
}

// The disk's rules: an existing file is left alone under NoClobber, and a name that is one of the
// run's inputs is not written over (nor is a temporary file left beside it).
TEST_F(OutputWriterTest, TheDirectorySinkKeepsExistingFilesAndTheRunsInputs) {
  const BankPlan plan = Plan(false);
  const std::vector<platform::FileIdentity> inputs = JoinInputs({plan});
  ASSERT_EQ(inputs.size(), 2u) << "the bank and its stream file";
  testing::MakeDirectory(dir_ / "out");

  {
    SCOPED_TRACE("no clobber");
    testing::WriteFileText(dir_ / "out/door.wav", "mine");
    bank::Bank bank = bank::Bank::OpenBank(plan.Path);
    DirectorySink sink({true, inputs});
    sink.OpenDirectory(dir_ / "out");
    OutputWriter writer;
    const OutputResult kept =
        writer.Write({plan.Path, bank, plan.DataAreaStart}, plan.Files[0].File, sink);
    EXPECT_EQ(kept.Status, OutputStatus::SkippedExisting);
    EXPECT_EQ(testing::ReadFileBytes(dir_ / "out/door.wav"), testing::ToBytes("mine"));
    const OutputResult written =
        writer.Write({plan.Path, bank, plan.DataAreaStart}, plan.Files[1].File, sink);
    EXPECT_EQ(written.Status, OutputStatus::Complete) << written.Reason;
  }
  {
    SCOPED_TRACE("an input's name");
    bank::Bank bank = bank::Bank::OpenBank(plan.Path);
    DirectorySink sink({false, inputs});
    sink.OpenDirectory(dir_.Path());
    OutputFile overInput = plan.Files[0].File;
    overInput.Name = "music.str";
    OutputWriter writer;
    const OutputResult refused =
        writer.Write({plan.Path, bank, plan.DataAreaStart}, overInput, sink);
    EXPECT_EQ(refused.Status, OutputStatus::Failed);
    EXPECT_EQ(refused.Cause, FailureCause::Write);
    EXPECT_NE(refused.Reason.find("a file the run reads"), std::string::npos) << refused.Reason;
    EXPECT_EQ(testing::ReadFileBytes(dir_ / "music.str"), streamBytes_);
    EXPECT_EQ(testing::ListDirectory(dir_.Path()),
              (std::vector<std::string>{"lvl.sb0", "music.str", "out"}));
  }
}

// A disk that fills up in the middle of a file fails it and leaves nothing: neither the final
// name nor the temporary one. A group file fails in the sink's writer thread: the next one that
// fits goes through the same sink whole.
TEST_F(OutputWriterTest, AFullDiskMidFileLeavesNothingOfTheFile) {
#ifdef _WIN32
  GTEST_SKIP() << "a small file system is mounted with POSIX tmpfs";
#else
  const BankPlan plan = Plan(false);
  const std::vector<platform::FileIdentity> inputs = JoinInputs({plan});
  struct Case {
    const char* what;
    std::size_t pages;               // the file system's size
    std::vector<std::size_t> files;  // written in turn through one sink
    std::vector<OutputStatus> want;
  };
  // lvl_1.wav holds some 48 KB, lvl_2.wav some 12 KB.
  const Case cases[] = {
      {"in-bank sound on a full disk", 1, {0}, {OutputStatus::Failed}},
      {"group file on a full disk", 1, {1}, {OutputStatus::Failed}},
      {"a group file too large, then one that fits",
       8,
       {1, 2},
       {OutputStatus::Failed, OutputStatus::Complete}},
  };
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const Case& c = cases[k];
    SCOPED_TRACE(c.what);
    const std::string small = dir_ / ("small" + std::to_string(k));
    testing::MakeDirectory(small);
    const testing::SmallFileSystem device(small, c.pages * testing::PageBytes());
    if (!device.Mounted()) GTEST_SKIP() << device.Why();
    bank::Bank bank = bank::Bank::OpenBank(plan.Path);
    DirectorySink sink({false, inputs});
    sink.OpenDirectory(small);
    OutputWriter writer;
    std::vector<std::string> kept;
    for (std::size_t i = 0; i < c.files.size(); ++i) {
      const OutputFile& file = plan.Files[c.files[i]].File;
      const OutputResult result = writer.Write({plan.Path, bank, plan.DataAreaStart}, file, sink);
      EXPECT_EQ(result.Status, c.want[i]) << file.Name << ": " << result.Reason;
      if (result.Status == OutputStatus::Complete) {
        kept.push_back(file.Name);
        continue;
      }
      EXPECT_EQ(result.Cause, FailureCause::Write);
      EXPECT_NE(result.Reason.find("space"), std::string::npos) << result.Reason;
    }
    EXPECT_EQ(testing::ListDirectory(small), kept);
    if (!kept.empty()) {
      EXPECT_EQ(testing::ReadFileBytes(small + "/lvl_2.wav"),
                testing::ExpectedWav(16, 2, 44100, Part(2)));
    }
  }
#endif
}

// The stream sink sends the header first, so its length must be what the sound delivers: a part
// or an in-bank sound that reaches past the end of its file gives what the file holds.
TEST(StreamSinkTest, PredictsTheLengthOfSoundsCutShortByTheirFiles) {
  const testing::StreamPartSpec part = testing::PatternPart(0, 400, 9000, 5);
  const Bytes partBytes = testing::StreamPartBytes(part);
  const Bytes data = testing::PatternBytes(5000, 9);
  struct Case {
    const char* what;
    std::size_t streamBytes;  // of the part's bytes, what the stream file holds
    std::size_t bankCut;      // bytes cut from the bank's end (its in-bank data)
  };
  const Case cases[] = {
      {"whole", partBytes.size(), 0},
      {"cut inside the ADPCM data, at an odd byte", 28 + 800 + 4321, 1},
      {"cut inside the lead-in", 28 + 333, 2500},
      {"cut inside the part's header", 20, 4999},
      {"the stream file is empty; the bank ends where the data starts", 0, 5000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const Bytes stream(partBytes.begin(),
                       partBytes.begin() + static_cast<std::ptrdiff_t>(c.streamBytes));
    testing::WriteFileBytes(dir / "s.str", stream);
    testing::BankBuilder builder;
    builder.AddStreamPart("s.str", 0, testing::StreamPartSize(part));
    builder.AddInBankSound("cut.wav", data);
    const Bytes bankBytes = builder.Build();
    builder.WriteTo(In(dir, "b.sb0"), bankBytes.size() - c.bankCut);
    const BankPlan plan = PlanBank(In(dir, "b.sb0"), {});
    ASSERT_EQ(plan.Files.size(), 2u);
    const std::vector<Bytes> want = {
        testing::ExpectedWav(16, 1, 22050,
                             testing::PartOutput(stream, 0, testing::StreamPartSize(part))),
        testing::ExpectedWav(
            16, 1, 22050,
            Bytes(data.begin(), data.end() - static_cast<std::ptrdiff_t>(c.bankCut)))};
    bank::Bank bank = bank::Bank::OpenBank(plan.Path);
    OutputWriter writer;
    for (std::size_t f = 0; f < 2; ++f) {
      Bytes out;
      StreamSink sink(
          [&out](std::span<const std::uint8_t> b) { out.insert(out.end(), b.begin(), b.end()); });
      const OutputResult result =
          writer.Write({plan.Path, bank, plan.DataAreaStart}, plan.Files[f].File, sink);
      ASSERT_EQ(result.Status, OutputStatus::Complete) << result.Reason;
      EXPECT_EQ(out, want[f]);
      EXPECT_EQ(result.Written.Bytes, out.size());
    }
  }
}

// When the file changes under the write, the stream sink fails it rather than send bytes the
// header does not count: never more than the header's length goes out, not even one byte.
TEST(StreamSinkTest, FailsADataLengthThatDiffersFromTheHeader) {
  // Two of the stream sink's chunks of ADPCM: the change comes after the first.
  const testing::StreamPartSpec part = testing::PatternPart(0, 0, 300000, 6);
  const Bytes partBytes = testing::StreamPartBytes(part);
  // An in-bank sound of two of the writer's 1 MiB reads, the bank cut inside the second.
  const Bytes sound = testing::PatternBytes(1536 * 1024, 8);
  testing::BankBuilder inBank;
  inBank.AddInBankSound("grown.wav", sound);
  const Bytes inBankBytes = inBank.Build();
  const std::size_t soundStart = inBankBytes.size() - sound.size();
  struct Case {
    const char* what;
    bool inBank;        // the bank changes; else the stream file
    std::size_t held;   // what the file holds when the write starts
    std::size_t after;  // and after the first chunk
    const char* reason;
  };
  const Case cases[] = {
      {"the stream file grows", false, 28 + 280000, partBytes.size(),
       "longer than the header says"},
      {"the stream file shrinks", false, partBytes.size(), 28 + 270000,
       "shorter than the header says"},
      {"the bank grows by one byte of an in-bank sound", true, soundStart + 1200 * 1024,
       soundStart + 1200 * 1024 + 1, "longer than the header says"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string changing = c.inBank ? In(dir, "b.sb0") : dir / "s.str";
    const Bytes& whole = c.inBank ? inBankBytes : partBytes;
    testing::WriteFileBytes(changing, std::span(whole).first(c.held));
    if (!c.inBank) {
      testing::BankBuilder builder;
      builder.AddStreamPart("s.str", 0, testing::StreamPartSize(part));
      builder.WriteTo(In(dir, "b.sb0"));
    }
    const BankPlan plan = PlanBank(In(dir, "b.sb0"), {});
    ASSERT_EQ(plan.Files.size(), 1u);
    // The data length the header gives: what the file holds when the write starts.
    const std::uint64_t predicted = c.inBank ? c.held - soundStart : (c.held - 28) * 4;
    bank::Bank bank = bank::Bank::OpenBank(plan.Path);
    std::uint64_t sent = 0;
    StreamSink sink([&sent](std::span<const std::uint8_t> b) { sent += b.size(); });
    bool changed = false;
    const WriteControl control{[&](std::size_t) {
                                 if (changed) return;
                                 changed = true;
                                 testing::WriteFileBytes(changing, std::span(whole).first(c.after));
                               },
                               nullptr};
    OutputWriter writer;
    const OutputResult result =
        writer.Write({plan.Path, bank, plan.DataAreaStart}, plan.Files[0].File, sink, control);
    EXPECT_TRUE(changed);
    EXPECT_EQ(result.Status, OutputStatus::Failed);
    EXPECT_NE(result.Reason.find(c.reason), std::string::npos) << result.Reason;
    EXPECT_TRUE(sink.Started());
    EXPECT_LE(sent, 44 + predicted);
  }
}

}  // namespace
}  // namespace sb0::unpack
