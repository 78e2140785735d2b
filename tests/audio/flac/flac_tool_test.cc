// The FLAC encoder's files held against the flac and metaflac tools, run as programs: every
// format passes `flac -t` and `flac -d` gives back the WAV data; the tags and the blocks read
// back; a file written into a pipe as it is made decodes from the pipe; and the files are no
// larger than `flac -5` makes of the same samples. Skipped where the tools are not installed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "audio/flac/flac_encoder.h"
#include "fixtures/files.h"
#include "fixtures/run_process.h"
#include "flac_test_support.h"

namespace sb0::audio {
namespace {

using testing::Bytes;
using testing::Layout;

class FlacToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    flac_ = testing::FindOnPath("flac");
    metaflac_ = testing::FindOnPath("metaflac");
    if (flac_.empty() || metaflac_.empty()) GTEST_SKIP() << "flac and metaflac are not installed";
  }

  // Runs a tool; its output, or a failure naming what it printed.
  std::string Run(const std::vector<std::string>& command) {
    const testing::ProcessResult r = testing::RunProcess(command);
    EXPECT_TRUE(r.Exited && r.ExitStatus == 0)
        << command[0] << " " << command[1] << ": " << r.Stderr;
    return r.Stdout;
  }

  std::string flac_, metaflac_;
  testing::TempDir dir_;
};

TEST_F(FlacToolTest, EveryFormatPassesTheTestAndDecodesToTheWavData) {
  struct Case {
    const char* what;
    PcmLayout layout;
    std::size_t frames;
    bool rewritable;
  };
  const Case cases[] = {
      {"8-bit mono 11025 Hz", Layout(11025, 1, 8), 5000, true},
      {"8-bit stereo 22050 Hz", Layout(22050, 2, 8), 5000, true},
      {"16-bit mono 22050 Hz", Layout(22050, 1, 16), 9000, true},
      {"16-bit stereo 44100 Hz", Layout(44100, 2, 16), 9000, true},
      {"16-bit stereo 48000 Hz, to a stream", Layout(48000, 2, 16), 9000, false},
      {"16-bit mono at 700000 Hz", Layout(700000, 1, 16), 3000, true},
      {"16-bit, 3 channels", Layout(32000, 3, 16), 3000, true},
      {"8-bit, 8 channels", Layout(8000, 8, 8), 3000, true},
      {"24-bit stereo 96000 Hz", Layout(96000, 2, 24), 5000, true},
      {"32-bit stereo 44100 Hz", Layout(44100, 2, 32), 5000, true},
      {"no frames", Layout(44100, 2, 16), 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes pcm = testing::TestPcm(c.layout, c.frames, 11);
    FlacSettings settings;
    settings.Frames = c.frames;
    settings.HoldBytes = 0;
    const std::string file = dir_ / "x.flac", wav = dir_ / "x.wav";
    testing::WriteFileBytes(file, testing::Encode(c.layout, pcm, settings, c.rewritable).File);
    Run({flac_, "-t", "-s", file});
    Run({flac_, "-d", "-s", "-f", "-o", wav, file});
    EXPECT_TRUE(testing::WavDataChunk(testing::ReadFileBytes(wav)) == pcm);
  }
}

TEST_F(FlacToolTest, MetaflacReadsTheTagsAndTheSmallPadding) {
  const PcmLayout mono = Layout(22050, 1, 16);
  FlacSettings settings;
  settings.Frames = 11025;
  settings.Tags = {{"TITLE", "beep.wav"}, {"ALBUM", "level1.sb0"}, {"COMMENT", "caf\xC3\xA9"}};
  const std::string file = dir_ / "tagged.flac";
  testing::WriteFileBytes(
      file, testing::Encode(mono, testing::TestPcm(mono, 11025, 1), settings, true).File);
  EXPECT_EQ(Run({metaflac_, "--export-tags-to=-", file}),
            "TITLE=beep.wav\nALBUM=level1.sb0\nCOMMENT=caf\xC3\xA9\n");
  EXPECT_NE(Run({metaflac_, "--list", "--block-type=PADDING", file}).find("length: 512\n"),
            std::string::npos);
  EXPECT_EQ(Run({metaflac_, "--list", "--block-type=SEEKTABLE", file}), "");
  EXPECT_EQ(Run({metaflac_, "--show-total-samples", file}), "11025\n");
}

// Writes the file into the standard input of a shell command as it is made, with the frame
// count known first and nothing held: the header goes out before the first frame.
int EncodeIntoPipe(const std::string& command, const PcmLayout& layout, const Bytes& pcm) {
  FILE* pipe = popen(command.c_str(), "w");
  if (pipe == nullptr) throw std::runtime_error("cannot start " + command);
  FlacSettings settings;
  settings.Frames = pcm.size() / layout.BlockAlign;
  settings.HoldBytes = 0;
  std::size_t writes = 0;
  FlacEncoder encoder(layout, settings,
                      {[&](std::span<const std::uint8_t> b) {
                         ++writes;
                         if (std::fwrite(b.data(), 1, b.size(), pipe) != b.size()) {
                           throw std::runtime_error("the pipe refused a write");
                         }
                         std::fflush(pipe);
                       },
                       {}});
  for (std::size_t at = 0; at < pcm.size(); at += 4000) {
    encoder.Append(std::span(pcm).subspan(at, std::min<std::size_t>(4000, pcm.size() - at)));
  }
  const FlacWritten written = encoder.Finish();
  EXPECT_FALSE(written.Completed);
  EXPECT_GT(writes, 10u);  // the file went out in pieces, as it was made
  const int status = pclose(pipe);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(FlacToolTest, AFileWrittenIntoAPipeAsItIsMadeDecodesFromThePipe) {
  const PcmLayout stereo = Layout(44100, 2, 16);
  const Bytes pcm = testing::TestPcm(stereo, 44100, 12);
  EXPECT_EQ(EncodeIntoPipe("'" + flac_ + "' -t -s -", stereo, pcm), 0);
  const std::string wav = dir_ / "piped.wav";
  EXPECT_EQ(EncodeIntoPipe("'" + flac_ + "' -d -s -c - > '" + wav + "'", stereo, pcm), 0);
  const Bytes decoded = testing::ReadFileBytes(wav);
  EXPECT_TRUE(testing::WavDataChunk(decoded) == pcm);
  // The WAV header that `flac -d` wrote to its own pipe has the length the FLAC header gave.
  ASSERT_GE(decoded.size(), 44u);
  const std::uint32_t dataSize =
      decoded[40] | decoded[41] << 8 | decoded[42] << 16 | std::uint32_t{decoded[43]} << 24;
  EXPECT_EQ(dataSize, pcm.size());
}

// The audio frames of a file: what follows the last metadata block.
std::size_t FramesBytes(const Bytes& file) {
  for (std::size_t at = 4; at + 4 <= file.size();) {
    const std::size_t length = std::size_t{file[at + 1]} << 16 | file[at + 2] << 8 | file[at + 3];
    const bool last = file[at] & 0x80;
    at += 4 + length;
    if (last) return file.size() - at;
  }
  throw std::runtime_error("no last metadata block");
}

TEST_F(FlacToolTest, FilesAreNoLargerThanFlacLevel5Makes) {
  struct Case {
    const char* what;
    PcmLayout layout;
    std::size_t frames;
  };
  const Case cases[] = {
      {"a short 8-bit sound", Layout(11025, 1, 8), 5512},
      {"half a second of 16-bit mono", Layout(22050, 1, 16), 11025},
      {"ten seconds of 16-bit stereo", Layout(44100, 2, 16), 441000},
      {"two seconds of 24-bit stereo", Layout(48000, 2, 24), 96000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes pcm = testing::TestPcm(c.layout, c.frames, 13);
    const std::string raw = dir_ / "in.raw", reference = dir_ / "ref.flac";
    testing::WriteFileBytes(raw, pcm);
    Run({flac_, "-5", "-s", "-f", "--force-raw-format", "--endian=little",
         c.layout.BitsPerSample == 8 ? "--sign=unsigned" : "--sign=signed",
         "--channels=" + std::to_string(c.layout.Channels),
         "--bps=" + std::to_string(c.layout.BitsPerSample),
         "--sample-rate=" + std::to_string(c.layout.SampleRate), "-o", reference, raw});
    const Bytes theirs = testing::ReadFileBytes(reference);
    FlacSettings settings;
    settings.Frames = c.frames;
    const Bytes ours = testing::Encode(c.layout, pcm, settings, true).File;
    const double whole = static_cast<double>(ours.size()) / static_cast<double>(theirs.size());
    const double frames =
        static_cast<double>(FramesBytes(ours)) / static_cast<double>(FramesBytes(theirs));
    std::printf("  %-32s %9zu bytes, flac -5 %9zu: %.3f (frames alone %.4f)\n", c.what, ours.size(),
                theirs.size(), whole, frames);
    EXPECT_LE(whole, 1.02);
    EXPECT_LE(frames, 1.02);
  }
}

}  // namespace
}  // namespace sb0::audio
