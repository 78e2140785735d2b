// sb0 replace end to end: the new bank read back by sb0decode (the replaced sound as given, every
// other output as before), the bytes of the new bank and stream file against the old ones, the
// originals after a failure halfway, every refusal with nothing written, and the grouping warning.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "audio/adpcm_encoder.h"
#include "e2e/harness.h"
#include "fixtures/adpcm_reference.h"
#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/layout.h"
#include "fixtures/stream_parts.h"

namespace sb0::e2e {
namespace {

namespace layout = testing::layout;
using testing::BankBuilder;
using testing::EntrySpec;
using testing::Format;
using testing::PatternBytes;
using testing::StreamFileBuilder;
using testing::StreamPartSpec;

std::uint32_t Le32(const Bytes& b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8 | std::uint32_t{b[at + 2]} << 16 |
         std::uint32_t{b[at + 3]} << 24;
}

// A PCM WAV file; WAVE_FORMAT_EXTENSIBLE with the PCM subformat when asked.
Bytes PcmWav(int bits, int channels, std::uint32_t rate, const Bytes& data,
             bool extensible = false) {
  if (!extensible) return testing::ExpectedWav(bits, channels, rate, data);
  Bytes b = testing::ExpectedWav(bits, channels, rate, data);
  Bytes head(b.begin(), b.begin() + 36);
  testing::PutLe32(head, 16, 40);
  testing::PutLe16(head, 20, 0xFFFE);
  const Bytes extension = {22,   0,    static_cast<std::uint8_t>(bits),
                           0,    0,    0,
                           0,    0,    0x01,
                           0x00, 0x00, 0x00,
                           0x00, 0x00, 0x10,
                           0x00, 0x80, 0x00,
                           0x00, 0xAA, 0x00,
                           0x38, 0x9B, 0x71};
  head.insert(head.end(), extension.begin(), extension.end());
  head.insert(head.end(), b.begin() + 36, b.end());
  return head;
}

// A sweep from 100 Hz to a fifth of the rate, channel 1 (when there is one) a quarter cycle
// behind and quieter, as interleaved 16-bit samples.
std::vector<std::int16_t> Sweep(std::size_t frames, int channels, double rate) {
  std::vector<std::int16_t> out;
  double phase = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    const double f = 100 + (rate / 20 - 100) * static_cast<double>(i) / static_cast<double>(frames);
    phase += 2 * std::numbers::pi * f / rate;
    for (int c = 0; c < channels; ++c) {
      out.push_back(
          static_cast<std::int16_t>(std::lround((c == 0 ? 14000 : 7000) * std::sin(phase - c))));
    }
  }
  return out;
}

// The test bank: in-bank sounds, one group of three mono parts, a skipped entry, a stereo part
// on its own, and an in-bank entry that shares the first sound's data.
//   0 door.wav (in-bank)   1, 2, 3 parts of bank_1.wav   4 skipped   5 voice.wav (in-bank)
//   6 part of bank_2.wav   7 alias.wav (in-bank, door.wav's data)
struct Scene {
  std::vector<StreamPartSpec> Parts;
  Bytes Bank;
  Bytes Stream;
  std::uint32_t StreamLength = 0;
};

StreamPartSpec Part(std::uint8_t stereo, std::uint16_t leadIn, std::size_t adpcm,
                    std::uint8_t seed) {
  StreamPartSpec p;
  p.Stereo = stereo;
  p.LeadInSamples = leadIn;
  p.Predictor0 = static_cast<std::uint16_t>(seed * 300);
  p.StepIndex0 = static_cast<std::uint8_t>(seed * 5);
  p.Predictor1 = static_cast<std::uint16_t>(0x1200 + seed);
  p.StepIndex1 = static_cast<std::uint8_t>(30 + seed);
  p.LeadIn = PatternBytes(leadIn * (stereo == 1 ? 4u : 2u), seed);
  p.Adpcm = PatternBytes(adpcm, static_cast<std::uint8_t>(seed + 1));
  p.Filler = static_cast<std::uint8_t>(0x50 + seed);
  return p;
}

Scene WriteScene(const std::string& dir) {
  Scene s;
  // The first part is long, so that the stream file outgrows the bank.
  s.Parts = {Part(0, 5, 6000, 1), Part(0, 10, 40, 2), Part(0, 0, 30, 3), Part(1, 3, 50, 4)};
  StreamFileBuilder stream;
  std::vector<std::uint32_t> at;
  for (const StreamPartSpec& p : s.Parts) at.push_back(stream.Append(p));
  BankBuilder bank;
  bank.AddInBankSound("door.wav", PatternBytes(200, 9));
  for (std::size_t i = 0; i < 3; ++i) {
    bank.AddStreamPart("s.str", at[i], testing::StreamPartSize(s.Parts[i]));
  }
  bank.AddOther(7, "marker");
  bank.AddInBankSound("voice.wav", PatternBytes(64, 11), Format{8, 1, 11025});
  bank.AddStreamPart("s.str", at[3], testing::StreamPartSize(s.Parts[3]), Format{16, 2, 44100});
  EntrySpec alias;
  alias.DataSize = 200;
  alias.Name = "alias.wav";
  bank.AddEntry(alias);
  s.Bank = bank.Build();
  s.Stream = stream.Build();
  s.StreamLength = static_cast<std::uint32_t>(s.Stream.size());
  testing::WriteFileBytes(dir + "/bank.sb0", s.Bank);
  testing::WriteFileBytes(dir + "/s.str", s.Stream);
  return s;
}

std::size_t RecordAt(std::size_t entry) {
  return layout::kBankHeaderSize + entry * layout::kBankEntrySize;
}

// The old bank with one entry's five sound fields set: what the new bank must hold before the
// appended data.
Bytes PatchedBank(Bytes bank, std::size_t entry, std::uint32_t dataSize, std::uint32_t dataOffset,
                  std::uint32_t rate, std::uint32_t bits, std::uint32_t channels) {
  const std::size_t r = RecordAt(entry);
  testing::PutLe32(bank, r + layout::entry_at::DataSize, dataSize);
  testing::PutLe32(bank, r + layout::entry_at::DataOffset, dataOffset);
  testing::PutLe32(bank, r + layout::entry_at::SampleRate, rate);
  testing::PutLe32(bank, r + layout::entry_at::BitsPerSample, bits);
  testing::PutLe32(bank, r + layout::entry_at::Channels, channels);
  return bank;
}

// A directory of its own per case, which is also the programs' working directory.
class Workspace {
 public:
  std::string At(const std::string& relative) const { return dir_ / relative; }
  const std::string& Path() const { return dir_.Path(); }

  ProcessResult Replace(const std::vector<std::string>& args, ProcessOptions options = {}) {
    std::vector<std::string> all{"replace"};
    all.insert(all.end(), args.begin(), args.end());
    return RunCompanion(all, dir_.Path(), std::move(options));
  }

  ProcessResult Check(const std::string& bank) {
    return RunCompanion({"check", bank, "checked"}, dir_.Path());
  }

  // Every file sb0decode writes for the bank, by name.
  std::map<std::string, Bytes> Extract(const std::string& bank, const std::string& out) {
    const ProcessResult r = RunTool({bank, out, "/q"}, dir_.Path());
    EXPECT_EQ(r.Stdout.find("Something"), std::string::npos) << r.Stdout;
    std::map<std::string, Bytes> files;
    for (const std::string& name : testing::ListDirectory(At(out))) {
      files[name] = testing::ReadFileBytes(At(out + "/" + name));
    }
    return files;
  }

  // What `sb0 extract --parts` gives: each streamed part's PCM bytes under its part file name
  // <base>_<group>.<k>.wav. Until that command is merged: sb0decode's group files, cut at the
  // lengths the fixtures' oracle gives each part from its bytes in the stream file. `groups`
  // lists each group's entries in order.
  std::map<std::string, Bytes> ExtractParts(const std::string& bankDir,
                                            const std::vector<std::vector<std::size_t>>& groups) {
    const std::map<std::string, Bytes> files = Extract(bankDir + "/bank.sb0", bankDir + "/parts");
    const Bytes bank = testing::ReadFileBytes(At(bankDir + "/bank.sb0"));
    const Bytes stream = testing::ReadFileBytes(At(bankDir + "/s.str"));
    std::map<std::string, Bytes> parts;
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const std::string group = "bank_" + std::to_string(g + 1);
      const auto file = files.find(group + ".wav");
      if (file == files.end()) {
        ADD_FAILURE() << group << ".wav is missing";
        continue;
      }
      Bytes joined;
      for (std::size_t k = 0; k < groups[g].size(); ++k) {
        const std::size_t r = RecordAt(groups[g][k]);
        const Bytes part = testing::PartOutput(stream, Le32(bank, r + layout::entry_at::DataOffset),
                                               Le32(bank, r + layout::entry_at::DataSize));
        parts[group + "." + std::to_string(k + 1) + ".wav"] = part;
        joined.insert(joined.end(), part.begin(), part.end());
      }
      EXPECT_EQ(Bytes(file->second.begin() + 44, file->second.end()), joined) << group;
    }
    return parts;
  }

  void Write(const std::string& name, const Bytes& bytes) {
    testing::WriteFileBytes(At(name), bytes);
  }

 private:
  testing::TempDir dir_;
};

TEST(ReplaceTest, InBankSoundRoundTrip) {
  struct Case {
    const char* what;
    std::vector<std::string> select;  // NAME or --entry N
    std::size_t entry;
    int bits, channels;
    std::uint32_t rate;
    std::size_t bytes;
    bool extensible;
  };
  const Case cases[] = {
      {"by entry name, 8-bit stereo at 11025", {"door.wav"}, 0, 8, 2, 11025, 300, false},
      {"by --entry, extensible 24-bit, 3 channels at 48000",
       {"--entry", "5"},
       5,
       24,
       3,
       48000,
       9 * 45,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace w;
    const Scene scene = WriteScene(w.Path());
    const std::map<std::string, Bytes> before = w.Extract("bank.sb0", "before");
    const Bytes data = PatternBytes(c.bytes, 77);
    w.Write("new.wav", PcmWav(c.bits, c.channels, c.rate, data, c.extensible));

    std::vector<std::string> args{"bank.sb0"};
    args.insert(args.end(), c.select.begin(), c.select.end());
    args.insert(args.end(), {"new.wav", "-o", "out"});
    const ProcessResult r = w.Replace(args);
    EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
    EXPECT_EQ(r.Stderr, "");

    // The data area starts after the table (no trailer): the new data lies at the old end.
    const std::uint32_t areaStart = static_cast<std::uint32_t>(RecordAt(8));
    const std::uint32_t offset = static_cast<std::uint32_t>(scene.Bank.size()) - areaStart;
    const Bytes oldRecord(scene.Bank.begin() + static_cast<std::ptrdiff_t>(RecordAt(c.entry)),
                          scene.Bank.begin() + static_cast<std::ptrdiff_t>(RecordAt(c.entry + 1)));
    Bytes want =
        PatchedBank(scene.Bank, c.entry, static_cast<std::uint32_t>(c.bytes), offset, c.rate,
                    static_cast<std::uint32_t>(c.bits), static_cast<std::uint32_t>(c.channels));
    want.insert(want.end(), data.begin(), data.end());
    ExpectFile(w.At("out/bank.sb0"), want);
    EXPECT_NE(r.Stdout.find("entry " + std::to_string(c.entry) + ": DataOffset " +
                            std::to_string(Le32(oldRecord, layout::entry_at::DataOffset)) + " -> " +
                            std::to_string(offset) + ", DataSize " +
                            std::to_string(Le32(oldRecord, layout::entry_at::DataSize)) + " -> " +
                            std::to_string(c.bytes) + ", SampleRate "),
              std::string::npos)
        << r.Stdout;
    EXPECT_NE(r.Stdout.find("written: out/bank.sb0\n"), std::string::npos) << r.Stdout;
    ExpectFile(w.At("bank.sb0"), scene.Bank);

    // sb0decode of the new bank: that entry's file holds the new data under the header of the
    // new fields; every other file is as before.
    w.Write("out/s.str", scene.Stream);
    const std::map<std::string, Bytes> after = w.Extract("out/bank.sb0", "after");
    ASSERT_EQ(after.size(), before.size());
    const std::string name = c.entry == 0 ? "door.wav" : "voice.wav";
    for (const auto& [file, bytes] : before) {
      SCOPED_TRACE(file);
      if (file == name) {
        EXPECT_EQ(after.at(file), testing::ExpectedWav(c.bits, c.channels, c.rate, data));
      } else {
        EXPECT_EQ(after.at(file), bytes);
      }
    }
    const ProcessResult check = w.Check("out/bank.sb0");
    EXPECT_EQ(check.ExitStatus, 0) << check.Stderr;
  }
}

double SnrDb(std::span<const std::int16_t> signal, std::span<const std::int16_t> decoded) {
  double power = 0, noise = 0;
  for (std::size_t i = 0; i < signal.size(); ++i) {
    power += static_cast<double>(signal[i]) * signal[i];
    const double d = static_cast<double>(signal[i]) - decoded[i];
    noise += d * d;
  }
  return 10 * std::log10(power / noise);
}

TEST(ReplaceTest, StreamedPartRoundTrip) {
  struct Case {
    const char* what;
    std::vector<std::string> select;
    std::size_t entry, part;  // the entry and its StreamPartSpec in the scene
    int channels;
    std::uint32_t rate;
    std::size_t frames;
    std::string partName;
  };
  const Case cases[] = {
      // 4001 frames after 10 of lead-in leave an odd count: the last sample is coded twice.
      {"mono part inside its group, by part file name",
       {"bank_1.2.wav"},
       2,
       1,
       1,
       22050,
       4001,
       "bank_1.2.wav"},
      {"stereo part by --entry", {"--entry", "6"}, 6, 3, 2, 44100, 3000, "bank_2.1.wav"},
      {"mono part shorter than its old lead-in",
       {"bank_1.2.wav"},
       2,
       1,
       1,
       22050,
       7,
       "bank_1.2.wav"},
  };
  const std::vector<std::vector<std::size_t>> groups = {{1, 2, 3}, {6}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace w;
    const Scene scene = WriteScene(w.Path());
    const std::map<std::string, Bytes> before = w.ExtractParts(".", groups);
    const std::vector<std::int16_t> sweep = Sweep(c.frames, c.channels, c.rate);
    w.Write("sweep.wav", PcmWav(16, c.channels, c.rate, testing::SampleBytes(sweep)));

    std::vector<std::string> args{"bank.sb0"};
    args.insert(args.end(), c.select.begin(), c.select.end());
    args.insert(args.end(), {"sweep.wav", "-o", "out"});
    const ProcessResult r = w.Replace(args);
    EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
    EXPECT_EQ(r.Stderr, "");

    // What the part must hold: the old lead-in length (cut to the sound) of raw frames, then
    // the rest as the encoder codes it, from the start state it chooses.
    const bool stereo = c.channels == 2;
    const StreamPartSpec& old = scene.Parts[c.part];
    const std::size_t leadIn = std::min<std::size_t>(old.LeadInSamples, c.frames);
    const auto split = sweep.begin() + static_cast<std::ptrdiff_t>(leadIn * c.channels);
    const Bytes leadInBytes = testing::SampleBytes(std::vector<std::int16_t>(sweep.begin(), split));
    std::vector<std::int16_t> rest(split, sweep.end());
    const std::size_t restCount = rest.size();
    if (rest.size() % 2 != 0) rest.push_back(rest.back());
    const audio::AdpcmState start = audio::ChooseAdpcmStart(rest, stereo);
    audio::AdpcmState state = start;
    Bytes codes((rest.size() + 1) / 2);
    audio::EncodeAdpcm(rest, codes, state, stereo);
    std::vector<std::int16_t> decoded(rest.size());
    audio::AdpcmState decoderState = start;
    testing::DecodeAdpcmReference(codes, decoded, static_cast<std::int32_t>(decoded.size()),
                                  &decoderState, stereo);
    Bytes wantPart = leadInBytes;
    const Bytes decodedBytes = testing::SampleBytes(decoded);
    wantPart.insert(wantPart.end(), decodedBytes.begin(), decodedBytes.end());

    // The stream file: the old bytes, then the new part, whose header keeps every byte of the
    // old one that the reader does not interpret (for a mono part, channel 1's state too).
    Bytes header = testing::StreamHeaderBytes(old);
    header[layout::stream_at::Stereo] = stereo ? 1 : 0;
    testing::PutLe16(header, layout::stream_at::LeadInSamples, static_cast<std::uint16_t>(leadIn));
    testing::PutLe16(header, layout::stream_at::Predictor0,
                     static_cast<std::uint16_t>(start.Channels[0].Predictor));
    header[layout::stream_at::StepIndex0] = static_cast<std::uint8_t>(start.Channels[0].StepIndex);
    if (stereo) {
      testing::PutLe16(header, layout::stream_at::Predictor1,
                       static_cast<std::uint16_t>(start.Channels[1].Predictor));
      header[layout::stream_at::StepIndex1] =
          static_cast<std::uint8_t>(start.Channels[1].StepIndex);
    }
    Bytes wantStream = scene.Stream;
    for (const Bytes* piece :
         {static_cast<const Bytes*>(&header), &leadInBytes, static_cast<const Bytes*>(&codes)}) {
      wantStream.insert(wantStream.end(), piece->begin(), piece->end());
    }
    ExpectFile(w.At("out/s.str"), wantStream);
    const auto dataSize = static_cast<std::uint32_t>(28 + leadInBytes.size() + codes.size());
    ExpectFile(w.At("out/bank.sb0"),
               PatchedBank(scene.Bank, c.entry, dataSize, scene.StreamLength, c.rate, 16,
                           static_cast<std::uint32_t>(c.channels)));
    ExpectFile(w.At("bank.sb0"), scene.Bank);
    ExpectFile(w.At("s.str"), scene.Stream);
    EXPECT_NE(r.Stdout.find("written: out/s.str (s.str with the new part appended at " +
                            std::to_string(scene.StreamLength) + ")\n"),
              std::string::npos)
        << r.Stdout;

    // sb0decode of the new bank: the part is the encoder's own decode, exactly, and follows the
    // sweep; every other part is unchanged.
    const std::map<std::string, Bytes> after = w.ExtractParts("out", groups);
    ASSERT_EQ(after.size(), before.size());
    for (const auto& [name, bytes] : before) {
      SCOPED_TRACE(name);
      EXPECT_EQ(after.at(name), name == c.partName ? wantPart : bytes);
    }
    if (restCount >= 1000) {
      EXPECT_GE(
          SnrDb(std::span(sweep).subspan(leadIn * c.channels), std::span(decoded).first(restCount)),
          30);
    }
    const ProcessResult check = w.Check("out/bank.sb0");
    EXPECT_EQ(check.ExitStatus, 0) << check.Stderr;
  }
}

}  // namespace
}  // namespace sb0::e2e
