// sb0 replace --from end to end: a bank extracted by sb0 extract, some of its files edited, put
// back by one repack and extracted again (the unchanged files byte for byte as before, the edited
// ones within the encoder's and the resampler's error), sb0decode reading the new bank in its
// output directory, a dry run that prints what the run does and writes nothing, every refusal
// and warning with the inputs as they were, an interrupt, and the in-place form.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "e2e/write_progress.h"
#include "fixtures/bank_builder.h"
#include "fixtures/demo_bank.h"
#include "fixtures/files.h"
#include "fixtures/layout.h"
#include "fixtures/run_process.h"
#include "fixtures/stream_parts.h"
#include "support/signal.h"

namespace sb0::e2e {
namespace {

using testing::Snr;

using testing::BankBuilder;
using testing::ExpectedWav;
using testing::SampleBytes;
using testing::StreamPartSpec;

// A tone whose pitch rises slowly, channel 1 (when there is one) quieter and behind.
std::vector<std::int16_t> Tone(std::size_t frames, int channels, double rate, double start = 200) {
  std::vector<std::int16_t> out;
  double phase = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    phase += 2 * std::numbers::pi * (start + static_cast<double>(i) / 40) / rate;
    for (int c = 0; c < channels; ++c) {
      out.push_back(
          static_cast<std::int16_t>(std::lround((c == 0 ? 12000 : 6000) * std::sin(phase - c))));
    }
  }
  return out;
}

std::vector<std::int16_t> Samples(const Bytes& data) {
  std::vector<std::int16_t> out(data.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(data[2 * i] | data[2 * i + 1] << 8);
  }
  return out;
}

// The data chunk of a WAV file whose header is the 44 bytes extract and sox write.
Bytes DataOf(const Bytes& wav) {
  return Bytes(wav.begin() + std::min<std::ptrdiff_t>(44, std::ssize(wav)), wav.end());
}

std::uint16_t Le16(const Bytes& b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}

std::string Native(std::string path) {
  if (ToolIsWindows()) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// A path as sb0 prints it: a backslash doubled, but on Windows, where it is the separator.
std::string Shown(const std::string& path) {
  std::string out;
  for (const char c : path) {
    out += c == '\\' && !ToolIsWindows() ? std::string("\\\\") : std::string(1, c);
  }
  return out;
}

// The lines of a text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A directory of its own per case, which is also the programs' working directory. Its bank:
//   0 door.wav (in-bank, 16-bit mono 22050)   1, 2 mono parts (bank_1.wav)   3 Kind 7
//   4, 5 stereo parts (bank_2.wav)   6 voice.wav (in-bank, 16-bit mono 22050)
//   7 click.wav (in-bank, 8-bit mono 11025)
class Workspace {
 public:
  Workspace() {
    const std::vector<std::vector<std::int16_t>> signals = {
        Tone(6000, 1, 22050), Tone(4000, 1, 22050, 500), Tone(3000, 2, 22050, 300),
        Tone(2500, 2, 22050, 700)};
    testing::StreamFileBuilder stream;
    std::vector<std::uint32_t> at;
    std::vector<StreamPartSpec> parts;
    for (std::size_t i = 0; i < signals.size(); ++i) {
      parts.push_back(testing::EncodedPart(signals[i], i >= 2, i == 0 ? 4 : 0, {}));
      at.push_back(stream.Append(parts.back()));
    }
    BankBuilder bank;
    bank.AddInBankSound("door.wav", SampleBytes(Tone(8000, 1, 22050, 400)));
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i == 2) bank.AddOther(7, "marker");
      bank.AddStreamPart("s.str", at[i], testing::StreamPartSize(parts[i]),
                         testing::Format{16, i >= 2 ? 2 : 1, 22050});
    }
    bank.AddInBankSound("voice.wav", SampleBytes(Tone(5000, 1, 22050, 900)));
    bank.AddInBankSound("click.wav", testing::PatternBytes(700, 3), testing::Format{8, 1, 11025});
    bank.WriteTo(At("bank.sb0"));
    testing::WriteFileBytes(At("s.str"), stream.Build());
  }

  std::string At(const std::string& relative) const { return dir_ / relative; }
  const std::string& Path() const { return dir_.Path(); }
  void Write(const std::string& name, const Bytes& bytes) {
    testing::WriteFileBytes(At(name), bytes);
  }
  Bytes Read(const std::string& name) const { return testing::ReadFileBytes(At(name)); }

  ProcessResult Sb0(const std::vector<std::string>& args, ProcessOptions options = {}) {
    return RunCompanion(args, dir_.Path(), std::move(options));
  }

  // sb0 extract of the bank into DIR/bank/, optionally with --parts.
  void Extract(const std::string& bank, const std::string& dir, bool parts = false) {
    std::vector<std::string> args{"extract", "--quiet", "-o", Native(dir)};
    if (parts) args.push_back("--parts");
    args.push_back(Native(bank));
    const ProcessResult r = Sb0(args);
    ASSERT_EQ(r.ExitStatus, 0) << r.Stderr;
  }

  // Every file sb0decode writes for the bank, by name.
  std::map<std::string, Bytes> Decode(const std::string& bank, const std::string& out) {
    const ProcessResult r = RunTool({Native(bank), out, "/q"}, dir_.Path());
    EXPECT_EQ(r.Stdout.find("Something"), std::string::npos) << r.Stdout;
    std::map<std::string, Bytes> files;
    for (const std::string& name : testing::ListDirectory(At(out))) {
      files[name] = Read(out + "/" + name);
    }
    return files;
  }

  // Every file below the directory but those of `skip`, by relative name.
  std::map<std::string, Bytes> Snapshot(const std::string& skip = "\x01") const {
    std::map<std::string, Bytes> files;
    for (const std::string& name : testing::ListTree(dir_.Path())) {
      if (name.starts_with(skip)) continue;
      if (name.ends_with("/")) {
        files[name] = {};
        continue;
      }
      // The long sounds of the interrupt test by their size: the programs only read them.
      struct stat st {};
      EXPECT_EQ(::stat(At(name).c_str(), &st), 0) << name;
      const auto size = static_cast<std::uint64_t>(st.st_size);
      files[name] =
          size < (1u << 20) ? Read(name) : testing::ToBytes("size " + std::to_string(size));
    }
    return files;
  }

 private:
  testing::TempDir dir_;
};

// Group 1's file with its second part made quieter: the same length.
Bytes QuieterSecondPart(const Workspace& w) {
  const Bytes group = w.Read("x/bank/bank_1.wav");
  const std::size_t first = DataOf(w.Read("parts/bank/bank_1.1.wav")).size();
  Bytes data = DataOf(group);
  for (std::size_t i = first; i + 1 < data.size(); i += 2) {
    const auto half = static_cast<std::uint16_t>(static_cast<std::int16_t>(Le16(data, i)) / 2);
    data[i] = static_cast<std::uint8_t>(half);
    data[i + 1] = static_cast<std::uint8_t>(half >> 8);
  }
  return ExpectedWav(16, 1, 22050, data);
}

// Files sb0 extract wrote: x/bank/ as group files, parts/bank/ one part a file.
void ExtractBoth(Workspace& w) {
  w.Extract("bank.sb0", "x");
  w.Extract("bank.sb0", "parts", true);
}

TEST(RepackRunTest, RoundTripKeepsWhatIsUnchangedAndCarriesTheEdits) {
  for (const bool inPlace : {false, true}) {
    SCOPED_TRACE(inPlace ? "--in-place" : "-o");
    Workspace w;
    ExtractBoth(w);
    const std::map<std::string, Bytes> extracted = {{"door.wav", w.Read("x/bank/door.wav")},
                                                    {"voice.wav", w.Read("x/bank/voice.wav")},
                                                    {"click.wav", w.Read("x/bank/click.wav")},
                                                    {"bank_1.wav", w.Read("x/bank/bank_1.wav")},
                                                    {"bank_2.wav", w.Read("x/bank/bank_2.wav")}};
    const Bytes streamBefore = w.Read("s.str");
    // voice.wav shorter, group 1 edited at its length, the second part of group 2 on its own.
    const Bytes voice = ExpectedWav(16, 1, 22050, SampleBytes(Tone(4000, 1, 22050, 150)));
    w.Write("x/bank/voice.wav", voice);
    const Bytes group1 = QuieterSecondPart(w);
    w.Write("x/bank/bank_1.wav", group1);
    const Bytes part22 = ExpectedWav(16, 2, 22050, SampleBytes(Tone(2500, 2, 22050, 1000)));
    w.Write("x/bank/bank_2.2.wav", part22);

    std::vector<std::string> args{"replace", "bank.sb0", "--from", Native("x/bank")};
    if (inPlace) {
      args.push_back("--in-place");
    } else {
      args.insert(args.end(), {"-o", "mod"});
    }
    const ProcessResult r = w.Sb0(args);
    // voice.wav is a fifth shorter: a warning.
    EXPECT_EQ(r.ExitStatus, 1) << r.Stderr;
    EXPECT_NE(r.Stderr.find("voice.wav): its duration changes from 0.227 s to 0.181 s"),
              std::string::npos)
        << r.Stderr;
    EXPECT_NE(r.Stdout.find("bank.sb0: 3 changed, 4 unchanged, 1 warning\n"), std::string::npos)
        << r.Stdout;
    const std::string bank = inPlace ? "bank.sb0" : "mod/bank.sb0";
    if (inPlace) {
      // The stream file only grew.
      const Bytes grown = w.Read("s.str");
      ASSERT_GT(grown.size(), streamBefore.size());
      EXPECT_TRUE(std::equal(streamBefore.begin(), streamBefore.end(), grown.begin()));
    } else {
      EXPECT_EQ(testing::ListDirectory(w.At("mod")),
                (std::vector<std::string>{"bank.sb0", "s.str"}));
    }

    // Extracted again: the unchanged files as they were, the edited ones as given (the encoder's
    // error for the parts).
    w.Extract(bank, "again");
    w.Extract(bank, "again-parts", true);
    EXPECT_EQ(w.Read("again/bank/door.wav"), extracted.at("door.wav"));
    EXPECT_EQ(w.Read("again/bank/click.wav"), extracted.at("click.wav"));
    EXPECT_EQ(w.Read("again/bank/voice.wav"), voice);
    EXPECT_EQ(w.Read("again-parts/bank/bank_2.1.wav"), w.Read("parts/bank/bank_2.1.wav"));
    EXPECT_EQ(w.Read("again-parts/bank/bank_1.1.wav"), w.Read("parts/bank/bank_1.1.wav"));
    const Bytes newGroup1 = w.Read("again/bank/bank_1.wav");
    ASSERT_EQ(newGroup1.size(), group1.size());
    EXPECT_GT(Snr(Samples(DataOf(group1)), Samples(DataOf(newGroup1))), 30);
    const Bytes newPart22 = w.Read("again-parts/bank/bank_2.2.wav");
    ASSERT_EQ(newPart22.size(), part22.size());
    EXPECT_GT(Snr(Samples(DataOf(part22)), Samples(DataOf(newPart22))), 30);

    // sb0decode reads the new bank where it is, with the groups as they were.
    const std::map<std::string, Bytes> decoded = w.Decode(bank, "decoded");
    std::vector<std::string> names;
    for (const auto& [name, bytes] : decoded) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"bank_1.wav", "bank_2.wav", "click.wav", "door.wav",
                                               "voice.wav"}));
    EXPECT_EQ(decoded.at("bank_1.wav"), newGroup1);

    // A second repack from the files now extracted finds nothing to do.
    const ProcessResult again =
        w.Sb0({"replace", Native(bank), "--from", Native("again/bank"), "--in-place"});
    EXPECT_EQ(again.ExitStatus, 0) << again.Stderr;
    EXPECT_EQ(again.Stdout, Shown(Native(bank)) +
                                ": 0 changed, 7 unchanged, 0 warnings; nothing changed, "
                                "nothing written\n");
  }
}

TEST(RepackRunTest, ConvertBringsEachSoundToItsEntrysFormat) {
  Workspace w;
  ExtractBoth(w);
  // door.wav at twice its rate, as an editor that resamples leaves it; group 2's second part as a
  // 24-bit file; voice.wav in stereo.
  const std::string sox = testing::FindOnPath("sox");
  if (!sox.empty()) {
    const ProcessResult up =
        testing::RunProcess({sox, w.At("x/bank/door.wav"), "-r", "44100", w.At("door44.wav")});
    ASSERT_EQ(up.ExitStatus, 0) << up.Stderr;
    testing::WriteFileBytes(w.At("x/bank/door.wav"), w.Read("door44.wav"));
  }
  const std::vector<std::int16_t> voice = Tone(5000, 1, 22050, 300);
  std::vector<std::int16_t> voiceStereo;
  for (const std::int16_t s : voice) voiceStereo.insert(voiceStereo.end(), {s, s});
  w.Write("x/bank/voice.wav", ExpectedWav(16, 2, 22050, SampleBytes(voiceStereo)));
  const std::vector<std::int16_t> part = Tone(2500, 2, 22050, 1300);
  Bytes deep;
  for (const std::int16_t s : part) {
    deep.insert(deep.end(), {0, static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8)});
  }
  w.Write("x/bank/bank_2.2.wav", ExpectedWav(24, 2, 22050, deep));

  const ProcessResult r =
      w.Sb0({"replace", "bank.sb0", "--from", Native("x/bank"), "--convert", "-o", "mod"});
  EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_NE(r.Stdout.find("converted from 24-bit stereo 22050 Hz"), std::string::npos) << r.Stdout;
  EXPECT_NE(r.Stdout.find("voice.wav: 16-bit mono 22050 Hz, 0.227 s -> 16-bit mono 22050 Hz, "
                          "0.227 s, converted from 16-bit stereo 22050 Hz"),
            std::string::npos)
      << r.Stdout;
  w.Extract("mod/bank.sb0", "again");
  w.Extract("mod/bank.sb0", "again-parts", true);
  // Formats as they were, so the groups too.
  const std::map<std::string, Bytes> decoded = w.Decode("mod/bank.sb0", "decoded");
  EXPECT_EQ(decoded.size(), 5u);
  EXPECT_EQ(w.Read("again/bank/bank_1.wav"), w.Read("x/bank/bank_1.wav"));
  const Bytes newVoice = w.Read("again/bank/voice.wav");
  EXPECT_EQ(Le16(newVoice, 22), 1);
  EXPECT_GT(Snr(voice, Samples(DataOf(newVoice))), 40);
  const Bytes newPart = w.Read("again-parts/bank/bank_2.2.wav");
  EXPECT_EQ(Le16(newPart, 34), 16);
  // The 24 bits dithered to 16, then the encoder's error, which dominates.
  EXPECT_GT(Snr(part, Samples(DataOf(newPart))), 25);
  if (sox.empty()) GTEST_SKIP() << "sox is missing: the resampled sound was not checked";
  // The resampled sound back at its entry's rate, against sox's own conversion of the same file.
  const ProcessResult down =
      testing::RunProcess({sox, w.At("door44.wav"), "-r", "22050", w.At("door-sox.wav")});
  ASSERT_EQ(down.ExitStatus, 0) << down.Stderr;
  const Bytes newDoor = w.Read("again/bank/door.wav");
  EXPECT_EQ(Le16(newDoor, 24) | Le16(newDoor, 26) << 16, 22050);
  EXPECT_GT(Snr(Samples(DataOf(w.Read("door-sox.wav"))), Samples(DataOf(newDoor))), 30);
}

// Every sample halved: the same length, another sound.
Bytes Halved(const Bytes& wav, int channels) {
  std::vector<std::int16_t> samples = Samples(DataOf(wav));
  for (std::int16_t& s : samples) s = static_cast<std::int16_t>(s / 2);
  return ExpectedWav(16, channels, 22050, SampleBytes(samples));
}

TEST(RepackRunTest, TheDemoBankRoundTrips) {
  testing::TempDir dir;
  testing::WriteDemoBank(dir.Path());
  const auto sb0 = [&](const std::vector<std::string>& args, int status) {
    const ProcessResult r = RunCompanion(args, dir.Path());
    EXPECT_EQ(r.ExitStatus, status) << r.Stderr;
    return r;
  };
  sb0({"extract", "--quiet", "-o", "x", "demo.sb0"}, 0);
  const Bytes boop = testing::ReadFileBytes(dir / "x/demo/boop.wav");
  const Bytes group2 = testing::ReadFileBytes(dir / "x/demo/demo_2.wav");
  // beep.wav made stereo, which --convert mixes back to mono; the group of two mono parts halved.
  const std::vector<std::int16_t> beep =
      Samples(DataOf(testing::ReadFileBytes(dir / "x/demo/beep.wav")));
  std::vector<std::int16_t> beepStereo;
  for (const std::int16_t s : beep) beepStereo.insert(beepStereo.end(), {s, s});
  testing::WriteFileBytes(dir / "x/demo/beep.wav",
                          ExpectedWav(16, 2, 22050, SampleBytes(beepStereo)));
  const Bytes group1 = Halved(testing::ReadFileBytes(dir / "x/demo/demo_1.wav"), 1);
  testing::WriteFileBytes(dir / "x/demo/demo_1.wav", group1);

  const ProcessResult r =
      sb0({"replace", "demo.sb0", "--from", Native("x/demo"), "--convert", "-o", "mod"}, 0);
  EXPECT_NE(r.Stdout.find("demo.sb0: 3 changed, 2 unchanged, 0 warnings\n"), std::string::npos)
      << r.Stdout;
  EXPECT_EQ(testing::ListDirectory(dir / "mod"),
            (std::vector<std::string>{"demo.sb0", "demo.str"}));
  sb0({"check", Native("mod/demo.sb0")}, 0);
  sb0({"extract", "--quiet", "-o", "again", Native("mod/demo.sb0")}, 0);
  EXPECT_EQ(testing::ReadFileBytes(dir / "again/demo/boop.wav"), boop);
  EXPECT_EQ(testing::ReadFileBytes(dir / "again/demo/demo_2.wav"), group2);
  // The mean of two equal channels is the channel itself, but for the dither of the mean's
  // lost bit: at most a step off.
  const Bytes newBeep = testing::ReadFileBytes(dir / "again/demo/beep.wav");
  EXPECT_EQ(Le16(newBeep, 22), 1);
  const std::vector<std::int16_t> newBeepSamples = Samples(DataOf(newBeep));
  ASSERT_EQ(newBeepSamples.size(), beep.size());
  int farthest = 0;
  for (std::size_t i = 0; i < beep.size(); ++i) {
    farthest = std::max(farthest, std::abs(newBeepSamples[i] - beep[i]));
  }
  EXPECT_LE(farthest, 1);
  const Bytes newGroup1 = testing::ReadFileBytes(dir / "again/demo/demo_1.wav");
  ASSERT_EQ(newGroup1.size(), group1.size());
  EXPECT_GT(Snr(Samples(DataOf(group1)), Samples(DataOf(newGroup1))), 30);
  // sb0decode writes the same files from the new bank.
  const ProcessResult decoded = RunTool({Native("mod/demo.sb0"), "decoded", "/q"}, dir.Path());
  EXPECT_EQ(decoded.ExitStatus, 0) << decoded.Stdout;
  EXPECT_EQ(testing::ListDirectory(dir / "decoded"),
            (std::vector<std::string>{"beep.wav", "boop.wav", "demo_1.wav", "demo_2.wav"}));
  EXPECT_EQ(testing::ReadFileBytes(dir / "decoded/demo_1.wav"), newGroup1);
}

TEST(RepackRunTest, ABankOfManyEntriesRoundTrips) {
  // 300 in-bank sounds and three groups of four mono parts; every seventh sound and group 2 are
  // edited, at their formats.
  constexpr int kSounds = 300;
  testing::TempDir dir;
  BankBuilder bank;
  testing::StreamFileBuilder stream;
  for (int g = 0; g < 3; ++g) {
    for (int p = 0; p < 4; ++p) {
      const StreamPartSpec part =
          testing::EncodedPart(Tone(900, 1, 22050, 200 + 40 * (4 * g + p)), false, 2, {});
      bank.AddStreamPart("many.str", stream.Append(part), testing::StreamPartSize(part),
                         testing::Format{16, 1, 22050});
    }
    bank.AddOther(7, "between groups");
    for (int i = 0; i < kSounds / 3; ++i) {
      const int n = g * (kSounds / 3) + i;
      char name[16];
      std::snprintf(name, sizeof name, "s%03d.wav", n);
      bank.AddInBankSound(name, SampleBytes(Tone(300 + n, 1, 22050, 100 + n)));
    }
  }
  bank.WriteTo(dir / "many.sb0");
  testing::WriteFileBytes(dir / "many.str", stream.Build());
  const auto sb0 = [&](const std::vector<std::string>& args, int status) {
    const ProcessResult r = RunCompanion(args, dir.Path());
    EXPECT_EQ(r.ExitStatus, status) << r.Stderr;
    return r;
  };
  sb0({"extract", "--quiet", "-o", "x", "many.sb0"}, 0);
  std::map<std::string, Bytes> expected;
  for (const std::string& name : testing::ListDirectory(dir / "x/many")) {
    expected[name] = testing::ReadFileBytes(dir / ("x/many/" + std::string(name)));
  }
  ASSERT_EQ(expected.size(), kSounds + 3u);
  int edited = 0;
  for (int n = 0; n < kSounds; n += 7, ++edited) {
    char name[16];
    std::snprintf(name, sizeof name, "s%03d.wav", n);
    // 60 frames longer, a tenth or more: a warning each.
    expected[name] = ExpectedWav(16, 1, 22050, SampleBytes(Tone(360 + n, 1, 22050, 2000 - n)));
    testing::WriteFileBytes(dir / ("x/many/" + std::string(name)), expected[name]);
  }
  const Bytes group2 = Halved(expected.at("many_2.wav"), 1);
  testing::WriteFileBytes(dir / "x/many/many_2.wav", group2);

  const ProcessResult r = sb0({"replace", "many.sb0", "--from", Native("x/many"), "-o", "mod"}, 1);
  EXPECT_NE(r.Stdout.find("many.sb0: " + std::to_string(edited + 4) + " changed, " +
                          std::to_string(kSounds - edited + 8) + " unchanged, " +
                          std::to_string(edited) + " warnings\n"),
            std::string::npos)
      << r.Stdout;
  sb0({"extract", "--quiet", "-o", "again", Native("mod/many.sb0")}, 0);
  std::map<std::string, Bytes> again;
  for (const std::string& name : testing::ListDirectory(dir / "again/many")) {
    again[name] = testing::ReadFileBytes(dir / ("again/many/" + name));
  }
  const Bytes newGroup2 = again.at("many_2.wav");
  again.erase("many_2.wav");
  expected.erase("many_2.wav");
  // Every in-bank sound as it was or as edited, exactly; the untouched groups too.
  EXPECT_EQ(again, expected);
  ASSERT_EQ(newGroup2.size(), group2.size());
  EXPECT_GT(Snr(Samples(DataOf(group2)), Samples(DataOf(newGroup2))), 30);
}

TEST(RepackRunTest, ADryRunPrintsTheRunsPlanAndWritesNothing) {
  const auto edit = [](Workspace& w) {
    ExtractBoth(w);
    w.Write("x/bank/voice.wav", ExpectedWav(16, 2, 22050, SampleBytes(Tone(5000, 2, 22050, 60))));
    w.Write("x/bank/bank_1.wav", QuieterSecondPart(w));
    w.Write("x/bank/stray.wav", w.Read("x/bank/door.wav"));
  };
  Workspace dry, real;
  edit(dry);
  edit(real);
  const std::map<std::string, Bytes> before = dry.Snapshot();
  const ProcessResult planned =
      dry.Sb0({"replace", "bank.sb0", "--from", Native("x/bank"), "-o", "mod", "--dry-run"});
  EXPECT_EQ(dry.Snapshot(), before);
  const ProcessResult done =
      real.Sb0({"replace", "bank.sb0", "--from", Native("x/bank"), "-o", "mod"});
  EXPECT_EQ(planned.ExitStatus, 1) << planned.Stderr;
  EXPECT_EQ(done.ExitStatus, 1) << done.Stderr;
  EXPECT_EQ(planned.Stderr, done.Stderr);
  // The change lines and the counts are the run's; the dry run adds the unchanged entries.
  std::vector<std::string> plannedChanges, doneChanges, unchanged;
  for (const std::string& line : Lines(planned.Stdout)) {
    if (line.find(": unchanged (") != std::string::npos) {
      unchanged.push_back(line);
    } else if (line.find(": entry ") != std::string::npos) {
      plannedChanges.push_back(line);
    }
  }
  for (const std::string& line : Lines(done.Stdout)) {
    if (line.find(": entry ") != std::string::npos) doneChanges.push_back(line);
  }
  EXPECT_EQ(plannedChanges, doneChanges);
  EXPECT_EQ(doneChanges.size(), 2u) << done.Stdout;
  EXPECT_EQ(unchanged.size(), 5u) << planned.Stdout;
  EXPECT_NE(planned.Stdout.find("bank.sb0: 2 changed, 5 unchanged, 2 warnings; nothing written "
                                "(--dry-run)\n"),
            std::string::npos)
      << planned.Stdout;
  EXPECT_NE(done.Stdout.find("bank.sb0: 2 changed, 5 unchanged, 2 warnings\n"), std::string::npos);
}

TEST(RepackRunTest, RefusalsChangeNothingAndReportEveryProblem) {
  struct Case {
    const char* what;
    std::function<void(Workspace&)> edit;
    std::vector<std::string> mode;
    int status;
    std::vector<std::string> messages;
    bool written;
  };
  const Case cases[] = {
      {"a group file of a new length",
       [](Workspace& w) {
         Bytes data = DataOf(w.Read("x/bank/bank_2.wav"));
         data.resize(data.size() - 400);
         w.Write("x/bank/bank_2.wav", ExpectedWav(16, 2, 22050, data));
       },
       {"-o", "mod"},
       2,
       {"bank_2.wav: error: the group file's length changed", "extract with --parts"},
       false},
      {"a file no entry answers to: the rest is done",
       [](Workspace& w) {
         w.Write("x/bank/doors.wav", w.Read("x/bank/door.wav"));
         w.Write("x/bank/voice.wav",
                 ExpectedWav(16, 1, 22050, SampleBytes(Tone(5000, 1, 22050, 40))));
       },
       {"-o", "mod"},
       1,
       {"doors.wav: warning: no entry of bank.sb0 answers to this file's name"},
       true},
      {"a WAV file that cannot be read, and a part and its group both changed",
       [](Workspace& w) {
         w.Write("x/bank/click.wav", testing::ToBytes("RIFF....WAVEjunk"));
         w.Write("x/bank/bank_1.wav", QuieterSecondPart(w));
         w.Write("x/bank/bank_1.2.wav",
                 ExpectedWav(16, 1, 22050, SampleBytes(Tone(3000, 1, 22050))));
       },
       {"--in-place"},
       2,
       {"click.wav: error: cannot use the WAV file", "error: entry 2: ", "both change it"},
       false},
      {"a dry run onto the bank's own directory",
       [](Workspace& w) {
         w.Write("x/bank/voice.wav",
                 ExpectedWav(16, 1, 22050, SampleBytes(Tone(5000, 1, 22050, 40))));
       },
       {"-o", ".", "--dry-run"},
       2,
       {"is one of the inputs"},
       false},
      {"-o onto the bank's own directory",
       [](Workspace& w) {
         w.Write("x/bank/voice.wav",
                 ExpectedWav(16, 1, 22050, SampleBytes(Tone(5000, 1, 22050, 40))));
       },
       {"-o", "."},
       2,
       {"is one of the inputs"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace w;
    ExtractBoth(w);
    c.edit(w);
    const std::map<std::string, Bytes> before = w.Snapshot();
    std::vector<std::string> args{"replace", "bank.sb0", "--from", Native("x/bank")};
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    const ProcessResult r = w.Sb0(args);
    EXPECT_EQ(r.ExitStatus, c.status) << r.Stderr;
    for (const std::string& m : c.messages) {
      EXPECT_NE(r.Stderr.find(m), std::string::npos) << m << "\n" << r.Stderr;
    }
    // The inputs as they were; a run that is done adds its output directory, nothing else.
    EXPECT_EQ(w.Snapshot("mod"), before);
    EXPECT_EQ(testing::IsDirectory(w.At("mod")), c.written);
    if (c.written) {
      const ProcessResult check = w.Sb0({"check", Native("mod/bank.sb0")});
      EXPECT_EQ(check.ExitStatus, 0) << check.Stderr;
    }
  }
}

TEST(RepackRunTest, AskedWrongly) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--from", "x", "door.wav", "-o", "mod"}, "sb0: error: with --from DIR, give only BANK"},
      {{"--from", "x", "--entry", "1", "-o", "mod"}, "sb0: error: --entry excludes --from"},
      {{"--from", "x", "--dry-run"}, "-o DIR or --in-place"},
      {{"--from", "nothere", "-o", "mod"},
       "nothere: error: cannot list the directory of new sounds"},
  };
  for (const Case& c : cases) {
    Workspace w;
    SCOPED_TRACE(c.args.front() + " " + c.args[1] + " " + c.args[2]);
    ExtractBoth(w);
    std::vector<std::string> args{"replace", "bank.sb0"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const std::map<std::string, Bytes> before = w.Snapshot();
    const ProcessResult r = w.Sb0(args);
    EXPECT_EQ(r.ExitStatus, 2);
    EXPECT_NE(r.Stderr.find(c.message), std::string::npos) << r.Stderr;
    EXPECT_EQ(w.Snapshot(), before);
  }
}

TEST(RepackRunTest, JsonHoldsThePlan) {
  Workspace w;
  ExtractBoth(w);
  w.Write("x/bank/voice.wav", ExpectedWav(16, 1, 22050, SampleBytes(Tone(5000, 1, 22050, 40))));
  const ProcessResult r = w.Sb0(
      {"replace", "bank.sb0", "--from", Native("x/bank"), "-o", "mod", "--dry-run", "--json"});
  EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_NE(r.Stdout.find("\"changes\": [\n    {\"entry\": 6, \"name\": {\"text\": \"voice.wav\""),
            std::string::npos)
      << r.Stdout;
  EXPECT_NE(r.Stdout.find("\"counts\": {\"changed\": 1, \"unchanged\": 6, \"warnings\": 0, "
                          "\"errors\": 0}"),
            std::string::npos)
      << r.Stdout;
  EXPECT_NE(r.Stdout.find("\"written\": false"), std::string::npos);
}

// Two banks of one base name, x/b.sb0 and y/b.sb0, extracted into one directory: extract gives
// the later bank's files the numbered names (o/b/door~2.wav, o/b/b_1~2.wav). Without the
// manifest a name the other bank's file may have is refused where it would change an entry, and
// each file that may be this bank's is named; with it, every file goes to its own bank.
TEST(RepackRunTest, FilesOfBanksThatShareADirectoryAreNeverTakenForAnothersBank) {
  Workspace w;
  for (const char* dir : {"x", "y"}) {
    testing::MakeDirectory(w.At(dir));
    const std::uint8_t seed = dir[0] == 'x' ? 1 : 2;
    testing::StreamFileBuilder stream;
    const StreamPartSpec part = testing::PatternPart(0, 2, 300, seed);
    stream.Append(part);
    stream.WriteTo(w.At(std::string(dir) + "/s.str"));
    BankBuilder bank;
    bank.AddInBankSound("door.wav", testing::PatternBytes(800, seed));
    bank.AddStreamPart("s.str", 0, testing::StreamPartSize(part));
    bank.WriteTo(w.At(std::string(dir) + "/b.sb0"));
  }
  const ProcessResult x = w.Sb0({"extract", "--quiet", "-o", "o", "--manifest", "m.json",
                                 Native("x/b.sb0"), Native("y/b.sb0")});
  ASSERT_EQ(x.ExitStatus, 1) << x.Stderr;  // the later bank's names are warned of
  // y's edit of its own door, under the numbered name.
  Bytes door = w.Read("o/b/door~2.wav");
  for (std::size_t i = 44; i < door.size(); ++i) door[i] ^= 0x33;
  w.Write("o/b/door~2.wav", door);

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> changed;  // the files standing for the changed entries
    std::vector<std::string> said;     // pieces of standard error
  };
  const std::string o = Shown(Native("o/b")) + Shown(Native("/"));
  const Case cases[] = {
      {"y without the manifest: its names are ambiguous",
       {Native("y/b.sb0")},
       2,
       {},
       {o + "door.wav: error: this name may be another bank's file",
        o + "b_1.wav: error: this name may be another bank's file",
        o + "door~2.wav: warning: may be " + Shown(Native("y/b.sb0")) + "'s door.wav",
        o + "b_1~2.wav: warning: may be " + Shown(Native("y/b.sb0")) + "'s b_1.wav"}},
      {"y with the manifest: its own files only",
       {Native("y/b.sb0"), "--manifest", "m.json"},
       1,
       {o + "door~2.wav"},
       {o + "door.wav: warning: the manifest records this file for another bank, " +
            Shown(Native("x/b.sb0")),
        o + "b_1.wav: warning: the manifest records this file for another bank"}},
      {"x without the manifest: its unchanged files are its own either way",
       {Native("x/b.sb0")},
       1,
       {},
       {o + "door~2.wav: warning: may be " + Shown(Native("x/b.sb0")) + "'s door.wav"}},
      {"x with the manifest",
       {Native("x/b.sb0"), "--manifest", "m.json"},
       1,
       {},
       {o + "door~2.wav: warning: the manifest records this file for another bank, " +
        Shown(Native("y/b.sb0"))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args{"replace"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    args.insert(args.end(), {"--from", Native("o/b"), "-o", "mod", "--dry-run"});
    const ProcessResult r = w.Sb0(args);
    EXPECT_EQ(r.ExitStatus, c.status) << r.Stderr;
    for (const std::string& piece : c.said) {
      EXPECT_NE(r.Stderr.find(piece), std::string::npos) << piece << "\n" << r.Stderr;
    }
    std::vector<std::string> changed;
    for (const std::string& line : Lines(r.Stdout)) {
      const std::size_t open = line.rfind(" (");
      if (line.find(": unchanged (") == std::string::npos && open != std::string::npos &&
          line.find(": entry ") != std::string::npos) {
        changed.push_back(line.substr(open + 2, line.size() - open - 3));
      }
    }
    EXPECT_EQ(changed, c.changed) << r.Stdout;
  }
}

// A second run with nothing new changes nothing: a part counts as unchanged when encoding the
// file's samples again gives exactly the part an earlier run made of them, so the stream file,
// which other banks may share, does not grow on every run.
TEST(RepackRunTest, ARunAgainWithNothingNewAppendsNothing) {
  Workspace w;
  ExtractBoth(w);
  w.Write("x/bank/bank_1.wav", QuieterSecondPart(w));
  // Group 2's second part edited in its own file, its group file gone.
  const Bytes group2 = w.Read("x/bank/bank_2.wav");
  ASSERT_EQ(::unlink(w.At("x/bank/bank_2.wav").c_str()), 0);
  w.Write("x/bank/bank_2.1.wav", w.Read("parts/bank/bank_2.1.wav"));
  w.Write("x/bank/bank_2.2.wav",
          ExpectedWav(16, 2, 22050, SampleBytes(Tone(2500, 2, 22050, 1000))));
  w.Write("x/bank/voice.wav", ExpectedWav(16, 1, 22050, SampleBytes(Tone(4000, 1, 22050, 150))));
  const std::vector<std::string> args{"replace", "bank.sb0", "--from", Native("x/bank"),
                                      "--in-place"};
  const ProcessResult first = w.Sb0(args);
  ASSERT_EQ(first.ExitStatus, 1) << first.Stderr;  // voice.wav is shorter
  EXPECT_NE(first.Stdout.find("bank.sb0: 3 changed, 4 unchanged, 1 warning\n"), std::string::npos)
      << first.Stdout;
  const Bytes bank = w.Read("bank.sb0"), stream = w.Read("s.str");
  const ProcessResult again = w.Sb0(args);
  EXPECT_EQ(again.ExitStatus, 0) << again.Stderr;
  EXPECT_EQ(again.Stdout,
            "bank.sb0: 0 changed, 7 unchanged, 0 warnings; nothing changed, nothing written\n");
  EXPECT_EQ(w.Read("bank.sb0"), bank);
  EXPECT_EQ(w.Read("s.str"), stream);
  // A part edited again is a change again, of that part alone. (A change too small to alter
  // the codes the encoder picks would make the same part, and change nothing.)
  Bytes part = w.Read("x/bank/bank_2.2.wav");
  for (std::size_t i = 201; i < 401; i += 2) part[i] ^= 0x40;
  w.Write("x/bank/bank_2.2.wav", part);
  const ProcessResult third = w.Sb0(args);
  EXPECT_NE(third.Stdout.find("bank.sb0: 1 changed, 6 unchanged, 0 warnings\n"), std::string::npos)
      << third.Stdout;

  // The group file extracted before the edit, beside the part file an earlier run took: which
  // of the two holds the user's sound, nothing can tell, so the run is refused.
  w.Write("x/bank/bank_2.wav", group2);
  const std::map<std::string, Bytes> before = w.Snapshot();
  const ProcessResult stale = w.Sb0(args);
  EXPECT_EQ(stale.ExitStatus, 2);
  EXPECT_NE(stale.Stderr.find("bank.sb0: error: entry 5: " + Shown(Native("x/bank/bank_2.wav")) +
                              " would change it, but the bank holds the part an earlier replace "
                              "made of " +
                              Shown(Native("x/bank/bank_2.2.wav"))),
            std::string::npos)
      << stale.Stderr;
  EXPECT_EQ(w.Snapshot(), before);
}

// Every place a new file goes is checked before the first is put in place: a directory where
// -o would put the new bank leaves nothing behind, not even the stream file's copy.
TEST(RepackRunTest, ATargetInTheWayIsFoundBeforeAnythingIsPutInPlace) {
  for (const bool single : {false, true}) {
    SCOPED_TRACE(single ? "one change" : "--from");
    Workspace w;
    ExtractBoth(w);
    w.Write("x/bank/bank_1.wav", QuieterSecondPart(w));
    testing::MakeDirectory(w.At("mod"));
    testing::MakeDirectory(w.At("mod/bank.sb0"));
    const std::map<std::string, Bytes> before = w.Snapshot();
    std::vector<std::string> args{"replace", "bank.sb0"};
    if (single) {
      args.insert(args.end(), {"bank_1.wav", Native("x/bank/bank_1.wav")});
    } else {
      args.insert(args.end(), {"--from", Native("x/bank")});
    }
    args.insert(args.end(), {"-o", "mod"});
    const ProcessResult r = w.Sb0(args);
    EXPECT_EQ(r.ExitStatus, 2);
    EXPECT_NE(r.Stderr.find(Shown(Native("mod/bank.sb0")) +
                            ": error: is a directory, where the new file would be put"),
              std::string::npos)
        << r.Stderr;
    EXPECT_EQ(w.Snapshot(), before);
  }
}

// Every file of DIR that the run leaves out is named with why: a link to an edit kept elsewhere
// is read through instead.
TEST(RepackRunTest, EveryFileLeftOutIsNamedWithWhy) {
  if (ToolIsWindows()) GTEST_SKIP() << "POSIX links and FIFOs in the directory";
  Workspace w;
  ExtractBoth(w);
  testing::MakeDirectory(w.At("edits"));
  const Bytes voice = ExpectedWav(16, 1, 22050, SampleBytes(Tone(5000, 1, 22050, 40)));
  w.Write("edits/voice-new.wav", voice);
  ASSERT_EQ(::unlink(w.At("x/bank/voice.wav").c_str()), 0);
  ASSERT_EQ(::symlink(w.At("edits/voice-new.wav").c_str(), w.At("x/bank/voice.wav").c_str()), 0);
  ASSERT_EQ(::unlink(w.At("x/bank/door.wav").c_str()), 0);
  ASSERT_EQ(::mkfifo(w.At("x/bank/door.wav").c_str(), 0600), 0);
  ASSERT_EQ(::unlink(w.At("x/bank/click.wav").c_str()), 0);
  ASSERT_EQ(::symlink("nowhere", w.At("x/bank/click.wav").c_str()), 0);
  w.Write("x/bank/bank_2.ogg", testing::ToBytes("OggS"));
  w.Write("x/bank/notes.txt", testing::ToBytes("my notes"));
  const ProcessResult r = w.Sb0({"replace", "bank.sb0", "--from", Native("x/bank"), "--in-place"});
  EXPECT_EQ(r.ExitStatus, 1) << r.Stderr;
  EXPECT_EQ(r.Stderr,
            "x/bank/bank_2.ogg: warning: is in another format than replace reads (PCM WAV "
            "and FLAC files, as extract writes them): it is left out; put the sound in "
            "bank_2.wav to replace that file's sound\n"
            "x/bank/click.wav: warning: is a link that leads to no regular file: it is left out\n"
            "x/bank/door.wav: warning: is not a regular file (a FIFO, a device or a socket): it is "
            "left out\n"
            "x/bank/notes.txt: warning: no entry of bank.sb0 answers to this file's name: it is "
            "left out\n");
  EXPECT_NE(r.Stdout.find("bank.sb0: 1 changed, 4 unchanged, 4 warnings\n"), std::string::npos)
      << r.Stdout;
  w.Extract("bank.sb0", "again");
  EXPECT_EQ(w.Read("again/bank/voice.wav"), voice);
}

// Under Wine, SIGINT reaches the Windows program as Ctrl+C.
const std::string kNeedsSignals =
    "needs POSIX signals sent to the tool itself, or a Windows one under Wine";

TEST(RepackRunTest, AnInterruptLeavesTheOriginalsAndNoTemporaryFiles) {
  if (!ToolRunsDirectly() && !ToolIsWindows()) GTEST_SKIP() << kNeedsSignals;
  // Long sounds, so that a run is still writing when the signal comes.
  const Bytes longVoice = ExpectedWav(16, 1, 22050, SampleBytes(Tone(22050 * 400, 1, 22050, 50)));
  const Bytes longPart = ExpectedWav(16, 2, 22050, SampleBytes(Tone(22050 * 150, 2, 22050, 80)));
  const auto setUp = [&](Workspace& w) {
    ExtractBoth(w);
    w.Write("x/bank/voice.wav", longVoice);
    w.Write("x/bank/bank_2.2.wav", longPart);
  };
  for (const std::vector<std::string>& mode :
       {std::vector<std::string>{"-o", "mod"}, std::vector<std::string>{"--in-place"}}) {
    std::vector<std::string> args{"replace", "bank.sb0", "--from", Native("x/bank")};
    args.insert(args.end(), mode.begin(), mode.end());
    // What the run writes, learnt from one left alone.
    Workspace reference;
    setUp(reference);
    const FileStates untouched = TakeFileStates(reference.Path());
    // Exit 1: the durations change, which the run warns of.
    const ProcessResult whole = reference.Sb0(args);
    ASSERT_EQ(whole.ExitStatus, 1) << whole.Stderr;
    const WriteProgress progress(untouched, TakeFileStates(reference.Path()));
    ASSERT_GT(progress.Total(), 0u);
    // A staged file has just appeared, then a quarter, half and three quarters of the bytes.
    for (const int quarters : {0, 1, 2, 3}) {
      SCOPED_TRACE(mode.front() + " at " + std::to_string(quarters) + "/4 of the bytes");
      // A busy machine may let a run pass the moment before it is stopped: it is tried again.
      bool interrupted = false;
      for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
        Workspace w;
        setUp(w);
        const std::map<std::string, Bytes> before = w.Snapshot();
        const FileStates states = TakeFileStates(w.Path());
        ProcessOptions options;
        options.SignalAt = testing::SignalAtMoment{
            [&] {
              return quarters == 0 ? progress.Staging(w.Path())
                                   : progress.Written(w.Path(), states) * 4 >=
                                         progress.Total() * static_cast<unsigned>(quarters);
            },
            // Still writing, nothing in place: the commit has not begun.
            [&] {
              return progress.NothingInPlace(w.Path(), states) &&
                     progress.Written(w.Path(), states) < progress.Total();
            },
            SIGINT};
        const ProcessResult r = w.Sb0(args, std::move(options));
        if (!r.SignalSent) {
          EXPECT_EQ(r.ExitStatus, 1) << r.Stderr;
          continue;
        }
        interrupted = true;
        EXPECT_TRUE(r.Exited);
        EXPECT_EQ(r.ExitStatus, 130) << r.Stderr;
        SettleWindowsEnd(w.Path());
        std::map<std::string, Bytes> after = w.Snapshot();
        after.erase("mod/");  // at most the empty output directory
        EXPECT_EQ(after, before);
      }
      EXPECT_TRUE(interrupted) << "every run passed the moment before it was stopped";
    }
  }
}

}  // namespace
}  // namespace sb0::e2e
