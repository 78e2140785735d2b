// Writes the seed corpora of the fuzz targets, made with the project's bank builder:
//   make_fuzz_seeds DIR  ->  DIR/extract, DIR/records, DIR/adpcm, DIR/wav_reader,
//   DIR/bank_rewrite
// The extraction seeds cover every kind of entry, both versions, grouping, the position
// arithmetic and the damaged banks the reader mends; the fuzzer starts from there.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/stream_parts.h"
#include "fixtures/wav_files.h"
#include "fuzz_input.h"

namespace {

using sb0::testing::BankBuilder;
using sb0::testing::Bytes;
using sb0::testing::EntrySpec;
using sb0::testing::Format;
using sb0::testing::PatternBytes;
using sb0::testing::StreamFileBuilder;
using sb0::testing::StreamPartSpec;

struct Streams {
  StreamFileBuilder A;
  StreamFileBuilder B;
};

StreamPartSpec Part(std::uint8_t stereo, std::uint16_t leadInSamples, std::size_t adpcmBytes,
                    std::uint8_t seed) {
  return sb0::testing::PatternPart(stereo, leadInSamples, adpcmBytes, seed);
}

// Appends a part to a stream file and its entry to the bank.
void AddPart(BankBuilder& bank, StreamFileBuilder& file, const std::string& name,
             const StreamPartSpec& part, Format format = {}) {
  const std::uint32_t at = file.Append(part);
  bank.AddStreamPart(name, at, sb0::testing::StreamPartSize(part), format);
}

class SeedWriter {
 public:
  explicit SeedWriter(std::string dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_);
  }
  void Write(const std::string& name, std::span<const std::uint8_t> bytes) {
    sb0::testing::WriteFileBytes(dir_ + "/" + name, bytes);
  }

 private:
  std::string dir_;
};

void WriteExtractSeeds(SeedWriter& out) {
  const auto write = [&](const std::string& name, const BankBuilder& bank, const Streams& s,
                         std::optional<std::size_t> cut = std::nullopt, bool hasA = true,
                         bool hasB = true) {
    out.Write(name, sb0::fuzz::JoinInput(hasA, hasB, bank.Build(cut), s.A.Build(), s.B.Build()));
  };

  {  // The mixed bank: in-bank, two parts of one format, another kind, a part, in-bank.
    BankBuilder bank;
    Streams s;
    bank.AddInBankSound("x.wav", PatternBytes(40, 1));
    AddPart(bank, s.A, "a", Part(0, 3, 24, 2));
    AddPart(bank, s.A, "a", Part(0, 0, 17, 3));
    bank.AddOther(0);
    AddPart(bank, s.B, "b", Part(1, 2, 30, 4));
    bank.AddInBankSound("y.wav", PatternBytes(7, 5), {8, 2, 11025});
    write("mixed", bank, s);
  }
  {  // Version B; formats A, A, B, A; a stereo part; step indexes above 88.
    BankBuilder bank;
    Streams s;
    bank.SetVersion(sb0::testing::layout::kVersionB);
    AddPart(bank, s.A, "a", Part(0, 1, 8, 6));
    AddPart(bank, s.A, "a", Part(0, 1, 8, 7), {16, 1, 22050});
    AddPart(bank, s.B, "b", Part(1, 1, 8, 8), {16, 2, 22050});
    StreamPartSpec high = Part(0, 0, 12, 9);
    high.StepIndex0 = 200;
    high.StepIndex1 = 255;
    AddPart(bank, s.A, "a", high);
    write("formats", bank, s);
  }
  {  // An unaccepted version, and banks without entries.
    BankBuilder bad;
    Streams s;
    bad.SetVersion(0x00120007u);
    bad.AddInBankSound("x.wav", PatternBytes(4, 1));
    write("bad_version", bad, s);
    BankBuilder none;
    none.SetEntryCount(0);
    write("no_entries", none, s);
    BankBuilder negative;
    negative.SetEntryCount(0xFFFFFFFFu).SetPrefixRecordCount(0x7FFFFFFFu).OmitRegions();
    write("negative_count", negative, s);
  }
  {  // Prefix records and a trailer move the table and the data area.
    BankBuilder bank;
    Streams s;
    bank.SetPrefixRecordCount(1).SetTrailer(3, 5);
    bank.AddInBankSound("x.wav", PatternBytes(10, 1));
    bank.AddInBankSound("y.wav", PatternBytes(4, 2));
    write("regions", bank, s);
  }
  {  // A table cut short, in the middle of a record and after whole records.
    BankBuilder bank;
    Streams s;
    bank.SetEntryCount(0x7FFFFFFFu);
    bank.AddInBankSound("x.wav", PatternBytes(6, 1));
    AddPart(bank, s.A, "a", Part(0, 1, 4, 2));
    write("short_table", bank, s, bank.EntryTableOffset() + 132 + 60);
    write("short_table_whole", bank, s, bank.EntryTableOffset() + 2 * 132);
  }
  {  // Parts that reach past their stream files, too short for a header, or all lead-in.
    BankBuilder bank;
    Streams s;
    AddPart(bank, s.A, "a", Part(0, 4, 10, 1));
    bank.Entry(0).DataSize = 100000;
    AddPart(bank, s.A, "a", Part(0, 0, 0, 2));
    bank.Entry(1).DataSize = 12;
    AddPart(bank, s.B, "b", Part(1, 50, 0, 3));
    bank.Entry(2).DataSize = 0xFFFFFFFFu;
    write("past_end", bank, s);
  }
  {  // A missing stream file and positions of 2^31 or more.
    BankBuilder bank;
    Streams s;
    AddPart(bank, s.A, "a", Part(0, 1, 8, 1));
    AddPart(bank, s.B, "b", Part(0, 1, 8, 2));
    write("missing_stream", bank, s, std::nullopt, true, false);
    BankBuilder far;
    AddPart(far, s.A, "a", Part(0, 1, 8, 1));
    far.Entry(0).DataOffset = 0x80000000u;
    far.AddInBankSound("x.wav", PatternBytes(8, 3));
    far.Entry(1).DataOffset = 0x7FFFFFF0u;
    write("far_offsets", far, s);
  }
  {  // In-bank names the file system must not take as paths, and sizes the file cannot hold.
    BankBuilder bank;
    Streams s;
    bank.AddInBankSound("../up", PatternBytes(4, 1));
    bank.AddInBankSound(".", PatternBytes(4, 2));
    write("names", bank, s);
    BankBuilder empty;
    empty.AddInBankSound("", PatternBytes(4, 1));
    write("empty_name", empty, s);
    BankBuilder huge;
    huge.AddInBankSound("x.wav", PatternBytes(16, 1));
    huge.Entry(0).DataSize = 0xFFFFFFFFu;
    write("huge_in_bank", huge, s);
  }
}

void WriteRecordSeeds(SeedWriter& out) {
  BankBuilder bank;
  bank.SetPrefixRecordCount(1).SetTrailer(3, 5);
  const std::size_t entry = bank.AddInBankSound("abc", PatternBytes(4, 1));
  Bytes seed{28};
  const Bytes header = bank.Build(28);
  seed.insert(seed.end(), header.begin(), header.end());
  const Bytes record = BankBuilder::EntryBytes(bank.Entry(entry));
  seed.insert(seed.end(), record.begin(), record.end());
  const Bytes part = sb0::testing::StreamPartBytes(Part(1, 5, 0, 9));
  seed.insert(seed.end(), part.begin(), part.begin() + 28);
  out.Write("records", seed);
}

void WriteAdpcmSeeds(SeedWriter& out) {
  // Flags (stereo, no state, count of zero or less, chunk size), count, state, codes.
  const std::uint8_t flagSets[] = {0x00, 0x01, 0x02, 0x04, 0x08 | 0x01, 0x18, 0xF9};
  for (const std::uint8_t flags : flagSets) {
    Bytes seed{flags, 0xFF, 0x01};
    const Bytes state = PatternBytes(16, flags);
    seed.insert(seed.end(), state.begin(), state.end());
    const Bytes codes = PatternBytes(300, static_cast<std::uint8_t>(flags + 1));
    seed.insert(seed.end(), codes.begin(), codes.end());
    char name[32];
    std::snprintf(name, sizeof name, "flags_%02x", flags);
    out.Write(name, seed);
  }
}

// WAV files as the fixtures write them, and the same with a chunk before the data, an
// extensible fmt chunk and a cut data chunk, so that the walk starts from each branch; 24-bit,
// float and extensible float ones, so that each kind of sample reaches the converter.
void WriteWavSeeds(SeedWriter& out) {
  const Bytes plain = sb0::testing::ExpectedWav(16, 2, 22050, PatternBytes(64, 3));
  out.Write("plain", plain);
  out.Write("mono8", sb0::testing::ExpectedWav(8, 1, 11025, PatternBytes(33, 4)));
  Bytes listed(plain.begin(), plain.begin() + 36);
  const Bytes list = {'L', 'I', 'S', 'T', 3, 0, 0, 0, 'a', 'b', 'c', 0};
  listed.insert(listed.end(), list.begin(), list.end());
  listed.insert(listed.end(), plain.begin() + 36, plain.end());
  out.Write("list_chunk", listed);
  Bytes extensible(plain.begin(), plain.begin() + 36);
  extensible[16] = 40;
  extensible[20] = 0xFE;
  extensible[21] = 0xFF;
  const Bytes extension = {22,   0,    16,   0,    3,    0,    0,    0,    0x01, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  extensible.insert(extensible.end(), extension.begin(), extension.end());
  extensible.insert(extensible.end(), plain.begin() + 36, plain.end());
  out.Write("extensible", extensible);
  out.Write("cut", Bytes(plain.begin(), plain.end() - 5));
  namespace t = sb0::testing;
  out.Write("pcm24", t::WavFile(t::PcmFmt(2, 44100, 24), PatternBytes(60, 5)));
  const std::vector<float> tones{0.5f, -0.25f, 1.5f, -1.0f, 0.0f, 0.125f, 0.75f, -0.5f};
  out.Write("float32", t::WavFile(t::FloatFmt(1, 48000, 32), t::Float32Bytes(tones)));
  out.Write("float64", t::WavFile(t::FloatFmt(2, 8000, 64),
                                  t::Float64Bytes(std::vector<double>{0.5, -0.5, 0.25, 1.0})));
  t::WavFmt extensibleFloat = t::FloatFmt(2, 22050, 32);
  extensibleFloat.Extensible = true;
  out.Write("extensible_float", t::WavFile(extensibleFloat, t::Float32Bytes(tones)));
}

// Banks with in-bank sounds, streamed parts, prefix records and a trailer, each behind the
// three bytes that choose the edits, the entries and the bytes appended.
void WriteRewriteSeeds(SeedWriter& out) {
  BankBuilder plain;
  plain.AddInBankSound("a.wav", PatternBytes(20, 1));
  plain.AddInBankSound("b.wav", PatternBytes(9, 2));
  plain.AddStreamPart("s.str", 0, 60);
  BankBuilder framed;
  framed.SetPrefixRecordCount(2).SetTrailer(3, 7);
  framed.AddInBankSound("c.wav", PatternBytes(16, 3));
  const std::uint8_t choices[][3] = {{0x07, 0x05, 0x10}, {0x01, 0x00, 0x00}, {0x06, 0xFF, 0x03}};
  int n = 0;
  for (const BankBuilder* bank : {&plain, &framed}) {
    const Bytes built = bank->Build();
    for (const auto& choice : choices) {
      Bytes seed(choice, choice + 3);
      seed.insert(seed.end(), built.begin(), built.end());
      out.Write("bank_" + std::to_string(n++), seed);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make_fuzz_seeds DIR\n");
    return 2;
  }
  const std::string dir = argv[1];
  SeedWriter extract(dir + "/extract");
  WriteExtractSeeds(extract);
  // The companion's readers take the same carved bank and stream files.
  SeedWriter walk(dir + "/bank_walk");
  WriteExtractSeeds(walk);
  SeedWriter records(dir + "/records");
  WriteRecordSeeds(records);
  SeedWriter adpcm(dir + "/adpcm");
  WriteAdpcmSeeds(adpcm);
  SeedWriter wav(dir + "/wav_reader");
  WriteWavSeeds(wav);
  SeedWriter rewrite(dir + "/bank_rewrite");
  WriteRewriteSeeds(rewrite);
  return 0;
}
