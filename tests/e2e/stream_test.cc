// Streamed parts end to end: stream files beside the bank, lead-in plus decoded ADPCM, every
// part from its own header's state, and the grouping of parts into numbered files.
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numbers>

#include "e2e/harness.h"
#include "fixtures/adpcm_encoder.h"
#include "fixtures/stream_parts.h"

namespace sb0::e2e {
namespace {

using testing::BankBuilder;
using testing::ExpectedWav;
using testing::ExpectedWavWithSizes;
using testing::Format;
using testing::PartOutput;
using testing::PatternBytes;
using testing::StreamFileBuilder;
using testing::StreamPartSpec;

Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

StreamPartSpec RandomPart(std::uint8_t stereo, std::uint16_t leadInSamples, std::size_t adpcmBytes,
                          std::uint8_t seed) {
  return testing::PatternPart(stereo, leadInSamples, adpcmBytes, seed);
}

class StreamTest : public ToolTest {
 protected:
  // Runs "bank.sb0 out /q" in the test's directory and expects the progress line to end in
  // `tail`.
  void RunBank(const BankBuilder& bank, const std::string& tail, ProcessOptions options = {}) {
    bank.WriteTo(At("bank.sb0"));
    ExpectRun(Run({"bank.sb0", "out", "/q"}, std::move(options)),
              Prefix("bank.sb0") + tail + kLineEnd);
  }
  std::vector<std::string> OutFiles() { return testing::ListDirectory(At("out")); }
};

// One part per bank, checked byte for byte: the sizes the format works out, and every header
// field that changes what the part adds.
TEST_F(StreamTest, OnePartIsItsLeadInThenItsDecodedSamples) {
  struct Case {
    const char* what;
    StreamPartSpec part;
    std::int64_t dataSizeChange;  // DataSize differs from the part's bytes by this much
    std::size_t wantAdded;        // bytes the part adds to its group file
  };
  auto with = [](StreamPartSpec p, auto change) {
    change(p);
    return p;
  };
  const Case cases[] = {
      {"mono, DataSize 138, 5 lead-in samples", RandomPart(0, 5, 100, 1), 0, 410},
      {"stereo, DataSize 148, 5 lead-in frames", RandomPart(1, 5, 100, 2), 0, 420},
      {"Stereo 2 is mono", RandomPart(2, 5, 100, 3), 0, 410},
      {"Stereo 255 is mono", RandomPart(255, 4, 50, 4), 0, 208},
      {"no lead-in", RandomPart(1, 0, 64, 5), 0, 256},
      {"lead-in equal to the body", RandomPart(1, 8, 0, 6), 0, 32},
      {"predictors 0x8000 and 0x7FFF",
       with(RandomPart(1, 0, 40, 7),
            [](StreamPartSpec& p) {
              p.Predictor0 = 0x8000;
              p.Predictor1 = 0x7FFF;
            }),
       0, 160},
      {"mono keeps channel 1 out of it",
       with(RandomPart(0, 0, 40, 8), [](StreamPartSpec& p) { p.Predictor1 = 0x1234; }), 0, 160},
      {"step indexes above 88 start at 88",
       with(RandomPart(1, 0, 40, 9),
            [](StreamPartSpec& p) {
              p.StepIndex0 = 200;
              p.StepIndex1 = 89;
            }),
       0, 160},
      {"lead-in above the body: the whole body, nothing decoded", RandomPart(0, 100, 0, 10), -180,
       20},
      {"DataSize 28: the part adds nothing", RandomPart(0, 5, 10, 11), -20, 0},
      {"DataSize below 28: the part adds nothing", RandomPart(0, 5, 10, 12), -30, 0},
      {"DataSize 0", RandomPart(1, 5, 10, 13), -58, 0},
      {"DataSize 0xFFFFFFFF: only what the file holds, nothing allocated for the rest",
       RandomPart(1, 5, 100, 14), 0xFFFFFFFFll - 148, 420},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    StreamFileBuilder stream;
    const std::uint32_t offset = stream.Place(77, c.part);
    stream.WriteTo(dir / "s.str");
    const auto dataSize =
        static_cast<std::uint32_t>(testing::StreamPartSize(c.part) + c.dataSizeChange);
    BankBuilder bank;
    bank.AddStreamPart("s.str", offset, dataSize, {16, 2, 32000});
    bank.WriteTo(dir / "bank.sb0");
    ExpectRun(RunTool({"bank.sb0", "out", "/q"}, dir.Path()), Prefix("bank.sb0") + "." + kLineEnd);
    const Bytes added = PartOutput(stream.Build(), offset, dataSize);
    EXPECT_EQ(added.size(), c.wantAdded);
    ExpectFile(dir / "out/bank_1.wav", ExpectedWav(16, 2, 32000, added));
    EXPECT_EQ(testing::ListDirectory(dir / "out"), std::vector<std::string>{"bank_1.wav"});
  }
}

// A sine through the encoder and back: close to the signal on each channel, which catches
// nibble-order, channel-swap and state faults that random codes hide; and exactly what the plain
// decoder gives. Long enough to cross the tool's chunk boundaries.
TEST_F(StreamTest, EncodedSineComesBackOnItsOwnChannels) {
  for (const bool stereo : {false, true}) {
    SCOPED_TRACE(stereo ? "stereo" : "mono");
    testing::TempDir dir;
    const std::size_t frames = 150000;
    const int channels = stereo ? 2 : 1;
    std::vector<std::int16_t> signal;
    for (std::size_t i = 0; i < frames; ++i) {
      const double t = static_cast<double>(i) / 22050.0;
      signal.push_back(static_cast<std::int16_t>(12000 * std::sin(2 * std::numbers::pi * 440 * t)));
      if (stereo) {
        signal.push_back(
            static_cast<std::int16_t>(-6000 * std::sin(2 * std::numbers::pi * 150 * t) + 3000));
      }
    }
    const std::size_t leadInFrames = 300;
    StreamPartSpec part;
    part.Stereo = stereo ? 1 : 0;
    part.LeadInSamples = static_cast<std::uint16_t>(leadInFrames);
    part.LeadIn = testing::SampleBytes(
        std::span(signal).first(leadInFrames * static_cast<std::size_t>(channels)));
    const std::span<const std::int16_t> coded =
        std::span(signal).subspan(leadInFrames * static_cast<std::size_t>(channels));
    audio::AdpcmState state;
    state.Channels[0] = {coded[0], 20};
    state.Channels[1] = {stereo ? coded[1] : 0, 20};
    part.Predictor0 = static_cast<std::uint16_t>(state.Channels[0].Predictor);
    part.StepIndex0 = 20;
    part.Predictor1 = static_cast<std::uint16_t>(state.Channels[1].Predictor);
    part.StepIndex1 = 20;
    part.Adpcm = tools::EncodeAdpcm(coded, state, stereo);
    StreamFileBuilder stream;
    stream.Append(part);
    stream.WriteTo(dir / "sine.str");
    BankBuilder bank;
    bank.AddStreamPart("sine.str", 0, testing::StreamPartSize(part), {16, channels, 22050});
    bank.WriteTo(dir / "bank.sb0");
    ExpectRun(RunTool({"bank.sb0", "out", "/q"}, dir.Path()), Prefix("bank.sb0") + "." + kLineEnd);

    const Bytes file = testing::ReadFileBytes(dir / "out/bank_1.wav");
    ASSERT_EQ(file.size(), 44 + signal.size() * 2);
    ExpectFile(dir / "out/bank_1.wav",
               ExpectedWav(16, channels, 22050,
                           PartOutput(stream.Build(), 0, testing::StreamPartSize(part))));
    // The lead-in is the signal itself; the codes follow it once the step has grown to the
    // sine's slope (the first frames after the lead-in).
    double worst = 0;
    std::size_t worstAt = 0;
    for (std::size_t i = 0; i < signal.size(); ++i) {
      const std::size_t frame = i / static_cast<std::size_t>(channels);
      if (frame >= leadInFrames && frame < leadInFrames + 32) continue;
      const auto got = static_cast<std::int16_t>(file[44 + 2 * i] | file[45 + 2 * i] << 8);
      const double error = std::abs(static_cast<double>(got) - signal[i]);
      if (error > worst) {
        worst = error;
        worstAt = i;
      }
    }
    EXPECT_LT(worst, 600) << "the decoded signal strays from the sine at sample " << worstAt;
  }
}

// Two entries naming one stream file at two offsets read two parts, each from its own header's
// state: no decoder state passes from one part to the next in one group file.
TEST_F(StreamTest, EveryPartStartsFromItsOwnHeader) {
  StreamFileBuilder stream;
  const StreamPartSpec p1 = RandomPart(1, 2, 30, 20), p2 = RandomPart(1, 3, 30, 21);
  const std::uint32_t o2 = stream.Place(500, p2);
  const std::uint32_t o1 = stream.Place(10, p1);
  stream.WriteTo(At("shared.str"));
  BankBuilder bank;
  bank.AddStreamPart("shared.str", o1, testing::StreamPartSize(p1));
  bank.AddStreamPart("shared.str", o2, testing::StreamPartSize(p2));
  RunBank(bank, ".");
  ExpectFile(At("out/bank_1.wav"),
             ExpectedWav(16, 1, 22050,
                         Concat({PartOutput(stream.Build(), o1, testing::StreamPartSize(p1)),
                                 PartOutput(stream.Build(), o2, testing::StreamPartSize(p2))})));
}

// The mixed bank: a.wav, parts P1 and P2 of one format, an entry of Kind 0, P3 of the same
// format, b.wav. Four files, a dot for each.
TEST_F(StreamTest, MixedBank) {
  StreamFileBuilder stream;
  const StreamPartSpec p1 = RandomPart(0, 4, 20, 30), p2 = RandomPart(0, 0, 25, 31),
                       p3 = RandomPart(0, 6, 15, 32);
  const std::uint32_t o1 = stream.Append(p1), o2 = stream.Append(p2), o3 = stream.Append(p3);
  stream.WriteTo(At("parts.str"));
  const Bytes a = PatternBytes(11, 33), b = PatternBytes(12, 34);
  const Format f{16, 1, 22050};
  BankBuilder bank;
  bank.AddInBankSound("a.wav", a, {8, 2, 8000});
  bank.AddStreamPart("parts.str", o1, testing::StreamPartSize(p1), f);
  bank.AddStreamPart("parts.str", o2, testing::StreamPartSize(p2), f);
  bank.AddOther(0);
  bank.AddStreamPart("parts.str", o3, testing::StreamPartSize(p3), f);
  bank.AddInBankSound("b.wav", b, {16, 2, 44100});
  RunBank(bank, "....");
  EXPECT_EQ(OutFiles(), (std::vector<std::string>{"a.wav", "b.wav", "bank_1.wav", "bank_2.wav"}));
  const Bytes& s = stream.Build();
  ExpectFile(At("out/a.wav"), ExpectedWav(8, 2, 8000, a));
  ExpectFile(At("out/bank_1.wav"),
             ExpectedWav(16, 1, 22050,
                         Concat({PartOutput(s, o1, testing::StreamPartSize(p1)),
                                 PartOutput(s, o2, testing::StreamPartSize(p2))})));
  ExpectFile(At("out/bank_2.wav"),
             ExpectedWav(16, 1, 22050, PartOutput(s, o3, testing::StreamPartSize(p3))));
  ExpectFile(At("out/b.wav"), ExpectedWav(16, 2, 44100, b));
}

// Which entries end a group: a part of another format in any one field, an in-bank sound, an
// entry of another kind, and a format field beyond 16 bits, which never matches.
TEST_F(StreamTest, GroupsEndWhereTheFormatOrTheRunOfPartsEnds) {
  const Format a{16, 1, 22050};
  struct Entry {
    char kind;  // 'p' streamed part, 'i' in-bank sound, 'o' another kind
    Format format;
  };
  struct Case {
    const char* what;
    std::vector<Entry> entries;
    std::vector<std::vector<int>> groups;  // the part indexes (in entry order) of each group file
    std::size_t dots;
  };
  const Case cases[] = {
      {"A A B A, B differs in bits",
       {{'p', a}, {'p', a}, {'p', {8, 1, 22050}}, {'p', a}},
       {{0, 1}, {2}, {3}},
       3},
      {"A A B A, B differs in channels",
       {{'p', a}, {'p', a}, {'p', {16, 2, 22050}}, {'p', a}},
       {{0, 1}, {2}, {3}},
       3},
      {"A A B A, B differs in rate",
       {{'p', a}, {'p', a}, {'p', {16, 1, 22051}}, {'p', a}},
       {{0, 1}, {2}, {3}},
       3},
      {"part, in-bank sound, part", {{'p', a}, {'i', a}, {'p', a}}, {{0}, {2}}, 3},
      {"part, Kind 0, part", {{'p', a}, {'o', a}, {'p', a}}, {{0}, {2}}, 2},
      {"Channels 65537 twice",
       {{'p', {16, 65537, 22050}}, {'p', {16, 65537, 22050}}},
       {{0}, {1}},
       2},
      {"BitsPerSample 0x10010 twice",
       {{'p', {0x10010, 1, 22050}}, {'p', {0x10010, 1, 22050}}},
       {{0}, {1}},
       2},
      {"negative rate twice still matches", {{'p', {16, 1, -5}}, {'p', {16, 1, -5}}}, {{0, 1}}, 1},
      {"three of one format", {{'p', a}, {'p', a}, {'p', a}}, {{0, 1, 2}}, 1},
      {"eleven groups: the counter in plain decimal",
       {{'p', a}, {'o', a}, {'p', a}, {'o', a}, {'p', a}, {'o', a}, {'p', a},
        {'o', a}, {'p', a}, {'o', a}, {'p', a}, {'o', a}, {'p', a}, {'o', a},
        {'p', a}, {'o', a}, {'p', a}, {'o', a}, {'p', a}, {'o', a}, {'p', a}},
       {{0}, {2}, {4}, {6}, {8}, {10}, {12}, {14}, {16}, {18}, {20}},
       11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    StreamFileBuilder stream;
    std::vector<std::uint32_t> offsets, sizes;
    BankBuilder bank;
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      const Entry& e = c.entries[i];
      const StreamPartSpec part = RandomPart(0, 2, 10, static_cast<std::uint8_t>(40 + i));
      offsets.push_back(stream.Append(part));
      sizes.push_back(testing::StreamPartSize(part));
      if (e.kind == 'p') bank.AddStreamPart("g.str", offsets[i], sizes[i], e.format);
      if (e.kind == 'i') bank.AddInBankSound("in.wav", PatternBytes(4, 1), e.format);
      if (e.kind == 'o') bank.AddOther(0);
    }
    stream.WriteTo(dir / "g.str");
    bank.WriteTo(dir / "bank.sb0");
    ExpectRun(RunTool({"bank.sb0", "out", "/q"}, dir.Path()),
              Prefix("bank.sb0") + std::string(c.dots, '.') + kLineEnd);
    std::vector<std::string> want;
    for (std::size_t g = 0; g < c.groups.size(); ++g) {
      const std::string name = "bank_" + std::to_string(g + 1) + ".wav";
      want.push_back(name);
      Bytes pcm;
      for (const int i : c.groups[g]) {
        const Bytes part = PartOutput(stream.Build(), offsets[static_cast<std::size_t>(i)],
                                      sizes[static_cast<std::size_t>(i)]);
        pcm.insert(pcm.end(), part.begin(), part.end());
      }
      const Format& f = c.entries[static_cast<std::size_t>(c.groups[g][0])].format;
      // The header as the writer forms it from the first part's 32-bit fields.
      testing::WavHeaderValues h;
      h.Channels = static_cast<std::uint16_t>(f.Channels);
      h.BitsPerSample = static_cast<std::uint16_t>(f.BitsPerSample);
      h.SampleRate = static_cast<std::uint32_t>(f.SampleRate);
      h.BlockAlign = static_cast<std::uint16_t>(f.BitsPerSample / 8 * f.Channels);
      h.ByteRate = h.BlockAlign * h.SampleRate;
      h.RiffSize = static_cast<std::uint32_t>(36 + pcm.size());
      h.DataSize = static_cast<std::uint32_t>(pcm.size());
      ExpectFile(dir / ("out/" + name), Concat({testing::WavHeaderBytes(h), pcm}));
    }
    if (std::any_of(c.entries.begin(), c.entries.end(),
                    [](const Entry& e) { return e.kind == 'i'; })) {
      want.push_back("in.wav");
    }
    std::sort(want.begin(), want.end());
    EXPECT_EQ(testing::ListDirectory(dir / "out"), want);
  }
}

// A completed in-bank file, then a group whose second part's stream file is missing: one dot for
// the group file, the failure message, and the group file left behind its provisional header,
// which holds the in-bank file's sizes.
TEST_F(StreamTest, MissingStreamFileInsideAGroup) {
  StreamFileBuilder stream;
  const StreamPartSpec p1 = RandomPart(0, 3, 20, 50);
  const std::uint32_t o1 = stream.Append(p1);
  stream.WriteTo(At("here.str"));
  const Bytes a = PatternBytes(10, 51);
  BankBuilder bank;
  bank.AddInBankSound("a.wav", a, {8, 1, 8000});
  bank.AddStreamPart("here.str", o1, testing::StreamPartSize(p1));
  bank.AddStreamPart("gone.str", 0, 100);
  bank.AddInBankSound("never.wav", PatternBytes(3, 52));
  RunBank(bank, ".." + kFailureMessage);
  EXPECT_EQ(OutFiles(), (std::vector<std::string>{"a.wav", "bank_1.wav"}));
  ExpectFile(At("out/a.wav"), ExpectedWav(8, 1, 8000, a));
  ExpectFile(
      At("out/bank_1.wav"),
      ExpectedWavWithSizes(16, 1, 22050,
                           PartOutput(stream.Build(), o1, testing::StreamPartSize(p1)), 46, 10));
}

// The missing part would start a new group: the open group is completed first, and no file is
// made for the new one.
TEST_F(StreamTest, MissingStreamFileOfANewFormat) {
  StreamFileBuilder stream;
  const StreamPartSpec p1 = RandomPart(1, 3, 20, 53);
  const std::uint32_t o1 = stream.Append(p1);
  stream.WriteTo(At("here.str"));
  BankBuilder bank;
  bank.AddStreamPart("here.str", o1, testing::StreamPartSize(p1), {16, 2, 22050});
  bank.AddStreamPart("gone.str", 0, 100, {16, 1, 22050});
  RunBank(bank, "." + kFailureMessage);
  EXPECT_EQ(OutFiles(), std::vector<std::string>{"bank_1.wav"});
  ExpectFile(
      At("out/bank_1.wav"),
      ExpectedWav(16, 2, 22050, PartOutput(stream.Build(), o1, testing::StreamPartSize(p1))));
}

// A stream DataOffset of 2^31 or more fails the seek before any new group file is made; within a
// group, the open file keeps its provisional header.
TEST_F(StreamTest, StreamOffsetOf2To31OrMoreFails) {
  StreamFileBuilder stream;
  const StreamPartSpec p1 = RandomPart(0, 1, 8, 54);
  const std::uint32_t o1 = stream.Append(p1);
  stream.WriteTo(At("s.str"));
  {
    SCOPED_TRACE("first part of a group");
    BankBuilder bank;
    bank.AddStreamPart("s.str", 0x80000000u, 100);
    RunBank(bank, kFailureMessage);
    EXPECT_TRUE(OutFiles().empty());
  }
  {
    SCOPED_TRACE("second part of a group");
    BankBuilder bank;
    bank.AddStreamPart("s.str", o1, testing::StreamPartSize(p1));
    bank.AddStreamPart("s.str", 0xFFFFFFFFu, 100);
    RunBank(bank, "." + kFailureMessage);
    ExpectFile(
        At("out/bank_1.wav"),
        ExpectedWavWithSizes(16, 1, 22050,
                             PartOutput(stream.Build(), o1, testing::StreamPartSize(p1)), 0, 0));
  }
  {
    SCOPED_TRACE("2^31 - 1: past the end, the part adds nothing");
    BankBuilder bank;
    bank.AddStreamPart("s.str", 0x7FFFFFFFu, 100);
    RunBank(bank, ".");
    ExpectFile(At("out/bank_1.wav"), ExpectedWav(16, 1, 22050, {}));
  }
}

// A part that reaches past the end of its stream file: only the bytes the file holds are used,
// and header bytes it does not hold read as 0.
TEST_F(StreamTest, PartPastTheEndOfItsStreamFile) {
  const StreamPartSpec part = RandomPart(1, 10, 60, 55);  // 28 + 40 + 60 bytes
  struct Case {
    const char* what;
    std::size_t fileBytes;  // the stream file holds this much of the part
  };
  const Case cases[] = {
      {"cut inside the ADPCM data", 28 + 40 + 25},
      {"cut inside the lead-in", 28 + 13},
      {"cut right after the header", 28},
      {"cut inside the header, after Stereo and LeadInSamples", 20},
      {"cut inside the header, before Stereo", 10},
      {"nothing of the part", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    StreamFileBuilder stream;
    stream.Place(5, part);
    Bytes file = stream.Build();
    file.resize(5 + c.fileBytes);
    testing::WriteFileBytes(dir / "cut.str", file);
    BankBuilder bank;
    bank.AddStreamPart("cut.str", 5, testing::StreamPartSize(part));
    bank.WriteTo(dir / "bank.sb0");
    ExpectRun(RunTool({"bank.sb0", "out", "/q"}, dir.Path()), Prefix("bank.sb0") + "." + kLineEnd);
    ExpectFile(dir / "out/bank_1.wav",
               ExpectedWav(16, 1, 22050, PartOutput(file, 5, testing::StreamPartSize(part))));
  }
}

// Where the tool under Wine finds a bank path on the host: its drive Z: is the host's root and
// the current directory of Z: is the test's, so "Z:" is dropped and '\\' separates levels.
std::string HostPath(std::string path) {
  if (!ToolIsWindows()) return path;
  if (path.starts_with("Z:")) path.erase(0, 2);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The stream files are found in the bank path's directory part; the group files are named from
// its base name. On POSIX only '/' separates directory parts; on Windows only '\\' and ':' do,
// and a '/' left in the base name makes the group file land in a subdirectory.
TEST_F(StreamTest, StreamFilesBesideTheBankAndGroupNamesFromIt) {
  struct Case {
    std::string bankPath;
    PerPlatform streamDir;  // where the stream file must be found, on the host
    PerPlatform groupFile;  // the first group file's name, on the host
  };
  const Case cases[] = {
      {"level1.sb0", {"", ""}, {"level1_1.wav", "level1_1.wav"}},
      {"my.level.sb0", {"", ""}, {"my.level_1.wav", "my.level_1.wav"}},
      {"level1", {"", ""}, {"level1_1.wav", "level1_1.wav"}},
      {".sb0", {"", ""}, {"_1.wav", "_1.wav"}},
      {"snd/level1.sb0", {"snd/", ""}, {"level1_1.wav", "snd/level1_1.wav"}},
      {"snd.old/bank", {"snd.old/", ""}, {"bank_1.wav", "snd_1.wav"}},
      {"./snd/x.y/lvl.sb0", {"./snd/x.y/", ""}, {"lvl_1.wav", "snd/x.y/lvl_1.wav"}},
      {"snd\\level1.sb0", {"", "snd/"}, {"snd\\level1_1.wav", "level1_1.wav"}},
      {"snd.old\\bank", {"", "snd.old/"}, {"snd_1.wav", "bank_1.wav"}},
      // Windows: a drive prefix alone is a directory part, the drive's current directory.
      {"Z:bank.sb0", {"", ""}, {"Z:bank_1.wav", "bank_1.wav"}},
      {"Z:snd\\level1.sb0", {"", "snd/"}, {"Z:snd\\level1_1.wav", "level1_1.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bankPath);
    testing::TempDir dir;
    const std::string bankFile = HostPath(c.bankPath);
    if (const std::size_t slash = bankFile.rfind('/'); slash != std::string::npos) {
      testing::MakeDirectory(dir / bankFile.substr(0, slash));
    }
    const std::string& streamDir = c.streamDir.Get();
    const StreamPartSpec real = RandomPart(0, 2, 12, 60), decoy = RandomPart(0, 2, 12, 61);
    StreamFileBuilder stream, other;
    stream.Append(real);
    other.Append(decoy);
    stream.WriteTo(dir / (streamDir + "p.str"));
    // A stream file of the same name in the working directory must not be taken instead.
    if (!streamDir.empty()) other.WriteTo(dir / "p.str");
    BankBuilder bank;
    bank.AddStreamPart("p.str", 0, testing::StreamPartSize(real));
    bank.AddOther(0);
    bank.AddStreamPart("p.str", 0, testing::StreamPartSize(real));
    bank.WriteTo(dir / bankFile);
    ExpectRun(RunTool({c.bankPath, "", "/q"}, dir.Path()), Prefix(c.bankPath) + ".." + kLineEnd);
    const Bytes want =
        ExpectedWav(16, 1, 22050, PartOutput(stream.Build(), 0, testing::StreamPartSize(real)));
    std::string first = c.groupFile.Get();
    ExpectFile(dir / first, want);
    first.replace(first.size() - 5, 1, "2");
    ExpectFile(dir / first, want);
  }
}

// Windows: the '/' that a bank path keeps in its base name goes into the group file's path after
// the output directory, where that subdirectory is missing: creating the file fails.
TEST_F(StreamTest, GroupFileOfABankPathWithSlashUnderAnOutputDirectory) {
  const StreamPartSpec part = RandomPart(0, 2, 12, 64);
  StreamFileBuilder stream;
  stream.Append(part);
  testing::MakeDirectory(At("snd"));
  stream.WriteTo(At(ToolIsWindows() ? "p.str" : "snd/p.str"));
  BankBuilder bank;
  bank.AddStreamPart("p.str", 0, testing::StreamPartSize(part));
  bank.WriteTo(At("snd/level1.sb0"));
  const PerPlatform tail{".", kFailureMessage};
  ExpectRun(Run({"snd/level1.sb0", "out", "/q"}), Prefix("snd/level1.sb0") + tail.Get() + kLineEnd);
  if (ToolIsWindows()) {
    EXPECT_TRUE(testing::ListTree(At("out")).empty());
  } else {
    ExpectFile(
        At("out/level1_1.wav"),
        ExpectedWav(16, 1, 22050, PartOutput(stream.Build(), 0, testing::StreamPartSize(part))));
  }
}

// Only a regular file is read as a stream file: anything else fails the open, at once. Windows
// has no FIFOs or /dev; its devices are names in every directory.
TEST_F(StreamTest, StreamNameThatIsNoRegularFileFails) {
  testing::MakeDirectory(At("adir"));
  if (!ToolIsWindows()) {
    ASSERT_EQ(::mkfifo(At("fifo").c_str(), 0600), 0);
  }
  struct Case {
    const char* what;
    std::string name;
  };
  const std::string emptyPath("\0x", 2);
  const std::vector<Case> posixCases = {
      {"a directory", "adir"},
      {"a FIFO without a writer", "fifo"},
      {"standard input", "/dev/stdin"},
      {"a device", "/dev/zero"},
      {"an empty path: no directory part, a name beginning with NUL", emptyPath},
  };
  const std::vector<Case> windowsCases = {
      {"a directory", "adir"},
      {"the NUL device", "NUL"},
      {"the console", "CON"},
      {"console input", "CONIN$"},
      {"a serial port", "COM1"},
      {"a device name with an extension", "nul.str"},
      {"a pipe", "\\\\.\\pipe\\sb0-none"},
      {"an empty path: no directory part, a name beginning with NUL", emptyPath},
  };
  const std::vector<Case>& cases = ToolIsWindows() ? windowsCases : posixCases;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BankBuilder bank;
    bank.AddStreamPart(c.name, 0, 100);
    ProcessOptions options;
    options.Timeout = std::chrono::seconds(10);
    RunBank(bank, kFailureMessage, options);
    EXPECT_TRUE(OutFiles().empty());
  }
}

// A table cut short while a group is open: the group file is completed, no message.
TEST_F(StreamTest, TableCutShortCompletesTheOpenGroup) {
  StreamFileBuilder stream;
  const StreamPartSpec p1 = RandomPart(0, 2, 10, 62);
  stream.Append(p1);
  stream.WriteTo(At("s.str"));
  BankBuilder bank;
  bank.SetEntryCount(3);
  bank.AddStreamPart("s.str", 0, testing::StreamPartSize(p1));
  RunBank(bank, ".");
  ExpectFile(At("out/bank_1.wav"),
             ExpectedWav(16, 1, 22050, PartOutput(stream.Build(), 0, testing::StreamPartSize(p1))));
}

// A group file's dot comes as soon as the file is made, before any data: a write refused while
// the first part's samples go in leaves the dot, the provisional header and the bytes written.
TEST_F(StreamTest, GroupDotComesBeforeTheData) {
  if (!ToolRunsDirectly()) GTEST_SKIP() << kNeedsFileSizeLimit;
  StreamFileBuilder stream;
  const StreamPartSpec p1 = RandomPart(0, 10, 2000, 63);
  stream.Append(p1);
  stream.WriteTo(At("s.str"));
  BankBuilder bank;
  bank.AddStreamPart("s.str", 0, testing::StreamPartSize(p1));
  ProcessOptions options;
  options.ChildSetup = [] {
    const rlimit limit{1000, 1000};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  RunBank(bank, "." + kFailureMessage, options);
  const Bytes added = PartOutput(stream.Build(), 0, testing::StreamPartSize(p1));
  ExpectFile(At("out/bank_1.wav"),
             ExpectedWavWithSizes(16, 1, 22050, Bytes(added.begin(), added.begin() + 956), 0, 0));
}

// A large part unpacks in bounded memory: the address space allowed is far below what holding
// the part and its decoded samples whole would take.
TEST_F(StreamTest, LargePartUnpacksInBoundedMemory) {
  if (ToolIsSanitized() || !ToolRunsDirectly())
    GTEST_SKIP() << "needs an address-space limit (setrlimit): the tool as a native POSIX process, "
                    "without sanitizers";
  constexpr std::uint32_t kBody = 32u << 20;  // whole, the part and its samples need 288 MiB
  StreamPartSpec header;
  header.Predictor0 = 1234;
  StreamFileBuilder stream;
  stream.Append(header);
  stream.WriteTo(At("big.str"));
  // Zero bytes after the header, without writing them: codes 0 at step 7 keep the predictor.
  ASSERT_EQ(::truncate(At("big.str").c_str(), 28 + kBody), 0);
  BankBuilder bank;
  bank.AddStreamPart("big.str", 0, 28 + kBody);
  ProcessOptions options;
  options.ChildSetup = [] {
    const rlimit limit{128u << 20, 128u << 20};
    ::setrlimit(RLIMIT_AS, &limit);
  };
  RunBank(bank, ".", options);
  const Bytes file = testing::ReadFileBytes(At("out/bank_1.wav"));
  ASSERT_EQ(file.size(), 44u + std::size_t{kBody} * 4);
  const testing::WavFields f = testing::ParseWavHeader(file);
  EXPECT_EQ(f.DataSize, kBody * 4);
  std::size_t wrong = 0;
  for (std::size_t i = 44; i < file.size(); i += 2) {
    wrong += file[i] != (1234 & 0xFF) || file[i + 1] != (1234 >> 8);
  }
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace sb0::e2e
