// sb0 find --same-as end to end (under Wine too, for the Windows build): the entries whose output
// holds the samples of a WAV file, whatever its header and whatever the entries' names, and none
// that is almost the same; its JSON and its exit statuses.
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/stream_parts.h"
#include "fixtures/wav_files.h"

namespace sb0::e2e {
namespace {

using testing::BankBuilder;
using testing::Bytes;

// The duration find prints for data of that many bytes.
std::string Seconds(std::size_t bytes, std::size_t frameBytes, double rate) {
  // Integer division drops a trailing partial frame, and the three decimals match the duration
  // column exactly: 4000 bytes of 2-byte frames at 22050 are 2000 / 22050, "0.091", and at 44100
  // "0.045".
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", static_cast<double>(bytes / frameBytes) / rate);
  return text;
}

// SetUp writes the banks a.sb0 and b.sb0 anew for each test, and the tests run find over them in
// that directory. Entry numbers follow the order of the Add calls: in a.sb0 the in-bank sounds are
// 0 to 3 and the streamed parts 4 and 5; in b.sb0 the sound is 0 and the parts 1 and 2. The
// expected rows spell these numbers out, so an entry added in between shifts them.
class FindSameAsTest : public ToolTest {
 protected:
  void SetUp() override {
    // 4000 bytes read as 2000 frames of 16-bit mono, 4000 of 8-bit mono or 1000 of 16-bit stereo,
    // so the same bytes can stand for three different sounds.
    door_ = testing::PatternBytes(4000, 5);
    near_ = door_;
    // Byte 2001 is the high byte of 16-bit sample 1000. The length stays that of door_, so only
    // the content tells the two apart.
    near_[2001] ^= 0x10;  // one sample differs
    // Two banks that share their streamed parts' bytes, each in a stream file of its own.
    const testing::StreamPartSpec parts[] = {testing::PatternPart(0, 4, 200, 1),
                                             testing::PatternPart(0, 0, 150, 2)};
    for (const std::string base : {"a", "b"}) {
      testing::StreamFileBuilder stream;
      // Each pass fills a new stream file, so the offsets start over. Without this, b.sb0 would
      // still be given offsets_[0] and [1] of the first pass, and the lists would grow to four.
      offsets_.clear();
      sizes_.clear();
      for (const auto& part : parts) {
        offsets_.push_back(stream.Append(part));
        sizes_.push_back(testing::StreamPartSize(part));
      }
      stream.WriteTo(At(base + ".str"));
      stream_ = stream.Build();
      BankBuilder bank;
      if (base == "a") {
        bank.AddInBankSound("door.wav", door_);
        bank.AddInBankSound("near.wav", near_);
        // The bytes of door.wav under another sample width, then under another channel count: a
        // comparison of bytes alone would wrongly match both.
        bank.AddInBankSound("door8.wav", door_, {8, 1, 22050});
        bank.AddInBankSound("door_st.wav", door_, {16, 2, 22050});
      } else {
        bank.AddInBankSound("zz_0041.wav", door_, {16, 1, 44100});  // another name and rate
      }
      // The two parts are added one after the other, and the expected rows give both the one
      // output file, a_1.wav or b_1.wav.
      bank.AddStreamPart(base + ".str", offsets_[0], sizes_[0]);
      bank.AddStreamPart(base + ".str", offsets_[1], sizes_[1]);
      bank.WriteTo(At(base + ".sb0"));
    }
    // Both stream files get the same parts in the same order, so what the last pass left in
    // stream_, offsets_ and sizes_ describes a.str as well as b.str.
    first_ = testing::PartOutput(stream_, offsets_[0], sizes_[0]);
    group_ = first_;
    const Bytes second = testing::PartOutput(stream_, offsets_[1], sizes_[1]);
    group_.insert(group_.end(), second.begin(), second.end());
  }

  // A WAV file of the samples in the plain header extract writes.
  std::string Wav(const std::string& name, const Bytes& data, int bits = 16, int channels = 1,
                  std::uint32_t rate = 22050) {
    // The name comes back so that a case can write its file inside its own argument list.
    testing::WriteFileBytes(At(name), testing::ExpectedWav(bits, channels, rate, data));
    return name;
  }

  ProcessResult Find(const std::vector<std::string>& args) {
    std::vector<std::string> line = {"find"};
    line.insert(line.end(), args.begin(), args.end());
    return RunCompanion(line, dir_.Path());
  }

  Bytes door_, near_, first_, group_, stream_;
  std::vector<std::uint32_t> offsets_, sizes_;
};

TEST_F(FindSameAsTest, FindsEveryOutputOfTheSameSamplesAndNothingElse) {
  // The same samples in another header: WAVE_FORMAT_EXTENSIBLE, a chunk before the data.
  testing::WavFmt fmt = testing::PcmFmt(1, 22050, 16);
  fmt.Extensible = true;
  Bytes chunks = testing::FmtBody(fmt);
  Bytes riff;
  testing::PutChunk(riff, "fmt ", chunks);
  // The length is given because the text holds zero bytes, at which the string would otherwise
  // end. It is 4 + 4 for the two tags, 4 for the little-endian size 6, and 6 for "other" with its
  // zero.
  const std::string info("INFOISFT\x06\0\0\0other\0", 18);
  const Bytes list(info.begin(), info.end());
  testing::PutChunk(riff, "LIST", list);
  testing::PutChunk(riff, "data", door_);
  testing::WriteFileBytes(At("door-ext.wav"), testing::Riff(riff));

  const std::string door = Seconds(door_.size(), 2, 22050), fast = Seconds(door_.size(), 2, 44100);
  const std::string group = Seconds(group_.size(), 2, 22050);
  const std::string part = Seconds(first_.size(), 2, 22050);
  // A row of find: bank, index, name, the file sb0decode writes, duration, the file extract
  // writes (the same here but for a part alone).
  const auto row = [](const std::string& bank, int index, const std::string& name,
                      const std::string& file, const std::string& seconds,
                      const std::string& extract) {
    return bank + "\t" + std::to_string(index) + "\t" + name + "\t" + file + "\t" + seconds + "\t" +
           extract + "\n";
  };
  // The rows come in the order of the banks on the command line. The durations differ, 0.091 and
  // 0.045, because each follows its own entry's rate and not that of the WAV file.
  const std::string doors = row("a.sb0", 0, "door.wav", "door.wav", door, "door.wav") +
                            row("b.sb0", 0, "zz_0041.wav", "zz_0041.wav", fast, "zz_0041.wav");
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string want;  // the rows
    int status;
  };
  // Building this array writes the WAV files, before the first run of find. The last case relies
  // on it: it names part.wav, which the case before it writes.
  const Case cases[] = {
      {"an in-bank sound: its copy in another bank, under another name, at another rate",
       {"--same-as", Wav("door.wav", door_), "a.sb0", "b.sb0"},
       doors,
       0},
      {"the samples, not the header", {"--same-as", "door-ext.wav", "a.sb0", "b.sb0"}, doors, 0},
      {"a near miss: one sample differs from each",
       {"--same-as",
        Wav("miss.wav",
            [&] {
              Bytes b = door_;
              // The lowest bit of sample 5, the smallest change there is; near_ differs from this
              // copy at two samples.
              b[10] ^= 1;
              return b;
            }()),
        "a.sb0", "b.sb0"},
       "",
       1},
      {"the near miss's own samples",
       {"--same-as", Wav("near-copy.wav", near_), "a.sb0", "b.sb0"},
       row("a.sb0", 1, "near.wav", "near.wav", door, "near.wav"),
       0},
      {"8-bit: the bytes as 8-bit samples are another sound",
       {"--same-as", Wav("door8-copy.wav", door_, 8), "a.sb0", "b.sb0"},
       row("a.sb0", 2, "door8.wav", "door8.wav", Seconds(door_.size(), 1, 22050), "door8.wav"),
       0},
      {"stereo: the bytes as stereo frames are another sound",
       {"--same-as", Wav("door-st-copy.wav", door_, 16, 2), "a.sb0", "b.sb0"},
       row("a.sb0", 3, "door_st.wav", "door_st.wav", Seconds(door_.size(), 4, 22050),
           "door_st.wav"),
       0},
      {"a group file: each of its parts, in every bank",
       {"--same-as", Wav("group.wav", group_), "a.sb0", "b.sb0"},
       row("a.sb0", 4, "a.str", "a_1.wav", group, "a_1.wav") +
           row("a.sb0", 5, "a.str", "a_1.wav", group, "a_1.wav") +
           row("b.sb0", 1, "b.str", "b_1.wav", group, "b_1.wav") +
           row("b.sb0", 2, "b.str", "b_1.wav", group, "b_1.wav"),
       0},
      {"a part alone is no group file",
       {"--same-as", Wav("part.wav", first_), "a.sb0", "b.sb0"},
       "",
       1},
      {"a part alone, with --parts: its own file last",
       {"--parts", "--same-as", "part.wav", "a.sb0", "b.sb0"},
       row("a.sb0", 4, "a.str", "a_1.wav", part, "a_1.1.wav") +
           row("b.sb0", 1, "b.str", "b_1.wav", part, "b_1.1.wav"),
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = Find(c.args);
    ASSERT_TRUE(r.Exited) << r.Stderr;
    EXPECT_EQ(r.ExitStatus, c.status) << r.Stderr;
    // The whole output is compared, so an extra row, a missing one or another order fails.
    EXPECT_EQ(r.Stdout, c.want);
    // Finding nothing shows in the status 1 alone, without a message.
    EXPECT_EQ(r.Stderr, "");
  }
}

TEST_F(FindSameAsTest, JsonAndTheStatusesOfFind) {
  Wav("door.wav", door_);
  const ProcessResult json = Find({"--json", "--same-as", "door.wav", "b.sb0"});
  ASSERT_TRUE(json.Exited);
  EXPECT_EQ(json.ExitStatus, 0);
  const nlohmann::json rows = nlohmann::json::parse(json.Stdout);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["bank"]["text"], "b.sb0");
  EXPECT_EQ(rows[0]["index"], 0);
  EXPECT_EQ(rows[0]["name"]["text"], "zz_0041.wav");
  EXPECT_EQ(rows[0]["output_file"]["text"], "zz_0041.wav");
  EXPECT_EQ(rows[0]["extract_file"]["text"], "zz_0041.wav");
  EXPECT_EQ(rows[0]["kind"], "in_bank");
  EXPECT_EQ(rows[0]["frames"], 2000);
  // The rate is the entry's 44100, although door.wav says 22050. The tolerance is finer than the
  // three decimals of the text rows.
  EXPECT_NEAR(rows[0]["duration_seconds"].get<double>(), 2000.0 / 44100, 1e-6);

  // A bank that cannot be read is reported; the others' matches are still printed.
  const ProcessResult missing = Find({"--same-as", "door.wav", "none.sb0", "b.sb0"});
  ASSERT_TRUE(missing.Exited);
  // The unreadable bank decides the status, even though a match was found.
  EXPECT_EQ(missing.ExitStatus, 2);
  EXPECT_EQ(missing.Stdout, "b.sb0\t0\tzz_0041.wav\tzz_0041.wav\t0.045\tzz_0041.wav\n");
  EXPECT_NE(missing.Stderr.find("none.sb0: error: cannot read the bank: "), std::string::npos)
      << missing.Stderr;

  struct Refused {
    const char* what;
    std::vector<std::string> args;
    std::string err;
  };
  // A well-formed WAV file, so that the refusal comes from its sample format.
  testing::WriteFileBytes(At("float.wav"),
                          testing::WavFile(testing::FloatFmt(1, 22050, 32), Bytes(64, 0)));
  // The last case uses the door.wav written at the start of this test, so that the bank is the one
  // thing it lacks.
  const Refused refused[] = {
      {"no such file", {"--same-as", "gone.wav", "a.sb0"}, "gone.wav: error: cannot read the file"},
      {"not a WAV file",
       {"--same-as", "a.sb0", "a.sb0"},
       "a.sb0: error: its samples cannot be compared"},
      {"float samples",
       {"--same-as", "float.wav", "a.sb0"},
       "float.wav: error: its samples cannot be compared"},
      {"--parts without --same-as", {"--parts", "door", "a.sb0"}, "--parts"},
      {"--same-as without a bank", {"--same-as", "door.wav"}, "is required"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.what);
    const ProcessResult r = Find(c.args);
    ASSERT_TRUE(r.Exited);
    // Status 2 keeps a refused request apart from a search without a match, which gives 1.
    EXPECT_EQ(r.ExitStatus, 2);
    EXPECT_EQ(r.Stdout, "");
    EXPECT_NE(r.Stderr.find(c.err), std::string::npos) << r.Stderr;
  }
}

}  // namespace
}  // namespace sb0::e2e
