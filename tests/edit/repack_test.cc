// The batch repack as a library call: which entries a directory's files change and which they
// leave, each refusal of a run reported together with nothing written, the warnings, the new
// bank's fields and data, and a dry run that plans what the real run writes.
#include "edit/repack.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <numbers>
#include <set>
#include <string>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/layout.h"
#include "fixtures/stream_parts.h"
#include "platform/path_rules.h"

namespace sb0::edit {
namespace {

namespace layout = testing::layout;
using testing::BankBuilder;
using testing::Bytes;
using testing::ExpectedWav;
using testing::RecordAt;
using testing::SampleBytes;
using testing::StreamPartSpec;

std::uint32_t Le32(const Bytes& b, std::size_t at) { return testing::GetLe32(b, at); }

// A tone whose pitch rises, channel 1 (when there is one) quieter and behind.
std::vector<std::int16_t> Tone(std::size_t frames, int channels, double rate, double start = 200) {
  // Samples are interleaved, frames * channels of them. The same arguments give the same tone, so
  // two scenes can be built alike.
  std::vector<std::int16_t> out;
  double phase = 0;
  for (std::size_t i = 0; i < frames; ++i) {
    // The frequency is start + i / 5 Hz, so a tone from 200 Hz has reached 400 Hz at frame 1000.
    // Adding up the phase step by step keeps the wave free of jumps while the pitch moves.
    phase += 2 * std::numbers::pi * (start + 2 * static_cast<double>(i) / 10) / rate;
    for (int c = 0; c < channels; ++c) {
      out.push_back(
          static_cast<std::int16_t>(std::lround((c == 0 ? 12000 : 6000) * std::sin(phase - c))));
    }
  }
  return out;
}

// Signal to noise of `got` against `want`, in dB, over the shorter of the two.
double Snr(const Bytes& want, const Bytes& got) {
  double signal = 0, noise = 0;
  // The step is one 16-bit sample, and testing i + 1 leaves out an odd byte at the end. A
  // difference in length is not counted, so callers check the sizes themselves.
  for (std::size_t i = 0; i + 1 < std::min(want.size(), got.size()); i += 2) {
    // The bytes are joined low byte first, and the cast to 16 bits brings back the sign: 0xFF and
    // 0xFF are 65535 as an int and -1 after it.
    const double w = static_cast<std::int16_t>(want[i] | want[i + 1] << 8);
    const double g = static_cast<std::int16_t>(got[i] | got[i + 1] << 8);
    signal += w * w;
    noise += (w - g) * (w - g);
  }
  // The floor of 1.0 keeps the division finite when both sounds are identical. A signal of zero
  // gives minus infinity, which fails any lower bound.
  return 10 * std::log10(signal / std::max(noise, 1.0));
}

// A path below the directory in the system's separator: on Windows a bank path's directory
// ends at a backslash only.
std::string NativePath(const testing::TempDir& dir, const std::string& relative) {
  std::string path = dir / relative;
  std::replace(path.begin(), path.end(), '/', platform::OutDirSeparator());
  return path;
}

// A bank in a directory of its own, with its stream file, and the files extract writes for it
// in from/ (made here from the format's own description, not by the extraction):
//   0 door.wav (in-bank, 16-bit mono 22050)   1, 2 mono parts (bank_1.wav)   3 Kind 7
//   4 a stereo part (bank_2.wav)   5 voice.wav (in-bank, 8-bit mono 11025)
struct Scene {
  // The directory belongs to the scene, so each Scene works on files of its own and a run on one
  // cannot disturb another.
  testing::TempDir Dir;
  Bytes Bank, Stream;
  std::size_t DataAreaStart = 0;
  std::vector<StreamPartSpec> Parts;  // entries 1, 2, 4
  // This runs parallel to Parts and holds the offset of each part in the stream file. Its index is
  // the part's number, not the entry's: index 2 belongs to entry 4.
  std::vector<std::uint32_t> PartAt;
  Bytes Door, Voice;  // in-bank data
  std::map<std::string, Bytes> Extracted;

  std::string At(const std::string& relative) const { return NativePath(Dir, relative); }
  // This is the decoded sound of part k, taken from the stream as encoded. The tone that was
  // encoded differs from it by the encoder's error, so comparisons with extracted files must use
  // this one.
  Bytes PartPcm(std::size_t k) const {
    return testing::PartOutput(Stream, PartAt[k], testing::StreamPartSize(Parts[k]));
  }

  std::map<std::string, Bytes> Snapshot() const {
    std::map<std::string, Bytes> files;
    for (const std::string& name : testing::ListTree(Dir.Path())) {
      // A directory is entered with empty contents, so a run that only creates a directory still
      // makes two snapshots differ.
      files[name] = name.ends_with("/") ? Bytes{} : testing::ReadFileBytes(At(name));
    }
    return files;
  }
};

// Call this once on a fresh Scene: PartAt is appended to, so a second call would leave the old
// offsets in front.
void WriteScene(Scene& s) {
  const std::vector<std::int16_t> a = Tone(3000, 1, 22050), b = Tone(2200, 1, 22050, 500),
                                  c = Tone(1500, 2, 22050, 300);
  s.Parts = {testing::EncodedPart(a, false, 4, {}), testing::EncodedPart(b, false, 0, {}),
             testing::EncodedPart(c, true, 2, {})};
  testing::StreamFileBuilder stream;
  // The offsets must be known before the bank is built, because its records for the stream parts
  // hold them.
  for (const StreamPartSpec& p : s.Parts) s.PartAt.push_back(stream.Append(p));
  s.Door = SampleBytes(Tone(2000, 1, 22050, 800));
  s.Voice = testing::PatternBytes(900, 5);
  BankBuilder bank;
  // The order of the Add calls sets the entry numbers that the tests expect, 0 for door.wav to 5
  // for voice.wav. Entry 3 stands between the stream parts, so the stereo part falls into a group
  // of its own.
  bank.AddInBankSound("door.wav", s.Door);
  bank.AddStreamPart("s.str", s.PartAt[0], testing::StreamPartSize(s.Parts[0]));
  bank.AddStreamPart("s.str", s.PartAt[1], testing::StreamPartSize(s.Parts[1]));
  bank.AddOther(7, "marker");
  bank.AddStreamPart("s.str", s.PartAt[2], testing::StreamPartSize(s.Parts[2]),
                     testing::Format{16, 2, 22050});
  bank.AddInBankSound("voice.wav", s.Voice, testing::Format{8, 1, 11025});
  s.Bank = bank.Build();
  s.DataAreaStart = bank.DataAreaOffset();
  s.Stream = stream.Build();
  testing::WriteFileBytes(s.At("bank.sb0"), s.Bank);
  testing::WriteFileBytes(s.At("s.str"), s.Stream);

  // A group's file is its parts' decoded samples end to end. With the original tones here instead,
  // the unedited files would differ from the bank and count as changes.
  Bytes group1 = s.PartPcm(0);
  const Bytes second = s.PartPcm(1);
  group1.insert(group1.end(), second.begin(), second.end());
  s.Extracted = {{"door.wav", ExpectedWav(16, 1, 22050, s.Door)},
                 {"voice.wav", ExpectedWav(8, 1, 11025, s.Voice)},
                 {"bank_1.wav", ExpectedWav(16, 1, 22050, group1)},
                 {"bank_2.wav", ExpectedWav(16, 2, 22050, s.PartPcm(2))}};
  testing::MakeDirectory(s.At("from"));
  for (const auto& [name, bytes] : s.Extracted)
    testing::WriteFileBytes(s.At("from/" + name), bytes);
}

// The WAV file with a chunk of the editor's own before its data: the same format and samples.
Bytes WithListChunk(const Bytes& wav) {
  // The first 36 bytes are the 12-byte RIFF header and the fmt chunk of 8 + 16 bytes, so the new
  // chunk lands just before the data chunk's header.
  Bytes out(wav.begin(), wav.begin() + 36);
  const Bytes list = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'I', 'N', 'F', 'O'};
  out.insert(out.end(), list.begin(), list.end());
  out.insert(out.end(), wav.begin() + 36, wav.end());
  // The RIFF size at offset 4 leaves out the first 8 bytes of the file. It has to grow by the 12
  // inserted bytes or the header would contradict the file's length.
  testing::PutLe32(out, 4, static_cast<std::uint32_t>(out.size() - 8));
  return out;
}

// The data of a 16-bit WAV file from ExpectedWav.
Bytes DataOf(const Bytes& wav) { return Bytes(wav.begin() + 44, wav.end()); }

// WriteScene does not make the out directory, so its presence after a run shows that the run wrote
// something.
RepackRequest Request(const Scene& s) {
  RepackRequest r;
  r.Bank = s.At("bank.sb0");
  r.From = s.At("from");
  r.OutDir = s.At("out");
  return r;
}

// The order of the result is kept, so comparing with a list also checks that changes are reported
// by rising entry number.
std::vector<std::uint32_t> Indexes(const RepackResult& r) {
  std::vector<std::uint32_t> out;
  for (const RepackChange& c : r.Changes) out.push_back(c.Index);
  return out;
}
std::vector<std::uint32_t> Kept(const RepackResult& r) {
  std::vector<std::uint32_t> out;
  for (const RepackKept& k : r.Unchanged) out.push_back(k.Index);
  return out;
}
// A multiset ignores the order of reporting but still counts: one refusal too many, or the same
// one twice, is noticed.
std::multiset<RefusalCode> RefusalCodes(const RepackResult& r) {
  std::multiset<RefusalCode> out;
  for (const Refusal& x : r.Refusals) out.insert(x.Code);
  return out;
}
std::multiset<RepackWarningCode> WarningCodes(const RepackResult& r) {
  std::multiset<RepackWarningCode> out;
  for (const RepackWarning& w : r.Warnings) out.insert(w.Code);
  return out;
}

using Code = RefusalCode;
using Warn = RepackWarningCode;

TEST(RepackTest, EachFileChangesItsEntriesOrLeavesThem) {
  // Entry 3 is no sound and appears in neither list. An entry whose file is refused is missing
  // from both as well, so in those cases the lists do not add up to the five sounds.
  struct Case {
    const char* what;
    std::function<void(Scene&)> edit;
    std::vector<std::uint32_t> changed, unchanged;
    std::multiset<Code> refused;
    std::multiset<Warn> warned;
    bool convert = false;
  };
  const auto write = [](Scene& s, const std::string& name, const Bytes& bytes) {
    testing::WriteFileBytes(s.At("from/" + name), bytes);
  };
  // Group 1's file with the second part's samples made quieter: the same length.
  const auto quieterSecond = [](const Scene& s) {
    Bytes group = DataOf(s.Extracted.at("bank_1.wav"));
    // The loop starts at the byte where the second part begins, which is the size of the first
    // part's samples, so entry 1 keeps its sound and entry 2 alone changes.
    for (std::size_t i = s.PartPcm(0).size(); i + 1 < group.size(); i += 2) {
      const auto v = static_cast<std::int16_t>(group[i] | group[i + 1] << 8);
      // The division rounds toward zero, so -101 becomes -50. The unsigned type then lets the two
      // bytes be taken apart without shifting a negative number.
      const auto half = static_cast<std::uint16_t>(v / 2);
      group[i] = static_cast<std::uint8_t>(half);
      group[i + 1] = static_cast<std::uint8_t>(half >> 8);
    }
    return ExpectedWav(16, 1, 22050, group);
  };
  // The first part of group 1 alone, its first `frames` frames.
  const auto firstPart = [](const Scene& s, std::size_t frames, int channels = 1) {
    // Callers must not ask for more frames than the part holds, as the copy does not check. With
    // two channels the mono sample is written twice per frame, which changes the format but not
    // the sound.
    const Bytes pcm = s.PartPcm(0);
    Bytes data;
    for (std::size_t f = 0; f < frames; ++f) {
      for (int c = 0; c < channels; ++c)
        data.insert(data.end(), pcm.begin() + 2 * f, pcm.begin() + 2 * f + 2);
    }
    return ExpectedWav(16, channels, 22050, data);
  };
  // The length cases lie on both sides of the warning's limit: 2850 of 3000 frames (5 % shorter)
  // warns, 2985 (0.5 %) does not.
  const Case cases[] = {
      {"nothing edited", {}, {}, {0, 1, 2, 4, 5}, {}, {}},
      {"a header written otherwise around the same samples",
       [](Scene& s) {
         testing::WriteFileBytes(s.At("from/door.wav"), WithListChunk(s.Extracted.at("door.wav")));
       },
       {},
       {0, 1, 2, 4, 5},
       {},
       {}},
      {"two in-bank sounds edited",
       [&](Scene& s) {
         write(s, "door.wav", ExpectedWav(16, 1, 22050, SampleBytes(Tone(2000, 1, 22050, 90))));
         // Five more frames on 900 are about 0.6 %, so the edit changes the sound but draws no
         // warning about its length.
         write(s, "voice.wav", ExpectedWav(8, 1, 11025, testing::PatternBytes(905, 77)));
       },
       {0, 5},
       {1, 2, 4},
       {},
       {}},
      {"one part of a group file edited, its length kept",
       [&](Scene& s) { write(s, "bank_1.wav", quieterSecond(s)); },
       {2},
       {0, 1, 4, 5},
       {},
       {}},
      {"a part file edited beside its unchanged group file",
       [&](Scene& s) { write(s, "bank_1.1.wav", firstPart(s, 2990)); },
       {1},
       {0, 2, 4, 5},
       {},
       {}},
      {"a part file and its group file both changing one part",
       [&](Scene& s) {
         // The part file claims entry 1, as in the case before. For a conflict the group file must
         // differ from the bank in that same part, since one with an unchanged first part is
         // accepted beside it.
         write(s, "bank_1.1.wav", firstPart(s, 2990));
         Bytes both = DataOf(quieterSecond(s));
         both[10] ^= 0x40;  // and the first part
         // Entry 2 is changed by the group file alone and is still listed as changed, though the
         // refusal for entry 1 keeps the whole run from writing.
         write(s, "bank_1.wav", ExpectedWav(16, 1, 22050, both));
       },
       {2},
       {0, 4, 5},
       {Code::TwoFilesForOneEntry},
       {}},
      {"a group file of another length",
       [&](Scene& s) {
         Bytes data = DataOf(s.Extracted.at("bank_1.wav"));
         // Twenty bytes are ten mono frames. With two parts in the group, a different total does
         // not tell where one ends and the next begins, so both entries are refused under one
         // code.
         data.resize(data.size() - 20);
         write(s, "bank_1.wav", ExpectedWav(16, 1, 22050, data));
       },
       {},
       {0, 4, 5},
       {Code::GroupLengthChanged},
       {}},
      {"every problem of the run at once",
       [&](Scene& s) {
         Bytes data = DataOf(s.Extracted.at("bank_1.wav"));
         data.resize(data.size() + 2);
         write(s, "bank_1.wav", ExpectedWav(16, 1, 22050, data));
         // The text begins like a WAV file but cannot be read as one. Both refusals must come from
         // the same run, so the first problem found may not end the search.
         write(s, "door.wav", testing::ToBytes("RIFF, but not a WAV file"));
       },
       {},
       {4, 5},
       {Code::GroupLengthChanged, Code::WavUnusable},
       {}},
      {"a .wav no entry answers to, a note, and an entry's sound in another format",
       [&](Scene& s) {
         write(s, "Other.WAV", s.Extracted.at("door.wav"));
         write(s, "notes.txt", testing::ToBytes("my edits"));
         // The three extra files bring three warnings, two of them UnmatchedWav, and warnings
         // alone neither change an entry nor refuse the run.
         write(s, "door.ogg", testing::ToBytes("OggS"));
       },
       {},
       {0, 1, 2, 4, 5},
       {},
       {Warn::UnmatchedWav, Warn::UnmatchedWav, Warn::OtherFormat}},
      {"a sound with samples appended",
       [&](Scene& s) {
         Bytes data = DataOf(s.Extracted.at("door.wav"));
         // These four bytes are two samples, 0.1 % of the 2000, so a longer sound counts as
         // changed without a warning about its length.
         data.insert(data.end(), {1, 0, 2, 0});
         write(s, "door.wav", ExpectedWav(16, 1, 22050, data));
       },
       {0},
       {1, 2, 4, 5},
       {},
       {}},
      {"a sound whose only change is its rate",
       [&](Scene& s) {
         // The same samples at twice the rate last half as long, so LengthChanges is expected
         // although the number of frames is equal: length is judged by time.
         write(s, "door.wav", ExpectedWav(16, 1, 44100, DataOf(s.Extracted.at("door.wav"))));
       },
       {0},
       {1, 2, 4, 5},
       {},
       {Warn::FormatChanges, Warn::LengthChanges}},
      {"a group file of one part, of another length",
       [&](Scene& s) {
         Bytes data = DataOf(s.Extracted.at("bank_2.wav"));
         // A group of one part has no inner boundary to lose, so its length may change. 400 bytes
         // are 100 stereo frames of 1500, about 6.7 %, enough for the warning.
         data.resize(data.size() - 400);
         write(s, "bank_2.wav", ExpectedWav(16, 2, 22050, data));
       },
       {4},
       {0, 1, 2, 5},
       {},
       {Warn::LengthChanges}},
      {"--convert of a sound in another format: no word of the format",
       [&](Scene& s) {
         // With convert set, the stereo file is brought to the entry's own mono format, so the
         // bank's format does not change and FormatChanges must not appear.
         write(s, "door.wav", ExpectedWav(16, 2, 22050, SampleBytes(Tone(2000, 2, 22050, 90))));
       },
       {0},
       {1, 2, 4, 5},
       {},
       {},
       true},
      {"a copy in a level below, which no entry's name reaches",
       [&](Scene& s) {
         // The directory has to exist before the file is written into it. The door.wav directly in
         // from/ stays, so entry 0 is still answered and unchanged.
         testing::MakeDirectory(s.At("from/sub"));
         write(s, "sub/door.wav", s.Extracted.at("door.wav"));
       },
       {},
       {0, 1, 2, 4, 5},
       {},
       {Warn::UnmatchedWav}},
      {"an in-bank sound in another format",
       [&](Scene& s) {
         // 7200 bytes are 1800 frames of 16-bit stereo, which at 22050 last as long as the old 900
         // frames at 11025. Only the format is therefore warned about.
         write(s, "voice.wav", ExpectedWav(16, 2, 22050, testing::PatternBytes(7200, 8)));
       },
       {5},
       {0, 1, 2, 4},
       {},
       {Warn::FormatChanges}},
      {"the first streamed part, 5 % shorter",
       [&](Scene& s) { write(s, "bank_1.1.wav", firstPart(s, 2850)); },
       {1},
       {0, 2, 4, 5},
       {},
       {Warn::LengthChanges}},
      {"the first streamed part, 0.5 % shorter",
       [&](Scene& s) { write(s, "bank_1.1.wav", firstPart(s, 2985)); },
       {1},
       {0, 2, 4, 5},
       {},
       {}},
      {"a part made stereo",
       [&](Scene& s) { write(s, "bank_1.1.wav", firstPart(s, 3000, 2)); },
       {1},
       {0, 2, 4, 5},
       {},
       {Warn::FormatChanges, Warn::GroupingChanges}},
      {"a streamed entry whose BitsPerSample says 8: its file is 16-bit all the same",
       [&](Scene& s) {
         Bytes bank = s.Bank;
         // Only the record in the bank file is altered. The part in the stream file and the
         // extracted WAV stay as they were, so the comparison has to go by the 16-bit decoded
         // sound.
         testing::PutLe32(bank, RecordAt(4) + layout::entry_at::BitsPerSample, 8);
         testing::WriteFileBytes(s.At("bank.sb0"), bank);
       },
       {},
       {0, 1, 2, 4, 5},
       {},
       {}},
      {"a 24-bit part without --convert",
       [&](Scene& s) {
         // 1500 frames of two 3-byte samples keep the old length, rate and channels, which leaves
         // the 24 bits as the reason for the refusal.
         write(s, "bank_2.wav", ExpectedWav(24, 2, 22050, testing::PatternBytes(1500 * 6, 3)));
       },
       {},
       {0, 1, 2, 5},
       {Code::WavUnusable},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Scene s;
    WriteScene(s);
    // The first case has an empty function, and calling an empty std::function would throw.
    if (c.edit) c.edit(s);
    // The snapshot is taken after the edit, so any later difference comes from the run itself.
    const std::map<std::string, Bytes> before = s.Snapshot();
    RepackRequest request = Request(s);
    request.Convert = c.convert;
    const RepackResult r = Repack(request);
    EXPECT_EQ(Indexes(r), c.changed);
    EXPECT_EQ(Kept(r), c.unchanged);
    EXPECT_EQ(RefusalCodes(r), c.refused);
    for (const Refusal& x : r.Refusals) EXPECT_FALSE(x.Text.empty());
    EXPECT_EQ(WarningCodes(r), c.warned);
    // One refusal stops the writing of changes that are fine by themselves, and a run without
    // changes writes nothing either.
    EXPECT_EQ(r.Written, c.refused.empty() && !c.changed.empty());
    if (!r.Written) {
      // Refused, or nothing to change: not even the output directory is made.
      EXPECT_EQ(s.Snapshot(), before);
      continue;
    }
    // The originals stay; the new bank reads every stream file below out/.
    std::map<std::string, Bytes> after = s.Snapshot();
    // The lookup creates an empty entry for a name that is gone, so a deleted file with contents
    // fails the comparison without a separate check.
    for (const auto& [name, bytes] : before) EXPECT_EQ(after[name], bytes) << name;
    EXPECT_TRUE(after.contains("out/bank.sb0"));
    EXPECT_TRUE(after.contains("out/s.str"));
  }
}

// A sound that --convert makes into the one the bank holds is unchanged: an 8-bit file widened
// to the entry's 16 bits, exactly.
TEST(RepackTest, ASoundThatConvertsToTheOldOneIsUnchanged) {
  const testing::TempDir dir;
  Bytes wide, narrow;
  for (int i = 0; i < 500; ++i) {
    // 37 and 256 have no common factor, so the first 256 samples pass through each 8-bit value
    // once, both extremes included.
    const auto u8 = static_cast<std::uint8_t>((i * 37) % 256);
    narrow.push_back(u8);
    // 8-bit samples are unsigned around 128. 0 becomes -32768, stored as 0x8000, and 255 becomes
    // 127 * 256 = 32512.
    const auto v = static_cast<std::uint16_t>((u8 - 128) * 256);
    wide.insert(wide.end(), {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)});
  }
  BankBuilder bank;
  bank.AddInBankSound("door.wav", wide);
  bank.WriteTo(NativePath(dir, "bank.sb0"));
  testing::MakeDirectory(dir / "from");
  testing::WriteFileBytes(dir / "from/door.wav", ExpectedWav(8, 1, 22050, narrow));
  RepackRequest request;
  request.Bank = NativePath(dir, "bank.sb0");
  request.From = NativePath(dir, "from");
  request.OutDir = NativePath(dir, "out");
  request.Convert = true;
  // The result is unchanged, so nothing is written, and the second run below can use the same
  // request and output directory.
  const RepackResult same = Repack(request);
  EXPECT_TRUE(same.Refusals.empty());
  EXPECT_EQ(Kept(same), std::vector<std::uint32_t>{0});
  EXPECT_TRUE(same.Warnings.empty());
  // One sample off: changed, converted, and no word of the format.
  narrow[100] ^= 1;
  // The altered bit is one 8-bit step, 256 steps in the bank's 16 bits. That is enough to make the
  // sound a change, and the whole file is converted and stored.
  testing::WriteFileBytes(dir / "from/door.wav", ExpectedWav(8, 1, 22050, narrow));
  const RepackResult changed = Repack(request);
  EXPECT_EQ(Indexes(changed), std::vector<std::uint32_t>{0});
  ASSERT_EQ(changed.Changes.size(), 1u);
  // ConvertedFrom is set because the file's format was not the entry's, so the conversion is still
  // reported although no warning mentions the format.
  EXPECT_TRUE(changed.Changes[0].ConvertedFrom);
  EXPECT_TRUE(changed.Warnings.empty());
}

TEST(RepackTest, TheNewBankHoldsEachNewSoundWhereItsFieldsSay) {
  Scene s;
  WriteScene(s);
  const Bytes door = SampleBytes(Tone(1000, 1, 22050, 90));
  // 333 is odd, so the check of the appended bytes below also shows that nothing is padded after
  // this sound.
  const Bytes voice = testing::PatternBytes(333, 17);
  testing::WriteFileBytes(s.At("from/door.wav"), ExpectedWav(16, 1, 22050, door));
  testing::WriteFileBytes(s.At("from/voice.wav"), ExpectedWav(8, 1, 11025, voice));
  // Both parts of group 1 edited at their lengths: two new parts after the stream file's end.
  Bytes group = DataOf(s.Extracted.at("bank_1.wav"));
  const std::size_t firstBytes = s.PartPcm(0).size();
  // A group of several parts is accepted only at its old length, so the new tone gets as many
  // samples as the old file had: its bytes divided by 2.
  const Bytes newGroup = SampleBytes(Tone(group.size() / 2, 1, 22050, 1200));
  testing::WriteFileBytes(s.At("from/bank_1.wav"), ExpectedWav(16, 1, 22050, newGroup));

  const RepackResult r = Repack(Request(s));
  // The message after << is evaluated only when the check fails, so front() is never called on an
  // empty list.
  ASSERT_TRUE(r.Refusals.empty()) << r.Refusals.front().Text;
  ASSERT_TRUE(r.Written);
  EXPECT_EQ(Indexes(r), (std::vector<std::uint32_t>{0, 1, 2, 5}));
  const Bytes bank = testing::ReadFileBytes(s.At("out/bank.sb0"));
  const Bytes stream = testing::ReadFileBytes(s.At("out/s.str"));
  const auto field = [&](std::size_t entry, std::size_t at) {
    return Le32(bank, RecordAt(entry) + at);
  };

  // In-bank data one after the other past the old end, in table order.
  const auto appended = static_cast<std::uint32_t>(s.Bank.size() - s.DataAreaStart);
  // An in-bank DataOffset counts from the start of the data area, not of the file, which is why
  // DataAreaStart was taken off the old bank's size.
  EXPECT_EQ(field(0, layout::entry_at::DataOffset), appended);
  EXPECT_EQ(field(0, layout::entry_at::DataSize), door.size());
  // The 1000 frames of door.wav are 2000 bytes, so voice.wav has to start exactly 2000 bytes after
  // it.
  EXPECT_EQ(field(5, layout::entry_at::DataOffset), appended + door.size());
  EXPECT_EQ(field(5, layout::entry_at::DataSize), voice.size());
  // Everything past the old bank's length must be the two sounds and nothing else, so the old data
  // of both entries stays in place and is just no longer pointed to.
  Bytes tail(bank.begin() + static_cast<std::ptrdiff_t>(s.Bank.size()), bank.end());
  Bytes want = door;
  want.insert(want.end(), voice.begin(), voice.end());
  EXPECT_EQ(tail, want);
  // The records of the entries no file changes stay as they were.
  for (const std::size_t entry : {3u, 4u}) {
    // A record runs up to the start of the next one, so the comparison covers all its bytes,
    // including fields this test does not name.
    EXPECT_TRUE(std::equal(s.Bank.begin() + RecordAt(entry), s.Bank.begin() + RecordAt(entry + 1),
                           bank.begin() + RecordAt(entry)))
        << "entry " << entry;
  }

  // The stream file is the old one with the two new parts after it, which decode to the group
  // file's stretches within the encoder's error.
  ASSERT_GT(stream.size(), s.Stream.size());
  // The comparison reads as many bytes from the new file as the old one has, which the size check
  // before it makes possible. Old parts must not move, because entry 4 still points to its own.
  EXPECT_TRUE(std::equal(s.Stream.begin(), s.Stream.end(), stream.begin()));
  EXPECT_EQ(field(1, layout::entry_at::DataOffset), s.Stream.size());
  // The second new part follows the first directly. A streamed DataOffset counts from the start of
  // the stream file, unlike an in-bank one.
  EXPECT_EQ(field(2, layout::entry_at::DataOffset),
            s.Stream.size() + field(1, layout::entry_at::DataSize));
  const Bytes one = testing::PartOutput(stream, field(1, layout::entry_at::DataOffset),
                                        field(1, layout::entry_at::DataSize));
  const Bytes two = testing::PartOutput(stream, field(2, layout::entry_at::DataOffset),
                                        field(2, layout::entry_at::DataSize));
  // The split must fall where the old parts met: the first new part takes as many samples as the
  // old first part, and the second takes the rest.
  ASSERT_EQ(one.size(), firstBytes);
  ASSERT_EQ(one.size() + two.size(), newGroup.size());
  // The encoding is lossy, so the bytes cannot be compared for equality. 25 dB means the signal
  // has more than 316 times the power of the error, which a shifted or swapped stretch would not
  // reach.
  EXPECT_GT(
      Snr(Bytes(newGroup.begin(), newGroup.begin() + static_cast<std::ptrdiff_t>(firstBytes)), one),
      25);
  EXPECT_GT(
      Snr(Bytes(newGroup.begin() + static_cast<std::ptrdiff_t>(firstBytes), newGroup.end()), two),
      25);
  // The lead-in of the first part is copied as it is.
  EXPECT_TRUE(std::equal(newGroup.begin(), newGroup.begin() + 8, one.begin()));
}

TEST(RepackTest, ADryRunPlansWhatTheRunWrites) {
  // The same edit is made in both scenes, and WriteScene builds them alike, so the plan for one
  // can be compared with the result for the other.
  const auto edit = [](Scene& s) {
    testing::WriteFileBytes(s.At("from/door.wav"),
                            ExpectedWav(16, 2, 44100, SampleBytes(Tone(4000, 2, 44100, 90))));
    Bytes data = DataOf(s.Extracted.at("bank_2.wav"));
    // Every seventh byte is altered, which hits low and high bytes in turn. The length stays the
    // same, so the change is in the samples alone.
    for (std::size_t i = 0; i < data.size(); i += 7) data[i] ^= 0x11;
    testing::WriteFileBytes(s.At("from/bank_2.wav"), ExpectedWav(16, 2, 22050, data));
  };
  Scene dry, real;
  WriteScene(dry);
  WriteScene(real);
  edit(dry);
  edit(real);
  RepackRequest dryRequest = Request(dry);
  dryRequest.DryRun = true;
  const std::map<std::string, Bytes> before = dry.Snapshot();
  const RepackResult planned = Repack(dryRequest);
  // The whole tree is compared, so a temporary file or an empty output directory left by the dry
  // run would be found as well.
  EXPECT_EQ(dry.Snapshot(), before);
  EXPECT_FALSE(planned.Written);
  const RepackResult done = Repack(Request(real));
  EXPECT_TRUE(done.Written);
  // The plans are compared position by position, so the counts have to agree before the loop
  // indexes both lists.
  ASSERT_EQ(planned.Changes.size(), done.Changes.size());
  for (std::size_t i = 0; i < done.Changes.size(); ++i) {
    const RepackChange &p = planned.Changes[i], &d = done.Changes[i];
    EXPECT_EQ(p.Index, d.Index);
    EXPECT_EQ(p.Name, d.Name);
    EXPECT_EQ(p.FramesBefore, d.FramesBefore);
    EXPECT_EQ(p.FramesAfter, d.FramesAfter);
    EXPECT_EQ(p.After.DataOffset, d.After.DataOffset);
    EXPECT_EQ(p.After.DataSize, d.After.DataSize);
    EXPECT_EQ(p.After.SampleRate, d.After.SampleRate);
    EXPECT_EQ(p.After.Channels, d.After.Channels);
    // And the bank written holds the fields planned.
    const Bytes bank = testing::ReadFileBytes(real.At("out/bank.sb0"));
    // The plan comes from the other scene's dry run, so this ties the offsets promised without
    // writing to the bytes in the bank that was written.
    EXPECT_EQ(Le32(bank, RecordAt(p.Index) + layout::entry_at::DataOffset), p.After.DataOffset);
    EXPECT_EQ(Le32(bank, RecordAt(p.Index) + layout::entry_at::DataSize), p.After.DataSize);
  }
  EXPECT_EQ(Kept(planned), Kept(done));
  ASSERT_EQ(planned.Warnings.size(), done.Warnings.size());
  for (std::size_t i = 0; i < done.Warnings.size(); ++i) {
    EXPECT_EQ(planned.Warnings[i].Code, done.Warnings[i].Code);
  }
}

TEST(RepackTest, SoundsOfOneNameAnswerByTheNamesExtractGivesThem) {
  // Two in-bank sounds named dup.wav: extract writes the later one as dup.wav, the earlier one as
  // dup~2.wav.
  const testing::TempDir dir;
  // The two sizes differ, so the checks on DataSize and on the changed entry cannot be met by
  // mixing up the sounds.
  const Bytes first = testing::PatternBytes(400, 1), second = testing::PatternBytes(300, 2);
  BankBuilder bank;
  bank.AddInBankSound("dup.wav", first);
  bank.AddInBankSound("dup.wav", second);
  bank.WriteTo(dir / "bank.sb0");
  testing::MakeDirectory(dir / "from");
  struct Case {
    const char* what;
    std::string file;
    Bytes data;
    std::vector<std::uint32_t> changed, unchanged;
  };
  const Case cases[] = {
      {"the numbered name, edited", "dup~2.wav", testing::PatternBytes(410, 3), {0}, {1}},
      {"the plain name, edited", "dup.wav", testing::PatternBytes(310, 4), {1}, {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Both files are put back to their extracted state before the case overwrites one of them,
    // otherwise the edit of the first case would still be there in the second.
    testing::WriteFileBytes(dir / "from/dup.wav", ExpectedWav(16, 1, 22050, second));
    testing::WriteFileBytes(dir / "from/dup~2.wav", ExpectedWav(16, 1, 22050, first));
    testing::WriteFileBytes(dir / ("from/" + c.file), ExpectedWav(16, 1, 22050, c.data));
    RepackRequest request;
    request.Bank = dir / "bank.sb0";
    request.From = dir / "from";
    request.OutDir = dir / "out";
    // Nothing is written, so the cases can share one bank and one output path.
    request.DryRun = true;
    const RepackResult r = Repack(request);
    EXPECT_TRUE(r.Refusals.empty());
    EXPECT_EQ(Indexes(r), c.changed);
    EXPECT_EQ(Kept(r), c.unchanged);
    ASSERT_EQ(r.Changes.size(), 1u);
    // The change is reported under the file's name, dup~2.wav for entry 0, although the bank calls
    // both entries dup.wav.
    EXPECT_EQ(r.Changes.front().Name, c.file);
    EXPECT_EQ(r.Changes.front().After.DataSize, c.data.size());
  }
}

TEST(RepackTest, OutsideStreamFilesOfOneBaseNameAreRefusedUnderO) {
  // game/bank.sb0 reads ../a/x.str and ../b/x.str, which -o would both write as out/x.str.
  const testing::TempDir dir;
  testing::MakeDirectory(dir / "game");
  testing::MakeDirectory(dir / "a");
  testing::MakeDirectory(dir / "b");
  const StreamPartSpec part = testing::EncodedPart(Tone(500, 1, 22050), false, 0, {});
  for (const char* stream : {"a/x.str", "b/x.str"}) {
    testing::StreamFileBuilder file;
    file.Append(part);
    file.WriteTo(dir / stream);
  }
  BankBuilder bank;
  // The path is relative to the bank's directory, game/, so it leads to a/x.str beside it. Both
  // parts start at offset 0 of their own files.
  bank.AddStreamPart("../a/x.str", 0, testing::StreamPartSize(part));
  bank.AddOther(7);  // the two parts in groups of their own
  bank.AddStreamPart("../b/x.str", 0, testing::StreamPartSize(part));
  bank.WriteTo(dir / "game/bank.sb0");
  testing::MakeDirectory(dir / "from");
  // Only the first group gets a file, so entry 0 alone changes. The clash of names must still be
  // found, because both stream files would go to the output directory.
  testing::WriteFileBytes(dir / "from/bank_1.wav",
                          ExpectedWav(16, 1, 22050, SampleBytes(Tone(500, 1, 22050, 900))));
  RepackRequest request;
  request.Bank = NativePath(dir, "game/bank.sb0");
  request.From = NativePath(dir, "from");
  request.OutDir = NativePath(dir, "out");
  // Streams outside the bank's directory are allowed here, so the refusal that follows is not
  // about reading them but about where they would be written.
  request.AllowOutsideStreams = true;
  const RepackResult r = Repack(request);
  EXPECT_EQ(RefusalCodes(r), std::multiset<Code>{Code::OutsideOutputDir});
  EXPECT_FALSE(testing::PathExists(dir / "out"));
  // In place, each is appended to where it is.
  request.InPlace = true;
  const RepackResult inPlace = Repack(request);
  EXPECT_TRUE(inPlace.Refusals.empty());
  EXPECT_EQ(Indexes(inPlace), std::vector<std::uint32_t>{0});
  EXPECT_GT(testing::ReadFileBytes(dir / "a/x.str").size(), testing::StreamPartSize(part));
  // The bank also reads b/x.str, but no edit touches its entry, so its size must be exactly that
  // of the one part written above.
  EXPECT_EQ(testing::ReadFileBytes(dir / "b/x.str").size(), testing::StreamPartSize(part));
  // -o into the directory of an outside stream file would write over that input.
  testing::WriteFileBytes(dir / "from/bank_1.wav",
                          ExpectedWav(16, 1, 22050, SampleBytes(Tone(500, 1, 22050, 300))));
  // The file has grown in the run in place, so its present contents are kept here for the
  // comparison after the next run.
  const Bytes a = testing::ReadFileBytes(dir / "a/x.str");
  request.InPlace = false;
  request.OutDir = NativePath(dir, "a");
  request.Bank = NativePath(dir, "game/bank.sb0");
  const RepackResult onto = Repack(request);
  // Other refusals may come with this one, as the two streams still share a base name, so the
  // check asks just for the presence of this code.
  EXPECT_TRUE(RefusalCodes(onto).contains(Code::OutputIsInput));
  EXPECT_EQ(testing::ReadFileBytes(dir / "a/x.str"), a);
  EXPECT_FALSE(testing::PathExists(dir / "a/bank.sb0"));
}

}  // namespace
}  // namespace sb0::edit
