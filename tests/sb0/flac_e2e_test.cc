// sb0 extract --format flac, cat --format flac and replace --from FLAC files, end to end: every
// FLAC file decodes (by libFLAC in the test, and by the flac tool where it is installed) to the
// data chunk of the WAV file the same bank's WAV extraction writes, its tags say where it came
// from, a file FLAC cannot hold stays WAV with a warning, the names follow the format in every
// command, and a directory of FLAC files goes back into the bank. Under Wine against the Windows
// programs too.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/run_process.h"
#include "fixtures/stream_parts.h"
#include "flac_test_support.h"

namespace sb0::e2e {
namespace {

using testing::BankBuilder;
using testing::StreamPartSpec;

// A tone that rises slowly, channel 1 quieter and behind: it survives the ADPCM encoder.
std::vector<std::int16_t> Tone(std::size_t frames, int channels, double start) {
  std::vector<std::int16_t> out;
  double phase = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    phase += 2 * std::numbers::pi * (start + static_cast<double>(i) / 40) / 22050;
    for (int c = 0; c < channels; ++c) {
      out.push_back(
          static_cast<std::int16_t>(std::lround((c == 0 ? 12000 : 6000) * std::sin(phase - c))));
    }
  }
  return out;
}

Bytes Pcm(std::uint32_t rate, int channels, int bits, std::size_t frames, std::uint32_t seed) {
  return testing::TestPcm(
      testing::Layout(rate, static_cast<std::uint16_t>(channels), static_cast<std::uint16_t>(bits)),
      frames, seed);
}

std::uint16_t Le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

// The tags of a FLAC file, NAME=value in order.
std::vector<std::string> TagsOf(const Bytes& flac) { return testing::DecodeFlac(flac).Tags; }

// A bank in the test's directory:
//   0 u8mono.wav (8-bit mono 11025)   1 u8stereo.wav (8-bit stereo 22050)
//   2 s16mono.wav (16-bit mono 44100)  3 s16stereo.wav (16-bit stereo 48000)
//   4 s24.wav (24-bit mono 96000)      5, 6 mono parts (lvl_1)   7 a stereo part (lvl_2)
class FlacTest : public ::testing::Test {
 protected:
  void SetUp() override {
    flac_ = testing::FindOnPath("flac");
    sox_ = testing::FindOnPath("sox");
    BankBuilder bank;
    bank.AddInBankSound("u8mono.wav", Pcm(11025, 1, 8, 3001, 1), {8, 1, 11025});
    bank.AddInBankSound("u8stereo.wav", Pcm(22050, 2, 8, 3000, 2), {8, 2, 22050});
    bank.AddInBankSound("s16mono.wav", Pcm(44100, 1, 16, 5000, 3), {16, 1, 44100});
    bank.AddInBankSound("s16stereo.wav", Pcm(48000, 2, 16, 4000, 4), {16, 2, 48000});
    bank.AddInBankSound("s24.wav", Pcm(96000, 1, 24, 4000, 5), {24, 1, 96000});
    testing::StreamFileBuilder stream;
    const StreamPartSpec parts[] = {testing::EncodedPart(Tone(6000, 1, 200), false, 4, {}),
                                    testing::EncodedPart(Tone(4000, 1, 500), false, 0, {}),
                                    testing::EncodedPart(Tone(3000, 2, 300), true, 0, {})};
    for (const StreamPartSpec& part : parts) {
      bank.AddStreamPart("music.str", stream.Append(part), testing::StreamPartSize(part),
                         {16, part.Stereo ? 2 : 1, 22050});
    }
    stream.WriteTo(At("music.str"));
    bank.WriteTo(At("lvl.sb0"));
  }

  std::string At(const std::string& relative) const { return dir_ / relative; }
  Bytes Read(const std::string& relative) const { return testing::ReadFileBytes(At(relative)); }
  ProcessResult Sb0(const std::vector<std::string>& args) {
    return RunCompanion(args, dir_.Path());
  }
  ProcessResult Host(const std::vector<std::string>& command) {
    testing::ProcessOptions options;
    options.WorkingDirectory = dir_.Path();
    return testing::RunProcess(command, options);
  }

  // The FLAC file holds the samples of the WAV file: as libFLAC decodes it, and as the flac
  // tool tests and decodes it where it is installed.
  void ExpectSameSamples(const std::string& flacFile, const std::string& wavFile) {
    SCOPED_TRACE(flacFile);
    const Bytes wav = Read(wavFile);
    const Bytes data = testing::WavDataChunk(wav);
    const Bytes flac = Read(flacFile);
    const testing::DecodedFlac decoded = testing::DecodeFlac(flac);
    ASSERT_EQ(decoded.Error, "");
    EXPECT_TRUE(decoded.Md5Checked);
    EXPECT_EQ(decoded.Channels, Le16(wav, 22));
    EXPECT_EQ(decoded.Rate, static_cast<unsigned>(wav[24] | wav[25] << 8 | wav[26] << 16));
    EXPECT_EQ(decoded.Bits, Le16(wav, 34));
    EXPECT_EQ(testing::WavDataOf(decoded.Samples, decoded.Bits), data);
    if (flac_.empty()) return;
    const ProcessResult tested = Host({flac_, "-t", "-s", flacFile});
    EXPECT_EQ(tested.ExitStatus, 0) << tested.Stderr;
    const ProcessResult d = Host({flac_, "-d", "-s", "-f", "-o", "decoded.wav", flacFile});
    ASSERT_EQ(d.ExitStatus, 0) << d.Stderr;
    EXPECT_EQ(testing::WavDataChunk(Read("decoded.wav")), data) << "as the flac tool decodes it";
  }

  std::string flac_, sox_;
  testing::TempDir dir_;
};

TEST_F(FlacTest, EveryFormatDecodesToTheWavExtractionsData) {
  for (const bool parts : {false, true}) {
    SCOPED_TRACE(parts ? "--parts" : "group files");
    const std::string wav = parts ? "wp" : "w", flac = parts ? "fp" : "f";
    std::vector<std::string> args{"extract", "-q", "-o", wav};
    if (parts) args.push_back("--parts");
    args.push_back("lvl.sb0");
    ExpectRun(Sb0(args), "");
    args[3] = flac;
    args.insert(args.begin() + 1, {"--format", "flac"});
    ExpectRun(Sb0(args), "");
    const std::vector<std::string> names =
        parts ? std::vector<std::string>{"u8mono", "u8stereo", "s16mono", "s16stereo",
                                         "s24",    "lvl_1.1",  "lvl_1.2", "lvl_2.1"}
              : std::vector<std::string>{"u8mono", "u8stereo", "s16mono", "s16stereo",
                                         "s24",    "lvl_1",    "lvl_2"};
    std::vector<std::string> listed;
    for (const std::string& name : names) listed.push_back(name + ".flac");
    std::vector<std::string> found = testing::ListDirectory(At(flac + "/lvl"));
    std::sort(listed.begin(), listed.end());
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, listed);
    for (const std::string& name : names) {
      ExpectSameSamples(flac + "/lvl/" + name + ".flac", wav + "/lvl/" + name + ".wav");
    }
    // The files of the bank are shared out over the workers; one worker writes the same bytes.
    *std::find(args.begin(), args.end(), flac) = flac + "1";
    args.insert(args.begin() + 1, {"--jobs", "1"});
    ExpectRun(Sb0(args), "");
    for (const std::string& name : names) {
      EXPECT_EQ(Read(flac + "1/lvl/" + name + ".flac"), Read(flac + "/lvl/" + name + ".flac"))
          << name;
    }
  }
  // The tags of an in-bank sound, a group file and a part's file.
  const std::string encoder = "ENCODER=sb0 ";
  std::vector<std::string> tags = TagsOf(Read("f/lvl/s16mono.flac"));
  ASSERT_EQ(tags.size(), 6u);
  EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.end() - 1),
            (std::vector<std::string>{"TITLE=s16mono.wav", "ALBUM=lvl.sb0", "SB0_BANK=lvl.sb0",
                                      "SB0_ENTRY=2", "SB0_KIND=in_bank"}));
  EXPECT_EQ(tags.back().rfind(encoder, 0), 0u) << tags.back();
  tags = TagsOf(Read("f/lvl/lvl_1.flac"));
  EXPECT_EQ(std::vector<std::string>(tags.begin(), tags.end() - 1),
            (std::vector<std::string>{"TITLE=lvl_1.flac", "ALBUM=lvl.sb0", "SB0_BANK=lvl.sb0",
                                      "SB0_ENTRY=5", "SB0_ENTRY=6", "SB0_KIND=group",
                                      "SB0_STREAM_FILE=music.str"}));
  tags = TagsOf(Read("fp/lvl/lvl_1.2.flac"));
  EXPECT_EQ(
      std::vector<std::string>(tags.begin(), tags.end() - 1),
      (std::vector<std::string>{"TITLE=lvl_1.2.flac", "ALBUM=lvl.sb0", "SB0_BANK=lvl.sb0",
                                "SB0_ENTRY=6", "SB0_KIND=part", "SB0_STREAM_FILE=music.str"}));
}

// cat writes the FLAC file into a pipe, its header set before the first frame: the flac tool
// decodes it from the pipe. A sound FLAC cannot hold goes out as the WAV file, with a warning.
TEST_F(FlacTest, CatWritesFlacIntoAPipe) {
  ExpectRun(Sb0({"extract", "-q", "-o", "w", "lvl.sb0"}), "");
  for (const char* name : {"lvl_1.flac", "s16stereo.flac", "u8mono.wav"}) {
    SCOPED_TRACE(name);
    const ProcessResult r = Sb0({"cat", "--format", "flac", "lvl.sb0", name});
    ASSERT_EQ(r.ExitStatus, 0) << r.Stderr;
    EXPECT_EQ(r.Stderr, "");
    testing::WriteFileBytes(At("cat.flac"), testing::ToBytes(r.Stdout));
    const std::string stem = std::string(name).substr(0, std::string(name).rfind('.'));
    ExpectSameSamples("cat.flac", "w/lvl/" + stem + ".wav");
    if (flac_.empty()) continue;
    // Through a pipe, as a player reads it.
    // The command comes in as the script's arguments: no word of it is read by the shell.
    std::vector<std::string> command{"/bin/bash", "-c",
                                     "set -o pipefail; \"${@:2}\" | \"$1\" -d -c -s - > piped.wav",
                                     "bash", flac_};
    for (const std::string& word : CompanionCommand({"cat", "--format", "flac", "lvl.sb0", name})) {
      command.push_back(word);
    }
    const ProcessResult piped = Host(command);
    ASSERT_EQ(piped.ExitStatus, 0) << piped.Stderr;
    EXPECT_EQ(testing::WavDataChunk(Read("piped.wav")),
              testing::WavDataChunk(Read("w/lvl/" + stem + ".wav")));
  }
}

// Formats FLAC cannot hold exactly (bits that are no whole number of bytes, more than 8
// channels, a rate of 0 or above what FLAC stores, data that ends inside a frame) stay WAV: the
// very file the WAV extraction writes, under its .wav name, with a warning, and exit 1. check
// and the dry run foresee it, and cat writes such a sound as WAV with the same warning.
TEST_F(FlacTest, FormatsFlacCannotHoldStayWavWithAWarning) {
  BankBuilder bank;
  bank.AddInBankSound("twelve.wav", Pcm(22050, 1, 8, 3000, 1), {12, 1, 22050});
  bank.AddInBankSound("nine.wav", Pcm(22050, 9, 16, 100, 2), {16, 9, 22050});
  bank.AddInBankSound("norate.wav", Pcm(22050, 1, 16, 100, 3), {16, 1, 0});
  bank.AddInBankSound("fast.wav", Pcm(22050, 1, 16, 100, 4), {16, 1, 2000000});
  Bytes ragged = Pcm(22050, 2, 16, 1000, 5);
  ragged.resize(ragged.size() - 1);
  bank.AddInBankSound("ragged.wav", ragged, {16, 2, 22050});
  bank.AddInBankSound("fine.wav", Pcm(22050, 1, 16, 1000, 6), {16, 1, 22050});
  bank.WriteTo(At("odd.sb0"));
  const std::string out = ShownPath("f/odd/");
  const std::vector<std::string> fallbacks = {
      out +
          "twelve.wav: warning: entry 0: FLAC cannot hold its samples exactly (12 bits per "
          "sample are not a whole number of bytes): it is written as WAV",
      out +
          "nine.wav: warning: entry 1: FLAC cannot hold its samples exactly (9 channels: FLAC "
          "holds 1 to 8): it is written as WAV",
      out +
          "norate.wav: warning: entry 2: FLAC cannot hold its samples exactly (a sample rate of "
          "0 Hz: FLAC holds 1 to 1048575 Hz): it is written as WAV",
      out +
          "fast.wav: warning: entry 3: FLAC cannot hold its samples exactly (a sample rate of "
          "2000000 Hz: FLAC holds 1 to 1048575 Hz): it is written as WAV",
      out +
          "ragged.wav: warning: entry 4: FLAC cannot hold its samples exactly (data of 3999 "
          "bytes, which ends inside a frame of 4 bytes): it is written as WAV"};
  const auto hasEvery = [&](const std::string& text) {
    for (const std::string& line : fallbacks) {
      EXPECT_NE(text.find(line + "\n"), std::string::npos) << "missing: " << line << "\nin:\n"
                                                           << text;
    }
  };
  const ProcessResult check = Sb0({"check", "--format", "flac", "odd.sb0", NativePath("f/odd")});
  EXPECT_EQ(check.ExitStatus, 1) << check.Stderr;
  hasEvery(check.Stderr);
  const ProcessResult dry = Sb0({"extract", "--format", "flac", "--dry-run", "-o", "f", "odd.sb0"});
  EXPECT_EQ(dry.ExitStatus, 1) << dry.Stderr;
  hasEvery(dry.Stderr);
  EXPECT_EQ(dry.Stdout.substr(0, dry.Stdout.find("odd.sb0:")),
            out + "twelve.wav\n" + out + "nine.wav\n" + out + "norate.wav\n" + out + "fast.wav\n" +
                out + "ragged.wav\n" + out + "fine.flac\n");

  ASSERT_EQ(Sb0({"extract", "-q", "-o", "w", "odd.sb0"}).ExitStatus, 1);
  const ProcessResult r = Sb0({"extract", "-q", "--format", "flac", "-o", "f", "odd.sb0"});
  EXPECT_EQ(r.ExitStatus, 1) << r.Stderr;
  hasEvery(r.Stderr);
  for (const char* name : {"twelve.wav", "nine.wav", "norate.wav", "fast.wav", "ragged.wav"}) {
    EXPECT_EQ(Read(std::string("f/odd/") + name), Read(std::string("w/odd/") + name)) << name;
  }
  ExpectSameSamples("f/odd/fine.flac", "w/odd/fine.wav");

  const ProcessResult cat = Sb0({"cat", "--format", "flac", "odd.sb0", "nine.flac"});
  EXPECT_EQ(cat.ExitStatus, 1);
  EXPECT_EQ(cat.Stderr,
            "odd.sb0: warning: \"nine.wav\": FLAC cannot hold its samples exactly (9 channels: "
            "FLAC holds 1 to 8): it is written as WAV\n");
  EXPECT_EQ(testing::ToBytes(cat.Stdout), Read("w/odd/nine.wav"));
}

// The names follow the format everywhere: two sounds whose FLAC names meet ("x.wav" and "x")
// are both kept, the later under "x.flac"; --select, --dry-run, the manifest, list and cat all
// take the final names. The manifest's SHA-256 is that of each file as it stays.
TEST_F(FlacTest, NamesFollowTheFormatAndTheManifestHashesTheFiles) {
  BankBuilder bank;
  bank.AddInBankSound("x.wav", Pcm(22050, 1, 16, 1000, 1));
  bank.AddInBankSound("x", Pcm(22050, 1, 16, 1200, 2));
  bank.AddInBankSound("y.WAV", Pcm(22050, 1, 16, 800, 3));
  bank.WriteTo(At("n.sb0"));
  ASSERT_EQ(Sb0({"extract", "-q", "-o", "w", "n.sb0"}).ExitStatus, 0);
  const std::string out = ShownPath("f/n/");
  const ProcessResult r =
      Sb0({"extract", "-q", "--format", "flac", "-o", "f", "--manifest", "m.json", "n.sb0"});
  EXPECT_EQ(r.ExitStatus, 1);
  EXPECT_EQ(r.Stderr, out +
                          "x.flac: warning: entries 0 (\"x.wav\") and 1 (\"x\") would both be "
                          "written as \"x.flac\": entry 0's sound is written as \"x~2.flac\" "
                          "instead\n");
  ExpectSameSamples("f/n/x~2.flac", "w/n/x.wav");
  ExpectSameSamples("f/n/x.flac", "w/n/x");
  ExpectSameSamples("f/n/y.flac", "w/n/y.WAV");

  const nlohmann::json manifest = nlohmann::json::parse(Read("m.json"));
  std::vector<std::string> paths;
  for (const nlohmann::json& file : manifest["files"]) {
    const std::string path = file["path"]["text"];
    paths.push_back(path);
    EXPECT_EQ(file["format"]["container"], "flac");
    EXPECT_TRUE(file["format"]["format_tag"].is_null());
    const std::string host = "f/n/" + path.substr(out.size());
    EXPECT_EQ(file["bytes"], Read(host).size());
    const ProcessResult sum = Host({"/usr/bin/sha256sum", "--", host});
    EXPECT_EQ(file["sha256"], sum.Stdout.substr(0, 64)) << host;
  }
  EXPECT_EQ(paths, (std::vector<std::string>{out + "x~2.flac", out + "x.flac", out + "y.flac"}));

  const ProcessResult selected =
      Sb0({"extract", "--format", "flac", "--dry-run", "--select", "x~2.flac", "-o", "f", "n.sb0"});
  EXPECT_EQ(selected.Stdout.substr(0, selected.Stdout.find('\n') + 1), out + "x~2.flac\n");
  EXPECT_EQ(selected.Stdout.find(out + "x.flac"), std::string::npos);

  const nlohmann::json listed =
      nlohmann::json::parse(Sb0({"list", "--json", "--format", "flac", "n.sb0"}).Stdout);
  std::vector<std::string> extractNames;
  for (const nlohmann::json& e : listed["banks"][0]["entries"]) {
    extractNames.push_back(e["extract_file"]["text"]);
  }
  EXPECT_EQ(extractNames, (std::vector<std::string>{"x~2.flac", "x.flac", "y.flac"}));

  for (const auto& [name, file] : std::map<std::string, std::string>{
           {"x~2.flac", "f/n/x~2.flac"}, {"x.flac", "f/n/x.flac"}, {"y.WAV", "f/n/y.flac"}}) {
    SCOPED_TRACE(name);
    const ProcessResult cat = Sb0({"cat", "--format", "flac", "n.sb0", name});
    ASSERT_EQ(cat.ExitStatus, 0) << cat.Stderr;
    EXPECT_EQ(testing::DecodeFlac(testing::ToBytes(cat.Stdout)).Samples,
              testing::DecodeFlac(Read(file)).Samples);
  }
}

// replace --from takes the FLAC files extract wrote: unchanged, nothing changes; one edited
// (sox, a gain), sb0decode of the new bank gives the edited samples. A directory with both the
// WAV and the FLAC file of one output is refused for that name, with nothing written.
TEST_F(FlacTest, ReplaceTakesTheFlacFilesBack) {
  if (sox_.empty()) GTEST_SKIP() << "sox is not installed";
  ASSERT_EQ(Sb0({"extract", "-q", "--format", "flac", "-o", "x", "lvl.sb0"}).ExitStatus, 0);
  ASSERT_EQ(Sb0({"extract", "-q", "-o", "w", "lvl.sb0"}).ExitStatus, 0);
  const ProcessResult same = Sb0({"replace", "lvl.sb0", "--from", NativePath("x/lvl"), "-o", "m"});
  EXPECT_EQ(same.ExitStatus, 0) << same.Stderr;
  EXPECT_EQ(same.Stdout,
            "lvl.sb0: 0 changed, 8 unchanged, 0 warnings; nothing changed, nothing "
            "written\n");

  const ProcessResult gain =
      Host({sox_, "x/lvl/s16stereo.flac", "-b", "16", "edited.flac", "gain", "-4"});
  ASSERT_EQ(gain.ExitStatus, 0) << gain.Stderr;
  testing::WriteFileBytes(At("x/lvl/s16stereo.flac"), Read("edited.flac"));
  const ProcessResult r = Sb0({"replace", "lvl.sb0", "--from", NativePath("x/lvl"), "-o", "m"});
  EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_NE(r.Stdout.find("entry 3 s16stereo.flac: 16-bit stereo 48000 Hz"), std::string::npos)
      << r.Stdout;
  EXPECT_NE(r.Stdout.find("1 changed, 7 unchanged"), std::string::npos) << r.Stdout;
  const ProcessResult decoded = RunTool({NativePath("m/lvl.sb0"), "d", "/q"}, dir_.Path());
  ASSERT_TRUE(decoded.Exited);
  EXPECT_EQ(testing::WavDataChunk(Read("d/s16stereo.wav")),
            testing::WavDataOf(testing::DecodeFlac(Read("edited.flac")).Samples, 16));
  EXPECT_EQ(Read("d/s16mono.wav"), Read("w/lvl/s16mono.wav")) << "the others as they were";

  // Both forms of one output.
  testing::WriteFileBytes(At("x/lvl/s16mono.wav"), Read("w/lvl/s16mono.wav"));
  const ProcessResult both = Sb0({"replace", "lvl.sb0", "--from", NativePath("x/lvl"), "-o", "m2"});
  EXPECT_EQ(both.ExitStatus, 2);
  EXPECT_NE(both.Stderr.find(ShownPath("x/lvl/s16mono.wav") + ": error: this file and " +
                             ShownPath("x/lvl/s16mono.flac") +
                             " both stand for entry 2, one in FLAC and one in WAV: it is "
                             "ambiguous which holds the sound; keep one of them\n"),
            std::string::npos)
      << both.Stderr;
  EXPECT_FALSE(testing::PathExists(At("m2"))) << "nothing written";
}

}  // namespace
}  // namespace sb0::e2e
