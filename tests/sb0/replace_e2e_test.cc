// sb0 replace end to end: the new bank read back by sb0decode (the replaced sound as given, every
// other output as before), the bytes of the new bank and stream file against the old ones, the
// originals after a failure halfway, every refusal with nothing written, and the grouping warning.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <numbers>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/adpcm_encoder.h"
#include "e2e/harness.h"
#include "e2e/write_progress.h"
#include "fixtures/adpcm_reference.h"
#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/layout.h"
#include "fixtures/small_fs.h"
#include "fixtures/stream_parts.h"
#include "fixtures/wav_files.h"

namespace sb0::e2e {
namespace {

namespace layout = testing::layout;
using testing::BankBuilder;
using testing::EntrySpec;
using testing::Format;
using testing::PatternBytes;
using testing::StreamFileBuilder;
using testing::StreamPartSpec;

std::uint32_t Le32(const Bytes& b, std::size_t at) { return testing::GetLe32(b, at); }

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

// The uninterpreted header bytes differ from part to part too, so that copying the old ones shows.
StreamPartSpec Part(std::uint8_t stereo, std::uint16_t leadIn, std::size_t adpcm,
                    std::uint8_t seed) {
  StreamPartSpec p = testing::PatternPart(stereo, leadIn, adpcm, seed);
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

using testing::RecordAt;

// A relative path as the programs under test take it: on Windows the bank's directory ends at
// a backslash, and the programs print their paths so.
std::string Native(std::string path) {
  if (ToolIsWindows()) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// A path as the companion prints it: its text form writes a backslash as two, but on Windows,
// where it is the separator, as one.
std::string Shown(const std::string& path) {
  std::string shown;
  for (const char c : Native(path)) {
    shown += c == '\\' && !ToolIsWindows() ? std::string("\\\\") : std::string(1, c);
  }
  return shown;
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
    return RunCompanion({"check", Native(bank), "checked"}, dir_.Path());
  }

  // Every file sb0decode writes for the bank, by name.
  std::map<std::string, Bytes> Extract(const std::string& bank, const std::string& out) {
    const ProcessResult r = RunTool({Native(bank), out, "/q"}, dir_.Path());
    EXPECT_EQ(r.Stdout.find("Something"), std::string::npos) << r.Stdout;
    std::map<std::string, Bytes> files;
    for (const std::string& name : testing::ListDirectory(At(out))) {
      files[name] = testing::ReadFileBytes(At(out + "/" + name));
    }
    return files;
  }

  // What `sb0 extract --parts` gives: each streamed part's PCM bytes under its part file name
  // <base>_<group>.<k>.wav, the unit a modder edits. Each is held against the fixtures' oracle
  // for the part's bytes in the stream file, and the parts of a group joined against the group
  // file sb0decode writes. `groups` lists each group's entries in order.
  std::map<std::string, Bytes> ExtractParts(const std::string& bankDir,
                                            const std::vector<std::vector<std::size_t>>& groups) {
    const std::map<std::string, Bytes> files = Extract(bankDir + "/bank.sb0", bankDir + "/parts");
    const ProcessResult r = RunCompanion({"extract", "--parts", "--flat", "--quiet", "-o",
                                          bankDir + "/part-files", Native(bankDir + "/bank.sb0")},
                                         dir_.Path());
    EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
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
        const std::string name = group + "." + std::to_string(k + 1) + ".wav";
        const Bytes written = testing::ReadFileBytes(At(bankDir + "/part-files/" + name));
        const Bytes part(written.begin() + std::min<std::ptrdiff_t>(44, std::ssize(written)),
                         written.end());
        const std::size_t at = RecordAt(groups[g][k]);
        EXPECT_EQ(part, testing::PartOutput(stream, Le32(bank, at + layout::entry_at::DataOffset),
                                            Le32(bank, at + layout::entry_at::DataSize)))
            << name;
        parts[name] = part;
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
    Bytes want = testing::WithSoundFields(scene.Bank, c.entry, static_cast<std::uint32_t>(c.bytes),
                                          offset, c.rate, static_cast<std::uint32_t>(c.bits),
                                          static_cast<std::uint32_t>(c.channels));
    want.insert(want.end(), data.begin(), data.end());
    ExpectFile(w.At("out/bank.sb0"), want);
    EXPECT_NE(r.Stdout.find("entry " + std::to_string(c.entry) + ": DataOffset " +
                            std::to_string(Le32(oldRecord, layout::entry_at::DataOffset)) + " -> " +
                            std::to_string(offset) + ", DataSize " +
                            std::to_string(Le32(oldRecord, layout::entry_at::DataSize)) + " -> " +
                            std::to_string(c.bytes) + ", SampleRate "),
              std::string::npos)
        << r.Stdout;
    EXPECT_NE(r.Stdout.find("written: " + Shown("out/bank.sb0") + "\n"), std::string::npos)
        << r.Stdout;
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
               testing::WithSoundFields(scene.Bank, c.entry, dataSize, scene.StreamLength, c.rate,
                                        16, static_cast<std::uint32_t>(c.channels)));
    ExpectFile(w.At("bank.sb0"), scene.Bank);
    ExpectFile(w.At("s.str"), scene.Stream);
    EXPECT_NE(
        r.Stdout.find("written: " + Shown("out/s.str") + " (s.str with the new part appended at " +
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

// Every file below the workspace: its bytes, or for a large sparse file only its size.
std::map<std::string, Bytes> Snapshot(const Workspace& w) {
  std::map<std::string, Bytes> files;
  for (const std::string& name : testing::ListTree(w.Path())) {
    if (name.ends_with("/")) {
      files[name] = {};
      continue;
    }
    const std::string path = w.At(name);
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    const auto size = static_cast<std::uint64_t>(st.st_size);
    files[name] = size < (1u << 20) ? testing::ReadFileBytes(path)
                                    : testing::ToBytes("size " + std::to_string(size));
  }
  return files;
}

// Makes a file `size` bytes long without writing its bytes: a hole the file system does not
// store.
void Extend(const std::string& path, std::uint64_t size) {
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0) << path;
}

TEST(ReplaceTest, RefusalsWriteNothing) {
  const Bytes mono16 = PcmWav(16, 1, 22050, PatternBytes(400, 5));
  Bytes adpcm = mono16;
  testing::PutLe16(adpcm, 20, 0x11);
  // A sparse WAV file whose 8-bit data chunk holds 0xFFFFFFF0 bytes.
  const auto hugeWav = [](Workspace& w) {
    Bytes head = PcmWav(8, 1, 8000, {});
    testing::PutLe32(head, 40, 0xFFFFFFF0u);
    w.Write("huge.wav", head);
    Extend(w.At("huge.wav"), 44 + std::uint64_t{0xFFFFFFF0u});
  };
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string message;  // a piece of standard error
    std::function<void(Workspace&)> setup;
  };
  const Case cases[] = {
      {"compressed WAV",
       {"bank.sb0", "door.wav", "adpcm.wav", "-o", "out"},
       "adpcm.wav: error: cannot use the WAV file: not PCM: format tag 0x0011",
       {}},
      {"8-bit WAV for a streamed part",
       {"bank.sb0", "bank_1.2.wav", "w8.wav", "-o", "out"},
       "w8.wav: error: a streamed part takes 16-bit mono or stereo PCM; this file is 8-bit mono "
       "22050 Hz (--convert converts it to 16-bit mono 22050 Hz)",
       {}},
      {"24-bit WAV for a streamed part",
       {"bank.sb0", "bank_1.2.wav", "w24.wav", "--in-place"},
       "this file is 24-bit",
       {}},
      {"3 channels for a streamed part",
       {"bank.sb0", "bank_2.1.wav", "ch3.wav", "--in-place"},
       "ch3.wav: error: a streamed part takes 16-bit mono or stereo PCM; this file is 16-bit 3 "
       "channels 22050 Hz",
       {}},
      {"WAV header cut short",
       {"bank.sb0", "door.wav", "cuthead.wav", "--in-place"},
       "cuthead.wav: error: cannot use the WAV file: the file ends inside the fmt chunk",
       {}},
      {"WAV data cut short",
       {"bank.sb0", "door.wav", "cutdata.wav", "-o", "out"},
       "the file ends inside the data chunk: it holds 398 of its 400 bytes",
       {}},
      {"an entry of another kind",
       {"bank.sb0", "--entry", "4", "mono16.wav", "-o", "out"},
       "bank.sb0: error: entry 4 has Kind 7: only sounds (Kind 1) can be replaced",
       {}},
      {"an entry past the table",
       {"bank.sb0", "--entry", "8", "mono16.wav", "-o", "out"},
       "there is no entry 8: the bank has 8 entries",
       {}},
      {"a name no entry has",
       {"bank.sb0", "bank_1.4.wav", "mono16.wav", "-o", "out"},
       "no in-bank sound or streamed part is named \"bank_1.4.wav\"",
       {}},
      {"a name close to others: the closest, in the same diagnostic",
       {"bank.sb0", "Voice.WA", "mono16.wav", "-o", "out"},
       "bank.sb0: error: no in-bank sound or streamed part is named \"Voice.WA\" (give --entry "
       "N; sb0 list shows the entries); did you mean \"voice.wav\"?\n",
       {}},
      {"-o the bank's own directory",
       {"bank.sb0", "door.wav", "mono16.wav", "-o", "."},
       "bank.sb0: error: is one of the inputs",
       {}},
      {"in-bank data at 2^31",
       {"bank.sb0", "door.wav", "mono16.wav", "--in-place"},
       "the new data would start at byte 2147483648, 2^31 or beyond",
       [](Workspace& w) { Extend(w.At("bank.sb0"), 0x80000000u); }},
      {"a new part at 2^31",
       {"bank.sb0", "bank_1.1.wav", "mono16.wav", "--in-place"},
       "s.str: error: entry 1: the new part would start at byte 2147483648, 2^31 or beyond",
       [](Workspace& w) { Extend(w.At("s.str"), 0x80000000u); }},
      {"an in-bank sound sb0decode could not write",
       {"bank.sb0", "voice.wav", "huge.wav", "-o", "out"},
       "would pass 4 GiB",
       hugeWav},
      {"a version sb0decode does not read",
       {"bank.sb0", "door.wav", "mono16.wav", "-o", "out"},
       "version 0x00120007 is not accepted",
       [](Workspace& w) {
         Bytes bank = testing::ReadFileBytes(w.At("bank.sb0"));
         bank[0] = 0x07;
         w.Write("bank.sb0", bank);
       }},
      {"an entry table cut short",
       {"bank.sb0", "door.wav", "mono16.wav", "--in-place"},
       "the entry table is cut short",
       [](Workspace& w) { Extend(w.At("bank.sb0"), RecordAt(7) + 100); }},
      {"neither -o nor --in-place",
       {"bank.sb0", "door.wav", "mono16.wav"},
       "-o DIR or --in-place is required",
       {}},
      {"both -o and --in-place",
       {"bank.sb0", "door.wav", "mono16.wav", "-o", "out", "--in-place"},
       "excludes",
       {}},
      {"--entry and a NAME",
       {"bank.sb0", "--entry", "0", "door.wav", "mono16.wav", "-o", "out"},
       "with --entry N, give BANK NEW.wav",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace w;
    WriteScene(w.Path());
    w.Write("mono16.wav", mono16);
    w.Write("adpcm.wav", adpcm);
    w.Write("w8.wav", PcmWav(8, 1, 22050, PatternBytes(100, 1)));
    w.Write("w24.wav", PcmWav(24, 2, 22050, PatternBytes(120, 2)));
    w.Write("ch3.wav", PcmWav(16, 3, 22050, PatternBytes(120, 3)));
    w.Write("cuthead.wav", Bytes(mono16.begin(), mono16.begin() + 30));
    w.Write("cutdata.wav", Bytes(mono16.begin(), mono16.end() - 2));
    if (c.setup) c.setup(w);
    const std::map<std::string, Bytes> before = Snapshot(w);
    const ProcessResult r = w.Replace(c.args);
    EXPECT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, 2);
    EXPECT_EQ(r.Stdout, "");
    EXPECT_NE(r.Stderr.find(c.message), std::string::npos) << r.Stderr;
    EXPECT_EQ(Snapshot(w), before) << "something was written or changed";
  }
}

// One change is a repack of one: a dry run, JSON, --convert (floating-point files too), and a
// sound that is the one the bank holds, which changes nothing.
TEST(ReplaceTest, OneChangeTakesTheOptionsOfARepack) {
  Workspace w;
  WriteScene(w.Path());
  const std::map<std::string, Bytes> before = Snapshot(w);
  w.Write("new.wav", PcmWav(16, 1, 22050, PatternBytes(400, 5)));
  const ProcessResult dry =
      w.Replace({"bank.sb0", "door.wav", "new.wav", "-o", "out", "--dry-run"});
  EXPECT_EQ(dry.ExitStatus, 0) << dry.Stderr;
  EXPECT_EQ(dry.Stdout.substr(0, 25), "bank.sb0: entry 0: DataOf");
  EXPECT_NE(dry.Stdout.find("\nbank.sb0: nothing written (--dry-run)\n"), std::string::npos)
      << dry.Stdout;
  const ProcessResult json =
      w.Replace({"bank.sb0", "door.wav", "new.wav", "--in-place", "--dry-run", "--json"});
  EXPECT_EQ(json.ExitStatus, 0) << json.Stderr;
  EXPECT_NE(
      json.Stdout.find("\"changes\": [\n    {\"entry\": 0, \"name\": {\"text\": \"door.wav\""),
      std::string::npos)
      << json.Stdout;
  EXPECT_NE(json.Stdout.find("\"written\": false"), std::string::npos);
  w.Write("float.wav", testing::WavFile(testing::FloatFmt(2, 44100, 32),
                                        testing::SampleBytes(Sweep(800, 4, 1))));
  const ProcessResult floats = w.Replace({"bank.sb0", "bank_1.2.wav", "float.wav", "--in-place"});
  EXPECT_EQ(floats.ExitStatus, 2);
  EXPECT_NE(floats.Stderr.find("float.wav: error: a 32-bit float stereo 44100 Hz file is taken "
                               "with --convert only, which converts it to 16-bit mono 22050 Hz"),
            std::string::npos)
      << floats.Stderr;
  const std::map<std::string, Bytes> untouched = Snapshot(w);
  EXPECT_EQ(untouched.size(), before.size() + 2);  // new.wav and float.wav
  const ProcessResult converted =
      w.Replace({"bank.sb0", "bank_1.2.wav", "float.wav", "--in-place", "--convert"});
  EXPECT_EQ(converted.ExitStatus, 0) << converted.Stderr;
  EXPECT_NE(converted.Stdout.find("SampleRate 22050 -> 22050, BitsPerSample 16 -> 16, Channels 1 "
                                  "-> 1\nchanged: bank.sb0\nchanged: s.str (the new part appended"),
            std::string::npos)
      << converted.Stdout;

  // The sound the bank holds: nothing to do.
  const std::map<std::string, Bytes> extracted = w.Extract("bank.sb0", "x");
  w.Write("voice.wav", extracted.at("voice.wav"));
  const Bytes bank = testing::ReadFileBytes(w.At("bank.sb0"));
  const ProcessResult same = w.Replace({"bank.sb0", "voice.wav", "voice.wav", "--in-place"});
  EXPECT_EQ(same.ExitStatus, 0) << same.Stderr;
  EXPECT_EQ(same.Stdout,
            "bank.sb0: entry 5: unchanged: the new sound is the one the bank holds; nothing "
            "written\n");
  EXPECT_EQ(testing::ReadFileBytes(w.At("bank.sb0")), bank);
}

// --in-place gives the new bank the old one's permission bits, and its owner and group where
// the system lets the run: as root, whoever owns the bank; as another user, that user's own.
TEST(ReplaceTest, InPlaceKeepsTheBanksModeAndOwner) {
  if (ToolIsWindows()) GTEST_SKIP() << "POSIX modes and owners";
  struct Case {
    const char* what;
    mode_t mode;
    uid_t owner;  // the bank's, and the run's own when `asOwner`
    gid_t group;
    bool asOwner;
  };
  std::vector<Case> cases = {{"as root, a bank of another user", 0600, 12345, 12346, false},
                             {"as root, a read-only bank", 0444, 0, 0, false}};
  if (::geteuid() == 0) cases.push_back({"as another user", 0640, 65534, 65534, true});
  if (::geteuid() != 0) GTEST_SKIP() << "giving a file another owner takes root";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace w;
    WriteScene(w.Path());
    w.Write("new.wav", PcmWav(16, 1, 22050, PatternBytes(400, 5)));
    for (const char* name : {"", "/bank.sb0", "/s.str", "/new.wav"}) {
      ASSERT_EQ(::chown((w.Path() + name).c_str(), c.owner, c.group), 0) << name;
    }
    ASSERT_EQ(::chmod(w.At("bank.sb0").c_str(), c.mode), 0);
    ProcessOptions options;
    if (c.asOwner) {
      options.ChildSetup = [&c] {
        if (::setgid(c.group) != 0 || ::setuid(c.owner) != 0) ::_exit(99);
      };
    }
    const ProcessResult r = w.Replace({"bank.sb0", "door.wav", "new.wav", "--in-place"}, options);
    ASSERT_EQ(r.ExitStatus, 0) << r.Stderr;
    struct stat st {};
    ASSERT_EQ(::stat(w.At("bank.sb0").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode);
    EXPECT_EQ(st.st_uid, c.owner);
    EXPECT_EQ(st.st_gid, c.group);
    EXPECT_NE(testing::ReadFileBytes(w.At("bank.sb0")).size(), 0u);
  }
}

// A WAV file rewritten while the run reads it never gives a bank of old and new pieces: the run
// either took it whole, as it was or as it became, or refuses and changes nothing.
TEST(ReplaceTest, AWavThatChangesWhileItIsReadIsNeverMixedIn) {
  if (!ToolRunsDirectly()) GTEST_SKIP() << "a writer racing the tool on the host";
  const std::size_t frames = 8u << 20;
  const auto sound = [frames](std::uint8_t seed) {
    return PcmWav(16, 1, 22050, PatternBytes(frames * 2, seed));
  };
  const Bytes before = sound(1), after = sound(2);
  int refused = 0;
  for (const int delayMs : {0, 2, 5, 10, 20, 40, 80}) {
    SCOPED_TRACE("after " + std::to_string(delayMs) + " ms");
    Workspace w;
    WriteScene(w.Path());
    w.Write("new.wav", before);
    const Bytes bank = testing::ReadFileBytes(w.At("bank.sb0"));
    std::thread writer([&] {
      std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
      // Rewritten where it is, as an editor that saves in place does: same length, new bytes.
      const int fd = ::open(w.At("new.wav").c_str(), O_WRONLY);
      if (fd < 0) return;
      for (std::size_t at = 0; at < after.size();) {
        const ssize_t n =
            ::pwrite(fd, after.data() + at, std::min<std::size_t>(1 << 16, after.size() - at),
                     static_cast<off_t>(at));
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(fd);
    });
    const ProcessResult r = w.Replace({"bank.sb0", "door.wav", "new.wav", "--in-place"});
    writer.join();
    if (r.ExitStatus == 2) {
      ++refused;
      EXPECT_NE(r.Stderr.find("new.wav: error: changed while the run read it"), std::string::npos)
          << r.Stderr;
      EXPECT_EQ(testing::ReadFileBytes(w.At("bank.sb0")), bank);
      continue;
    }
    ASSERT_EQ(r.ExitStatus, 0) << r.Stderr;
    const Bytes door = w.Extract("bank.sb0", "x").at("door.wav");
    EXPECT_TRUE(door == before || door == after) << "a mix of the two";
  }
  ::testing::Test::RecordProperty("refused", refused);
}

TEST(ReplaceTest, InPlaceChangesTheOriginalsAsACopyWouldBe) {
  struct Case {
    const char* what;
    std::string name;
    Bytes wav;
  };
  const Case cases[] = {
      {"in-bank sound", "door.wav", PcmWav(16, 2, 8000, PatternBytes(600, 3))},
      {"streamed part", "bank_1.3.wav",
       PcmWav(16, 1, 22050, testing::SampleBytes(Sweep(900, 1, 22050)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace w;
    WriteScene(w.Path());
    w.Write("new.wav", c.wav);
    const ProcessResult copy = w.Replace({"bank.sb0", c.name, "new.wav", "-o", "copy"});
    ASSERT_EQ(copy.ExitStatus, 0) << copy.Stderr;
    const ProcessResult r = w.Replace({"bank.sb0", c.name, "new.wav", "--in-place"});
    EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
    EXPECT_EQ(r.Stderr, "");
    EXPECT_NE(r.Stdout.find("changed: bank.sb0\n"), std::string::npos) << r.Stdout;
    ExpectFile(w.At("bank.sb0"), testing::ReadFileBytes(w.At("copy/bank.sb0")));
    ExpectFile(w.At("s.str"), testing::ReadFileBytes(w.At("copy/s.str")));
    if (c.name.ends_with(".3.wav")) {
      EXPECT_NE(r.Stdout.find("changed: s.str (the new part appended at "), std::string::npos);
    }
    EXPECT_EQ(testing::ListDirectory(w.Path()),
              (std::vector<std::string>{"bank.sb0", "copy", "new.wav", "s.str"}));
  }
}

TEST(ReplaceTest, InPlaceFailureHalfwayLeavesTheOriginals) {
  if (!ToolRunsDirectly()) GTEST_SKIP() << kNeedsFileSizeLimit;
  struct Case {
    const char* what;
    std::string name;
    Bytes wav;
    bool limitAfterStream;  // else after the bank
  };
  const Case cases[] = {
      // The new bank, written beside the old one, stops 100 bytes into the new data.
      {"in-bank sound: the new bank cut", "door.wav", PcmWav(16, 1, 22050, PatternBytes(600, 4)),
       false},
      // The bank fits; the stream file stops 500 bytes into the appended part.
      {"streamed part: the stream file cut", "bank_1.2.wav",
       PcmWav(16, 1, 22050, testing::SampleBytes(Sweep(5000, 1, 22050))), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace w;
    const Scene scene = WriteScene(w.Path());
    ASSERT_GT(scene.Stream.size(), scene.Bank.size() + 600);
    w.Write("new.wav", c.wav);
    const rlim_t limit = (c.limitAfterStream ? scene.Stream.size() + 500 : scene.Bank.size() + 100);
    ProcessOptions options;
    options.ChildSetup = [limit] {
      const rlimit l{limit, limit};
      ::setrlimit(RLIMIT_FSIZE, &l);
    };
    const ProcessResult r = w.Replace({"bank.sb0", c.name, "new.wav", "--in-place"}, options);
    EXPECT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, 2);
    EXPECT_EQ(r.Stdout, "");
    EXPECT_NE(r.Stderr.find("File too large"), std::string::npos) << r.Stderr;
    ExpectFile(w.At("bank.sb0"), scene.Bank);
    ExpectFile(w.At("s.str"), scene.Stream);
    EXPECT_EQ(testing::ListDirectory(w.Path()),
              (std::vector<std::string>{"bank.sb0", "new.wav", "s.str"}));
  }
}

// -o onto a full device: nothing appears in DIR, not even a part of a file, and the originals
// stay as they were.
TEST(ReplaceTest, OutputDirectoryOnAFullDeviceKeepsNothing) {
  struct Case {
    const char* what;
    std::string name;
    Bytes wav;
  };
  const Case cases[] = {
      {"in-bank sound: the new bank does not fit", "door.wav",
       PcmWav(16, 1, 22050, PatternBytes(12000, 8))},
      {"streamed part: the stream file's copy does not fit", "bank_1.2.wav",
       PcmWav(16, 1, 22050, testing::SampleBytes(Sweep(4000, 1, 22050)))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace w;
    const Scene scene = WriteScene(w.Path());
    w.Write("new.wav", c.wav);
    testing::MakeDirectory(w.At("out"));
    // Two pages: the bank fits, the stream file and its copy do not.
    const testing::SmallFileSystem device(w.At("out"), 2 * testing::PageBytes());
    if (!device.Mounted()) GTEST_SKIP() << device.Why();
    ASSERT_LT(scene.Bank.size(), testing::PageBytes());
    const ProcessResult r = w.Replace({"bank.sb0", c.name, "new.wav", "-o", "out"});
    EXPECT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, 2);
    EXPECT_EQ(r.Stdout, "");
    EXPECT_NE(r.Stderr.find(": error: cannot write the new "), std::string::npos) << r.Stderr;
    EXPECT_EQ(testing::ListDirectory(w.At("out")), std::vector<std::string>{});
    ExpectFile(w.At("bank.sb0"), scene.Bank);
    ExpectFile(w.At("s.str"), scene.Stream);
  }
}

TEST(ReplaceTest, WarnsWhenTheGroupingChanges) {
  struct Case {
    const char* what;
    std::string name;
    int channels;
    std::uint32_t rate;
    int status;
    std::string warning;             // empty: none
    std::vector<std::string> files;  // what sb0decode writes for the new bank
  };
  const Case cases[] = {
      {"same format",
       "bank_1.2.wav",
       1,
       22050,
       0,
       "",
       {"alias.wav", "bank_1.wav", "bank_2.wav", "door.wav", "voice.wav"}},
      {"stereo in the middle of a group",
       "bank_1.2.wav",
       2,
       22050,
       1,
       "bank.sb0: warning: entry 2: its new format differs from its neighbours', so sb0decode "
       "groups the streamed parts otherwise: before, bank_1.wav (entries 1, 2, 3), bank_2.wav "
       "(entry 6); after, bank_1.wav (entry 1), bank_2.wav (entry 2), bank_3.wav (entry 3), "
       "bank_4.wav (entry 6)\n",
       {"alias.wav", "bank_1.wav", "bank_2.wav", "bank_3.wav", "bank_4.wav", "door.wav",
        "voice.wav"}},
      {"another rate at the end of a group",
       "bank_1.3.wav",
       1,
       44100,
       1,
       "before, bank_1.wav (entries 1, 2, 3), bank_2.wav (entry 6); after, bank_1.wav (entries "
       "1, 2), bank_2.wav (entry 3), bank_3.wav (entry 6)\n",
       {"alias.wav", "bank_1.wav", "bank_2.wav", "bank_3.wav", "door.wav", "voice.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace w;
    WriteScene(w.Path());
    w.Write("new.wav",
            PcmWav(16, c.channels, c.rate, testing::SampleBytes(Sweep(300, c.channels, c.rate))));
    const ProcessResult r = w.Replace({"bank.sb0", c.name, "new.wav", "-o", "out"});
    EXPECT_EQ(r.ExitStatus, c.status);
    if (c.warning.empty()) {
      EXPECT_EQ(r.Stderr, "");
    } else {
      EXPECT_NE(r.Stderr.find(c.warning), std::string::npos) << r.Stderr;
    }
    w.Extract("out/bank.sb0", "decoded");
    EXPECT_EQ(testing::ListDirectory(w.At("decoded")), c.files);
  }
}

// The paths whose bytes differ between two snapshots, with those only in one of them.
std::vector<std::string> Changed(const std::map<std::string, Bytes>& before,
                                 const std::map<std::string, Bytes>& after) {
  std::vector<std::string> changed;
  for (const auto& [name, bytes] : before) {
    const auto now = after.find(name);
    if (now == after.end() || now->second != bytes) changed.push_back(name);
  }
  for (const auto& [name, bytes] : after) {
    if (!before.contains(name)) changed.push_back(name);
  }
  std::sort(changed.begin(), changed.end());
  return changed;
}

// A bank in game/ whose entry 1 is a streamed part in the stream file of the given name, and
// the stream file at the place that name reaches from game/ (under the workspace).
struct StreamedScene {
  Bytes Bank;
  Bytes Stream;
};

StreamedScene WriteStreamedScene(Workspace& w, const std::string& streamName,
                                 const std::string& streamAt) {
  StreamFileBuilder stream;
  const StreamPartSpec part = Part(0, 5, 600, 1);
  const std::uint32_t at = stream.Append(part);
  BankBuilder bank;
  bank.AddInBankSound("door.wav", PatternBytes(100, 9));
  bank.AddStreamPart(streamName, at, testing::StreamPartSize(part));
  StreamedScene s{bank.Build(), stream.Build()};
  testing::MakeDirectory(w.At("game"));
  if (streamAt.starts_with("game/music/")) testing::MakeDirectory(w.At("game/music"));
  w.Write("game/bank.sb0", s.Bank);
  w.Write(streamAt, s.Stream);
  return s;
}

TEST(ReplaceTest, WritesOnlyInsideItsDirectoryAndTheBanksOwn) {
  struct Case {
    const char* what;
    std::string streamName;         // as the bank holds it
    std::string streamAt;           // where it lies, relative to the workspace
    std::vector<std::string> args;  // after BANK NAME NEW.wav
    int status;
    std::string message;               // a piece of standard error, "" for none at all
    std::vector<std::string> changed;  // what may change or appear; the rest stays as it was
    std::function<void(Workspace&)> setup = {};
    bool posixOnly = false;
    bool windowsOnly = false;
  };
  const std::string refusedUp = "game/bank.sb0: error: entry 1: the stream file \"..";
  const Case cases[] = {
      {"a name with ../, -o",
       "../victim.str",
       "victim.str",
       {"-o", "mods/new"},
       2,
       "entry 1: the stream file \"../victim.str\" lies outside the bank's directory",
       {}},
      {"a name with ../, --in-place",
       "../victim.str",
       "victim.str",
       {"--in-place"},
       2,
       "entry 1: the stream file \"../victim.str\" lies outside the bank's directory",
       {}},
      {"a name with ../, -o and --allow-outside-streams: into DIR under its file name",
       "../victim.str",
       "victim.str",
       {"-o", "mods/new", "--allow-outside-streams"},
       1,
       "so it is written as " + Shown("mods/new/victim.str") +
           "; the game reads it at \"../victim.str\" relative to the bank",
       {"mods/new/", "mods/new/bank.sb0", "mods/new/victim.str"}},
      {"a name with ../, --in-place and --allow-outside-streams: appended to",
       "../victim.str",
       "victim.str",
       {"--in-place", "--allow-outside-streams"},
       0,
       "",
       {"game/bank.sb0", "victim.str"}},
      {"an absolute name, -o",
       "/nowhere/abs.str",
       "abs.str",
       {"-o", "out"},
       2,
       "lies outside the bank's",
       {}},
      {"an absolute name, --in-place",
       "/nowhere/abs.str",
       "abs.str",
       {"--in-place"},
       2,
       "lies outside the bank's directory",
       {}},
      {"a name below the bank's directory: its levels made in DIR",
       "music/a.str",
       "game/music/a.str",
       {"-o", "out"},
       0,
       "",
       {"out/", "out/bank.sb0", "out/music/", "out/music/a.str"}},
      {"a name below the bank's directory, --in-place",
       "music/a.str",
       "game/music/a.str",
       {"--in-place"},
       0,
       "",
       {"game/bank.sb0", "game/music/a.str"}},
      {"a link in DIR that leads out of it",
       "music/a.str",
       "game/music/a.str",
       {"-o", "out"},
       2,
       "leads outside the output directory",
       {},
       [](Workspace& w) {
         testing::MakeDirectory(w.At("out"));
         testing::MakeDirectory(w.At("elsewhere"));
         ASSERT_EQ(::symlink("../elsewhere", w.At("out/music").c_str()), 0);
       },
       true},
      {"a link in DIR to a directory beside it whose name begins with DIR's",
       "music/a.str",
       "game/music/a.str",
       {"-o", "out"},
       2,
       "leads outside the output directory",
       {},
       [](Workspace& w) {
         testing::MakeDirectory(w.At("out"));
         testing::MakeDirectory(w.At("out2"));
         ASSERT_EQ(::symlink("../out2", w.At("out/music").c_str()), 0);
       },
       true},
      {"a drive name",
       "C:\\victim.str",
       "victim.str",
       {"--in-place"},
       2,
       "lies outside the bank's directory",
       {},
       {},
       false,
       true},
      {"a UNC name",
       "\\\\server\\share\\victim.str",
       "victim.str",
       {"-o", "out"},
       2,
       "lies outside the bank's directory",
       {},
       {},
       false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if ((c.posixOnly && ToolIsWindows()) || (c.windowsOnly && !ToolIsWindows())) continue;
    Workspace w;
    const StreamedScene scene = WriteStreamedScene(w, c.streamName, c.streamAt);
    testing::MakeDirectory(w.At("mods"));
    w.Write("mods/victim.str", testing::ToBytes("the user's own file"));
    w.Write("new.wav", PcmWav(16, 1, 22050, testing::SampleBytes(Sweep(900, 1, 22050))));
    if (c.setup) c.setup(w);
    const std::map<std::string, Bytes> before = Snapshot(w);

    std::vector<std::string> args{Native("game/bank.sb0"), "--entry", "1", "new.wav"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = w.Replace(args);
    EXPECT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, c.status) << r.Stderr;
    if (c.message.empty()) {
      EXPECT_EQ(r.Stderr, "");
    } else {
      EXPECT_NE(r.Stderr.find(c.message), std::string::npos) << r.Stderr;
    }
    const std::map<std::string, Bytes> after = Snapshot(w);
    EXPECT_EQ(Changed(before, after), c.changed);
    if (c.status == 2) {
      EXPECT_EQ(r.Stdout, "");
      continue;
    }
    // The stream file written or changed is the old one with the new part after it.
    const auto stream = std::find_if(c.changed.begin(), c.changed.end(),
                                     [](const std::string& n) { return n.ends_with(".str"); });
    const auto grown = after.find(*stream);
    if (grown == after.end() || grown->second.size() <= scene.Stream.size()) {
      ADD_FAILURE() << *stream << " is missing or has not grown";
      continue;
    }
    EXPECT_EQ(Bytes(grown->second.begin(), grown->second.begin() + std::ssize(scene.Stream)),
              scene.Stream);
  }
  // sb0decode finds the copy's stream file where the copied bank names it.
  Workspace w;
  WriteStreamedScene(w, "music/a.str", "game/music/a.str");
  w.Write("new.wav", PcmWav(16, 1, 22050, testing::SampleBytes(Sweep(900, 1, 22050))));
  ASSERT_EQ(w.Replace({Native("game/bank.sb0"), "--entry", "1", "new.wav", "-o", "out"}).ExitStatus,
            0);
  const ProcessResult check = w.Check("out/bank.sb0");
  EXPECT_EQ(check.ExitStatus, 0) << check.Stderr;
}

TEST(ReplaceTest, ConcurrentRunsOnOneBankNeverMix) {
  struct Edit {
    std::string bank, name;
    Bytes wav;
  };
  struct Case {
    const char* what;
    Edit a, b;
  };
  const Case cases[] = {
      {"two in-bank sounds",
       {"bank.sb0", "door.wav", PcmWav(16, 1, 22050, PatternBytes(300000, 21))},
       {"bank.sb0", "voice.wav", PcmWav(8, 1, 11025, PatternBytes(200000, 22))}},
      {"an in-bank sound and a streamed part",
       {"bank.sb0", "door.wav", PcmWav(16, 2, 8000, PatternBytes(300000, 23))},
       {"bank.sb0", "bank_1.2.wav",
        PcmWav(16, 1, 22050, testing::SampleBytes(Sweep(60000, 1, 22050)))}},
      // other.sb0 is a copy of bank.sb0: two banks that share one stream file.
      {"parts of two banks in one stream file",
       {"bank.sb0", "bank_1.2.wav",
        PcmWav(16, 1, 22050, testing::SampleBytes(Sweep(60000, 1, 22050)))},
       {"other.sb0", "other_1.3.wav",
        PcmWav(16, 1, 22050, testing::SampleBytes(Sweep(50000, 1, 22050)))}},
  };
  const auto setUp = [](Workspace& w, const Case& c) {
    const Scene scene = WriteScene(w.Path());
    w.Write("other.sb0", scene.Bank);
    w.Write("a.wav", c.a.wav);
    w.Write("b.wav", c.b.wav);
  };
  const auto run = [](Workspace& w, const Edit& edit, const std::string& wav) {
    return w.Replace({edit.bank, edit.name, wav, "--in-place"});
  };
  // Both banks and the stream file.
  using Files = std::vector<Bytes>;
  const auto files = [](const Workspace& w) {
    return Files{testing::ReadFileBytes(w.At("bank.sb0")),
                 testing::ReadFileBytes(w.At("other.sb0")), testing::ReadFileBytes(w.At("s.str"))};
  };
  // The files after the edits `order` names, one after the other.
  const auto resultOf = [&](const Case& c, const std::string& order) {
    Workspace w;
    setUp(w, c);
    for (const char edit : order) {
      const ProcessResult r = edit == 'a' ? run(w, c.a, "a.wav") : run(w, c.b, "b.wav");
      EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
    }
    return files(w);
  };
  const std::string locked = "error: another sb0 replace is changing this ";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::map<std::string, Files> outcomes = {{"a", resultOf(c, "a")},
                                                   {"b", resultOf(c, "b")},
                                                   {"ab", resultOf(c, "ab")},
                                                   {"ba", resultOf(c, "ba")}};
    for (int round = 0; round < 6; ++round) {
      SCOPED_TRACE("round " + std::to_string(round));
      Workspace w;
      setUp(w, c);
      ProcessResult a, b;
      std::thread other([&] { b = run(w, c.b, "b.wav"); });
      a = run(w, c.a, "a.wav");
      other.join();
      for (const ProcessResult* r : {&a, &b}) {
        EXPECT_TRUE(r->ExitStatus == 0 ||
                    (r->ExitStatus == 2 && r->Stderr.find(locked) != std::string::npos))
            << r->ExitStatus << " " << r->Stderr;
      }
      const Files now = files(w);
      std::vector<std::string> matches;
      for (const auto& [order, files] : outcomes) {
        if (files == now) matches.push_back(order);
      }
      // One run refused leaves the other's edit alone; both done leave both, in either order.
      if (a.ExitStatus == 0 && b.ExitStatus == 0) {
        // Edits of the bank and of the stream file give one result in either order.
        const auto has = [&](const char* order) {
          return std::find(matches.begin(), matches.end(), order) != matches.end();
        };
        EXPECT_TRUE(has("ab") || has("ba")) << ::testing::PrintToString(matches);
      } else if (a.ExitStatus == 0) {
        EXPECT_EQ(matches, std::vector<std::string>{"a"});
      } else {
        EXPECT_EQ(b.ExitStatus, 0) << "both runs refused";
        EXPECT_EQ(matches, std::vector<std::string>{"b"});
      }
      EXPECT_EQ(testing::ListDirectory(w.Path()),
                (std::vector<std::string>{"a.wav", "b.wav", "bank.sb0", "other.sb0", "s.str"}));
    }
  }
}

// Why the interrupt rows need the programs as native POSIX processes, or under Wine, which hands
// SIGINT to a Windows program as Ctrl+C (and ends it outright on SIGTERM or SIGKILL).
const char* const kNeedsSignals =
    "sends POSIX signals to the program: a native POSIX process, or a Windows one under Wine";

// A replace run that gets `signal` at a moment: once `reached` holds, the run is stopped, and
// the signal is sent when `stillBefore` holds of what the stopped run has done. SignalSent tells
// whether it was.
ProcessResult ReplaceInterrupted(Workspace& w, const std::vector<std::string>& args,
                                 std::function<bool()> reached, std::function<bool()> stillBefore,
                                 int signal) {
  ProcessOptions options;
  options.SignalAt = testing::SignalAtMoment{std::move(reached), std::move(stillBefore), signal};
  return w.Replace(args, std::move(options));
}

// A WAV file of tens of megabytes (`pieces` of 128 KiB), so that a run takes long enough to be
// interrupted halfway.
Bytes LargeWav(int pieces = 640) {
  std::vector<std::int16_t> samples = Sweep(1 << 16, 1, 22050);
  Bytes data;
  const Bytes piece = testing::SampleBytes(samples);
  for (int i = 0; i < pieces; ++i) data.insert(data.end(), piece.begin(), piece.end());
  return PcmWav(16, 1, 22050, data);
}

TEST(ReplaceTest, AnInterruptLeavesNoTrace) {
  if (!ToolRunsDirectly() && !ToolIsWindows()) GTEST_SKIP() << kNeedsSignals;
  // A streamed part is encoded, which takes far longer than a copy: a shorter sound will do.
  const Bytes copied = LargeWav(), encoded = LargeWav(160);
  struct Case {
    const char* what;
    std::string name;
    std::vector<std::string> mode;
    const Bytes& wav;
  };
  const Case cases[] = {
      {"-o, in-bank sound", "door.wav", {"-o", "out"}, copied},
      {"-o, streamed part", "bank_1.2.wav", {"-o", "out"}, encoded},
      {"--in-place, in-bank sound", "door.wav", {"--in-place"}, copied},
      {"--in-place, streamed part", "bank_1.2.wav", {"--in-place"}, encoded},
  };
  // Moments by what the run has written: a staged file has just appeared, then a quarter, half
  // and three quarters of the bytes the run writes.
  struct Moment {
    int signal;
    int status;
    int quarters;
  };
  // Under Wine only SIGINT reaches the program, as Ctrl+C.
  const int second = ToolIsWindows() ? SIGINT : SIGTERM;
  const int secondStatus = ToolIsWindows() ? 130 : 143;
  const Moment moments[] = {
      {second, secondStatus, 0}, {SIGINT, 130, 1}, {second, secondStatus, 2}, {SIGINT, 130, 3}};
  for (const Case& c : cases) {
    const auto setUp = [&c](Workspace& w) {
      WriteScene(w.Path());
      w.Write("new.wav", c.wav);
    };
    std::vector<std::string> args{"bank.sb0", c.name, "new.wav"};
    args.insert(args.end(), c.mode.begin(), c.mode.end());
    // What the run writes, learnt from one left alone.
    Workspace reference;
    setUp(reference);
    const FileStates untouched = TakeFileStates(reference.Path());
    const ProcessResult whole = reference.Replace(args);
    ASSERT_EQ(whole.ExitStatus, 0) << c.what << ": " << whole.Stderr;
    const WriteProgress progress(untouched, TakeFileStates(reference.Path()));
    ASSERT_GT(progress.Total(), 0u) << c.what;

    for (const Moment& m : moments) {
      SCOPED_TRACE(std::string(c.what) + ", signal " + std::to_string(m.signal) + " at " +
                   std::to_string(m.quarters) + "/4 of the bytes");
      // A busy machine may let a run pass the moment before it is stopped: it is tried again.
      bool interrupted = false;
      for (int attempt = 0; attempt < 5 && !interrupted; ++attempt) {
        Workspace w;
        setUp(w);
        const std::map<std::string, Bytes> before = Snapshot(w);
        const FileStates states = TakeFileStates(w.Path());
        const auto reached = [&] {
          return m.quarters == 0 ? progress.Staging(w.Path())
                                 : progress.Written(w.Path(), states) * 4 >=
                                       progress.Total() * static_cast<unsigned>(m.quarters);
        };
        // Still writing, nothing in place: the commit has not begun.
        const auto stillBefore = [&] {
          return progress.NothingInPlace(w.Path(), states) &&
                 progress.Written(w.Path(), states) < progress.Total();
        };
        const ProcessResult run = ReplaceInterrupted(w, args, reached, stillBefore, m.signal);
        if (!run.SignalSent) {
          EXPECT_EQ(run.ExitStatus, 0) << run.Stderr;
          continue;
        }
        interrupted = true;
        EXPECT_TRUE(run.Exited) << "ended by signal " << run.Signal;
        EXPECT_EQ(run.ExitStatus, m.status) << run.Stderr;
        // The originals as they were; of -o's directory at most the empty directory itself.
        SettleWindowsEnd(w.Path());
        std::map<std::string, Bytes> after = Snapshot(w);
        if (c.mode.front() == "-o") after.erase("out/");
        EXPECT_EQ(Changed(before, after), std::vector<std::string>{});
      }
      EXPECT_TRUE(interrupted) << "every run passed the moment before it was stopped";
    }
  }
}

TEST(ReplaceTest, AKilledRunLeavesFilesALaterRunWorksOn) {
  if (!ToolRunsDirectly() && !ToolIsWindows()) GTEST_SKIP() << kNeedsSignals;
  struct Case {
    const char* what;
    std::string name;
    std::size_t entry;
  };
  const Case cases[] = {
      {"in-bank sound", "door.wav", 0},
      {"streamed part", "bank_1.2.wav", 2},
  };
  const Bytes large = LargeWav();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Killed while the new bank is staged; a part once the stream file has grown as well. A busy
    // machine may let a run pass that moment before it is stopped: it is tried again.
    std::optional<Workspace> w;
    Scene scene;
    ProcessResult run;
    for (int attempt = 0; attempt < 5 && !run.SignalSent; ++attempt) {
      w.emplace();
      scene = WriteScene(w->Path());
      w->Write("large.wav", large);
      const FileStates states = TakeFileStates(w->Path());
      const auto reached = [&] {
        const FileStates now = TakeFileStates(w->Path());
        const bool staged = std::any_of(
            now.begin(), now.end(), [](const auto& file) { return file.first.ends_with(".part"); });
        return staged && (c.entry != 2 || now.at("s.str").Size > scene.Stream.size());
      };
      // The bank not renamed over yet.
      const auto stillBefore = [&] {
        const FileStates now = TakeFileStates(w->Path());
        return now.contains("bank.sb0") && now.at("bank.sb0").Inode == states.at("bank.sb0").Inode;
      };
      run = ReplaceInterrupted(*w, {"bank.sb0", c.name, "large.wav", "--in-place"}, reached,
                               stillBefore, SIGKILL);
    }
    if (!run.SignalSent) {
      ADD_FAILURE() << "every run ended before the signal: " << run.Stderr;
      continue;
    }
    EXPECT_FALSE(run.Exited);
    // The bank is the old one; a stream file may have grown, its old bytes kept.
    ExpectFile(w->At("bank.sb0"), scene.Bank);
    const Bytes stream = testing::ReadFileBytes(w->At("s.str"));
    ASSERT_GE(stream.size(), scene.Stream.size());
    EXPECT_EQ(Bytes(stream.begin(), stream.begin() + std::ssize(scene.Stream)), scene.Stream);
    // Killed while appending: the case a later run must cope with.
    if (c.entry == 2) {
      EXPECT_GT(stream.size(), scene.Stream.size());
    }

    // A later run on what is left: sb0decode reads the new sound.
    const std::vector<std::int16_t> sweep = Sweep(2000, 1, 22050);
    const Bytes small = PcmWav(16, 1, 22050, testing::SampleBytes(sweep));
    w->Write("small.wav", small);
    const ProcessResult again = w->Replace({"bank.sb0", c.name, "small.wav", "--in-place"});
    EXPECT_EQ(again.ExitStatus, 0) << again.Stderr;
    const ProcessResult check = w->Check("bank.sb0");
    EXPECT_EQ(check.ExitStatus, 0) << check.Stderr;
    const Bytes bank = testing::ReadFileBytes(w->At("bank.sb0"));
    if (c.entry == 0) {
      const std::map<std::string, Bytes> files = w->Extract("bank.sb0", "decoded");
      EXPECT_EQ(files.at("door.wav"), small);
    } else {
      // The new part sits at the stream file's end, after whatever the killed run left, and
      // sb0decode's group file holds it between its old neighbours.
      const Bytes grown = testing::ReadFileBytes(w->At("s.str"));
      const auto field = [&](const Bytes& b, std::size_t entry, std::size_t at) {
        return Le32(b, RecordAt(entry) + at);
      };
      EXPECT_EQ(field(bank, 2, layout::entry_at::DataOffset), stream.size());
      Bytes joined;
      for (std::size_t entry = 1; entry <= 3; ++entry) {
        const Bytes& fields = entry == 2 ? bank : scene.Bank;
        const Bytes part =
            testing::PartOutput(grown, field(fields, entry, layout::entry_at::DataOffset),
                                field(fields, entry, layout::entry_at::DataSize));
        if (entry == 2) {
          EXPECT_EQ(part.size(), 2 * sweep.size());
        }
        joined.insert(joined.end(), part.begin(), part.end());
      }
      const Bytes group = w->Extract("bank.sb0", "decoded").at("bank_1.wav");
      EXPECT_EQ(Bytes(group.begin() + 44, group.end()), joined);
    }
  }
}

}  // namespace
}  // namespace sb0::e2e
