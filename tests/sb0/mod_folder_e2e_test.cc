// A mod folder built bank by bank: two level banks that share a stream file, each extracted,
// edited and put back by `sb0 replace --from ... -o mod` into one folder, and sb0decode of each
// new bank giving its own edits and every other sound as it was; and the runs that -o refuses
// there, which change nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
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

std::vector<std::int16_t> Tone(std::size_t frames, int channels, double pitch) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 0; i < frames; ++i) {
    const double phase = 2 * std::numbers::pi * pitch * static_cast<double>(i) / 22050;
    for (int c = 0; c < channels; ++c) {
      out.push_back(static_cast<std::int16_t>(std::lround(9000 * std::sin(phase - c))));
    }
  }
  return out;
}

std::vector<std::int16_t> Samples(const Bytes& wav) {
  std::vector<std::int16_t> out;
  for (std::size_t i = 44; i + 1 < wav.size(); i += 2) {
    out.push_back(static_cast<std::int16_t>(wav[i] | wav[i + 1] << 8));
  }
  return out;
}

std::string Native(const std::string& path) { return NativePath(path); }
std::string Shown(const std::string& path) { return ShownPath(path); }

// Two level banks in game/ that share game/music.str:
//   a.sb0: 0 a_door.wav (in-bank)   1 music part M (mono, a_1.wav)   2 Kind 7
//          3 the shared part S (stereo, a_2.wav)
//   b.sb0: 0 S (b_1.wav)   1 Kind 7   2 its own part V (mono, b_2.wav)   3 b_click.wav (in-bank)
class ModFolder {
 public:
  ModFolder() {
    const std::vector<StreamPartSpec> parts = {
        testing::EncodedPart(Tone(3000, 1, 300), false, 2, {}),
        testing::EncodedPart(Tone(2000, 2, 500), true, 0, {}),
        testing::EncodedPart(Tone(2500, 1, 700), false, 0, {})};
    testing::StreamFileBuilder music;
    std::vector<std::uint32_t> at;
    for (const StreamPartSpec& p : parts) at.push_back(music.Append(p));
    testing::MakeDirectory(At("game"));
    music.WriteTo(At("game/music.str"));
    const auto part = [&](BankBuilder& bank, std::size_t k) {
      bank.AddStreamPart("music.str", at[k], testing::StreamPartSize(parts[k]),
                         testing::Format{16, k == 1 ? 2 : 1, 22050});
    };
    BankBuilder a;
    a.AddInBankSound("a_door.wav", SampleBytes(Tone(1500, 1, 900)));
    part(a, 0);
    a.AddOther(7, "marker");
    part(a, 1);
    a.WriteTo(At("game/a.sb0"));
    BankBuilder b;
    part(b, 1);
    b.AddOther(7, "marker");
    part(b, 2);
    b.AddInBankSound("b_click.wav", SampleBytes(Tone(800, 1, 1200)));
    b.WriteTo(At("game/b.sb0"));

    const ProcessResult x =
        Sb0({"extract", "--quiet", "-o", "work", Native("game/a.sb0"), Native("game/b.sb0")});
    EXPECT_EQ(x.ExitStatus, 0) << x.Stderr;
    // The edits: each a sound of the same length as the one it replaces.
    Edit("a/a_door.wav", ExpectedWav(16, 1, 22050, SampleBytes(Tone(1500, 1, 440))));
    Edit("a/a_1.wav", ExpectedWav(16, 1, 22050, SampleBytes(Tone(3000, 1, 350))));
    Edit("b/b_1.wav", ExpectedWav(16, 2, 22050, SampleBytes(Tone(2000, 2, 610))));
    Edit("b/b_2.wav", ExpectedWav(16, 1, 22050, SampleBytes(Tone(2500, 1, 260))));
  }

  std::string At(const std::string& relative) const { return dir_ / relative; }
  Bytes Read(const std::string& relative) const { return testing::ReadFileBytes(At(relative)); }
  ProcessResult Sb0(const std::vector<std::string>& args) {
    return RunCompanion(args, dir_.Path());
  }
  // sb0 replace BANK --from work/BANK -o mod.
  ProcessResult PutBack(const std::string& bank) {
    return Sb0({"replace", Native("game/" + bank + ".sb0"), "--from", Native("work/" + bank), "-o",
                "mod"});
  }
  // Every file sb0decode writes for a bank of mod/, by name.
  std::map<std::string, Bytes> Decode(const std::string& bank) {
    const std::string out = "decoded-" + bank;
    const ProcessResult r = RunTool({Native("mod/" + bank + ".sb0"), out, "/q"}, dir_.Path());
    EXPECT_EQ(r.Stdout.find("Something"), std::string::npos) << r.Stdout;
    std::map<std::string, Bytes> files;
    for (const std::string& name : testing::ListDirectory(At(out))) {
      files[name] = Read(out + "/" + name);
    }
    std::filesystem::remove_all(At(out));
    return files;
  }
  std::map<std::string, Bytes> Snapshot() const {
    std::map<std::string, Bytes> files;
    for (const std::string& name : testing::ListTree(dir_.Path())) {
      files[name] = name.ends_with("/") ? Bytes{} : Read(name);
    }
    return files;
  }

  // Each bank's files as extract wrote them, and the edits.
  Bytes Extracted(const std::string& file) const { return extracted_.at(file); }
  Bytes Edited(const std::string& file) const { return edits_.at(file); }

 private:
  void Edit(const std::string& file, const Bytes& wav) {
    extracted_[file] = Read("work/" + file);
    ASSERT_EQ(extracted_[file].size(), wav.size()) << file;
    edits_[file] = wav;
    testing::WriteFileBytes(At("work/" + file), wav);
  }

  testing::TempDir dir_;
  std::map<std::string, Bytes> extracted_, edits_;
};

// What sb0decode of a bank in mod/ must give: the in-bank edits exactly, the edited parts within
// the encoder's error, and the rest byte for byte as extracted.
void ExpectBankA(ModFolder& m) {
  std::map<std::string, Bytes> a = m.Decode("a");
  ASSERT_EQ(a.size(), 3u);
  EXPECT_EQ(a["a_door.wav"], m.Edited("a/a_door.wav"));
  EXPECT_EQ(a["a_1.wav"].size(), m.Edited("a/a_1.wav").size());
  EXPECT_GT(Snr(Samples(m.Edited("a/a_1.wav")), Samples(a["a_1.wav"])), 30);
  EXPECT_EQ(a["a_2.wav"], m.Read("work/a/a_2.wav"));  // the shared part, not b's edit of it
}
void ExpectBankB(ModFolder& m) {
  std::map<std::string, Bytes> b = m.Decode("b");
  ASSERT_EQ(b.size(), 3u);
  EXPECT_EQ(b["b_click.wav"], m.Read("work/b/b_click.wav"));
  for (const char* file : {"b_1.wav", "b_2.wav"}) {
    SCOPED_TRACE(file);
    const Bytes want = m.Edited(std::string("b/") + file);
    EXPECT_EQ(b[file].size(), want.size());
    EXPECT_GT(Snr(Samples(want), Samples(b[file])), 30);
  }
}

TEST(ModFolderTest, BanksThatShareAStreamFileEachKeepTheirEditsInOneFolder) {
  ModFolder m;
  const Bytes music = m.Read("game/music.str");
  const ProcessResult a = m.PutBack("a");
  ASSERT_EQ(a.ExitStatus, 0) << a.Stderr;
  const ProcessResult b = m.PutBack("b");
  ASSERT_EQ(b.ExitStatus, 0) << b.Stderr;
  // b's new parts went on the end of the copy a's run made, after a's.
  const std::size_t afterA = music.size() + 28 + 2 * 2 + (3000 - 2) / 2;
  EXPECT_NE(b.Stdout.find("changed: " + Shown("mod/music.str") + " (the new parts appended at " +
                          std::to_string(afterA) + ")\n"),
            std::string::npos)
      << b.Stdout;
  const Bytes copy = m.Read("mod/music.str");
  ASSERT_GT(copy.size(), afterA);
  EXPECT_TRUE(std::equal(music.begin(), music.end(), copy.begin()));
  EXPECT_EQ(testing::ListDirectory(m.At("mod")),
            (std::vector<std::string>{"a.sb0", "b.sb0", "music.str"}));
  ExpectBankA(m);
  ExpectBankB(m);
  EXPECT_EQ(m.Read("game/music.str"), music);

  // a again, after b: b keeps its sounds too, and a's parts, made of the same files, are taken
  // again from the copy instead of appended once more.
  const std::size_t grown = m.Read("mod/music.str").size();
  const ProcessResult again = m.PutBack("a");
  ASSERT_EQ(again.ExitStatus, 0) << again.Stderr;
  EXPECT_EQ(m.Read("mod/music.str").size(), grown);
  EXPECT_EQ(again.Stdout.find("music.str"), std::string::npos) << again.Stdout;
  ExpectBankA(m);
  ExpectBankB(m);
  // An edit since is appended, and only it.
  Bytes edit = m.Read("work/a/a_1.wav");
  for (std::size_t i = 45; i < edit.size(); i += 2) edit[i] ^= 0x20;
  testing::WriteFileBytes(m.At("work/a/a_1.wav"), edit);
  ASSERT_EQ(m.PutBack("a").ExitStatus, 0);
  EXPECT_EQ(m.Read("mod/music.str").size(), grown + 28 + 2 * 2 + (3000 - 2) / 2);
  ExpectBankB(m);
}

TEST(ModFolderTest, ASingleReplaceBuildsOnTheFolderToo) {
  ModFolder m;
  ASSERT_EQ(m.PutBack("a").ExitStatus, 0);
  const Bytes copy = m.Read("mod/music.str");
  const ProcessResult b =
      m.Sb0({"replace", Native("game/b.sb0"), "b_2.wav", Native("work/b/b_2.wav"), "-o", "mod"});
  ASSERT_EQ(b.ExitStatus, 0) << b.Stderr;
  EXPECT_NE(b.Stdout.find("changed: " + Shown("mod/music.str") + " (the new part appended at " +
                          std::to_string(copy.size()) + ")\n"),
            std::string::npos)
      << b.Stdout;
  ExpectBankA(m);
  std::map<std::string, Bytes> decoded = m.Decode("b");
  EXPECT_EQ(decoded["b_1.wav"], m.Read("work/a/a_2.wav"));  // the shared part, as it was
  EXPECT_GT(Snr(Samples(m.Edited("b/b_2.wav")), Samples(decoded["b_2.wav"])), 30);
}

TEST(ModFolderTest, ACopyThatIsNotTheStreamFilePlusPartsIsRefusedAndNothingChanges) {
  struct Case {
    const char* what;
    std::function<void(ModFolder&)> spoil;
  };
  const Case cases[] = {
      {"a byte of the original changed",
       [](ModFolder& m) {
         Bytes copy = m.Read("mod/music.str");
         copy[40] ^= 0x10;
         testing::WriteFileBytes(m.At("mod/music.str"), copy);
       }},
      {"shorter than the original",
       [](ModFolder& m) {
         Bytes copy = m.Read("game/music.str");
         copy.resize(copy.size() - 1);
         testing::WriteFileBytes(m.At("mod/music.str"), copy);
       }},
      {"a directory",
       [](ModFolder& m) {
         std::filesystem::remove(m.At("mod/music.str"));
         testing::MakeDirectory(m.At("mod/music.str"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ModFolder m;
    ASSERT_EQ(m.PutBack("a").ExitStatus, 0);
    c.spoil(m);
    const std::map<std::string, Bytes> before = m.Snapshot();
    const ProcessResult b = m.PutBack("b");
    EXPECT_EQ(b.ExitStatus, 2) << b.Stderr;
    EXPECT_NE(b.Stderr.find(Shown("mod/music.str") + ": error: "), std::string::npos) << b.Stderr;
    EXPECT_EQ(m.Snapshot(), before);
  }
}

}  // namespace
}  // namespace sb0::e2e
