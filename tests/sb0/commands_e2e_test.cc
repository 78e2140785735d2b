// sb0 end to end: the listing read back and held against what sb0decode writes for the same
// bank, and the checks held against whether sb0decode's run on the bank fails.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/run_process.h"
#include "support/wav_fields.h"

namespace sb0::testing {
namespace {

const std::string kFailureMessage = "Something really wrong. Check the files and try again.";

// Decodes two lower-case hex digits per byte.
std::string FromHex(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

StreamPartSpec MonoPart(std::uint16_t leadInSamples, std::size_t adpcmBytes, std::uint8_t seed) {
  StreamPartSpec p;
  p.LeadInSamples = leadInSamples;
  p.Predictor0 = 100;
  p.StepIndex0 = 20;
  p.LeadIn = PatternBytes(leadInSamples * 2u, seed);
  p.Adpcm = PatternBytes(adpcmBytes, static_cast<std::uint8_t>(seed + 1));
  return p;
}

// The PCM bytes a part adds to its group file: the lead-in, then four bytes per ADPCM byte.
std::uint32_t PcmBytes(const StreamPartSpec& p) {
  return static_cast<std::uint32_t>(p.LeadIn.size() + p.Adpcm.size() * 4);
}

class CommandsTest : public ::testing::Test {
 protected:
  ProcessResult Info(const std::vector<std::string>& args) {
    std::vector<std::string> command{SB0_INFO_TOOL};
    command.insert(command.end(), args.begin(), args.end());
    ProcessOptions options;
    options.WorkingDirectory = dir_.Path();
    return RunProcess(command, options);
  }
  ProcessResult Decode(const std::vector<std::string>& args) {
    std::vector<std::string> command{SB0_DECODE_TOOL};
    command.insert(command.end(), args.begin(), args.end());
    ProcessOptions options;
    options.WorkingDirectory = dir_.Path();
    return RunProcess(command, options);
  }
  // True when sb0decode's run on the bank ends with the failure or the version message.
  bool ExtractionFails(const std::string& bank, const std::string& outDir) {
    const ProcessResult r = Decode({bank, outDir, "/q"});
    EXPECT_TRUE(r.Exited && r.ExitStatus == 0);
    return r.Stdout.find(kFailureMessage) != std::string::npos ||
           r.Stdout.find("Bad sb0 file") != std::string::npos;
  }
  std::string At(const std::string& relative) const { return dir_ / relative; }

  TempDir dir_;
};

TEST_F(CommandsTest, ListingNamesTheFilesTheExtractionWrites) {
  const Format a{16, 1, 22050}, stereo{16, 2, 44100}, wide{16, 65537, 8000};
  StreamFileBuilder stream;
  const std::vector<StreamPartSpec> parts = {MonoPart(5, 40, 1), MonoPart(0, 17, 2),
                                             MonoPart(3, 9, 3), MonoPart(1, 4, 4),
                                             MonoPart(0, 6, 5)};
  std::vector<std::uint32_t> at;
  for (const StreamPartSpec& p : parts) at.push_back(stream.Append(p));
  stream.WriteTo(At("s.str"));

  BankBuilder bank;
  bank.AddInBankSound("a.wav", PatternBytes(10, 9), a);
  bank.AddStreamPart("s.str", at[0], StreamPartSize(parts[0]), a);
  bank.AddStreamPart("s.str", at[1], StreamPartSize(parts[1]), a);
  bank.AddOther(0, "skip\xff");
  bank.AddStreamPart("s.str", at[2], StreamPartSize(parts[2]), a);
  bank.AddInBankSound("b\x01/c", PatternBytes(7, 8), {8, 1, 11025});
  bank.AddStreamPart("s.str", at[3], StreamPartSize(parts[3]), stereo);
  bank.AddStreamPart("s.str", at[4], StreamPartSize(parts[4]), wide);
  bank.WriteTo(At("bank.sb0"));
  // The PCM bytes each group file must hold, by its name.
  const std::map<std::string, std::uint32_t> groupData = {
      {"bank_1.wav", PcmBytes(parts[0]) + PcmBytes(parts[1])},
      {"bank_2.wav", PcmBytes(parts[2])},
      {"bank_3.wav", PcmBytes(parts[3])},
      {"bank_4.wav", PcmBytes(parts[4])}};

  ASSERT_FALSE(ExtractionFails("bank.sb0", "out"));
  const ProcessResult r = Info({"list", "--json", "bank.sb0"});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 0);
  EXPECT_EQ(r.Stderr, "");
  // Parsing throws on anything that is not one JSON document; at() throws for a missing member.
  const nlohmann::json d = nlohmann::json::parse(r.Stdout);
  EXPECT_EQ(d.at("bank").at("text").get<std::string>(), "bank.sb0");
  EXPECT_EQ(d.at("version").get<long long>(), 0x00120006);
  EXPECT_TRUE(d.at("version_accepted").get<bool>());
  EXPECT_EQ(d.at("entry_count").get<long long>(), 8);
  EXPECT_EQ(d.at("entries_read").get<long long>(), 8);
  EXPECT_FALSE(d.at("table_cut_short").get<bool>());
  EXPECT_EQ(d.at("counts").at("in_bank_sounds").get<long long>(), 2);
  EXPECT_EQ(d.at("counts").at("streamed_parts").get<long long>(), 5);
  EXPECT_EQ(d.at("counts").at("groups").get<long long>(), 4);
  EXPECT_EQ(d.at("counts").at("skipped").get<long long>(), 1);
  EXPECT_EQ(d.at("counts").at("output_files").get<long long>(), 6);

  const nlohmann::json& entries = d.at("entries");
  ASSERT_TRUE(entries.is_array());
  ASSERT_EQ(entries.size(), 8u);
  std::set<std::string> listedFiles;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    const nlohmann::json& e = entries.at(i);
    const EntrySpec& spec = bank.Entry(i);
    EXPECT_EQ(e.at("index").get<long long>(), static_cast<long long>(i));
    EXPECT_EQ(e.at("kind").get<long long>(), spec.Kind);
    EXPECT_EQ(e.at("location").get<long long>(), spec.Location);
    EXPECT_EQ(FromHex(e.at("name").at("hex").get<std::string>()), spec.Name);
    EXPECT_EQ(e.at("bits_per_sample").get<long long>(), spec.BitsPerSample);
    EXPECT_EQ(e.at("channels").get<long long>(), spec.Channels);
    EXPECT_EQ(e.at("sample_rate").get<long long>(), spec.SampleRate);
    EXPECT_EQ(e.at("data_size").get<long long>(), spec.DataSize);
    EXPECT_EQ(e.at("data_offset").get<long long>(), spec.DataOffset);
    const std::string action = e.at("action").get<std::string>();
    if (action == "skipped") {
      EXPECT_EQ(spec.Kind, 0u);
      EXPECT_TRUE(e.at("output_file").is_null());
      EXPECT_TRUE(e.at("stream_file").is_null());
      continue;
    }
    const std::string file = FromHex(e.at("output_file").at("hex").get<std::string>());
    listedFiles.insert(file);
    const Bytes written = ReadFileBytes(At("out/" + file));
    ASSERT_GE(written.size(), 44u) << file;
    const WavFields wav = ParseWavHeader(written);
    EXPECT_EQ(wav.BitsPerSample, static_cast<std::uint16_t>(spec.BitsPerSample));
    EXPECT_EQ(wav.Channels, static_cast<std::uint16_t>(spec.Channels));
    EXPECT_EQ(wav.SampleRate, static_cast<std::uint32_t>(spec.SampleRate));
    if (action == "in_bank_sound") {
      EXPECT_TRUE(e.at("group").is_null());
      EXPECT_EQ(wav.DataSize, spec.DataSize);
    } else {
      ASSERT_EQ(action, "streamed_part");
      EXPECT_EQ(FromHex(e.at("stream_file").at("hex").get<std::string>()), "s.str");
      EXPECT_EQ(file, "bank_" + std::to_string(e.at("group").get<long long>()) + ".wav");
      ASSERT_TRUE(groupData.count(file)) << file;
      EXPECT_EQ(wav.DataSize, groupData.at(file));
    }
  }
  // The escaped text and the renamed output of the entry with a control byte and a '/'.
  EXPECT_EQ(entries.at(5).at("name").at("text").get<std::string>(), "b\\x01/c");
  EXPECT_EQ(entries.at(5).at("output_file").at("text").get<std::string>(), "b\\x01_c");
  EXPECT_EQ(entries.at(3).at("name").at("text").get<std::string>(), "skip\\xff");
  const std::vector<std::string> onDisk = ListDirectory(At("out"));
  EXPECT_EQ(std::vector<std::string>(listedFiles.begin(), listedFiles.end()), onDisk);

  // The table form says the same in rows.
  const ProcessResult table = Info({"list", "bank.sb0"});
  EXPECT_EQ(table.ExitStatus, 0);
  const std::string head = table.Stdout.substr(0, table.Stdout.find('\n') + 1);
  EXPECT_EQ(head,
            "bank.sb0: version 0x00120006, EntryCount 8: 2 in-bank sounds, 5 streamed parts in "
            "4 group files, 1 skipped\n");
  EXPECT_NE(table.Stdout.find("b\\x01/c"), std::string::npos);
  EXPECT_NE(table.Stdout.find("b\\x01_c"), std::string::npos);
  EXPECT_NE(table.Stdout.find("bank_1.wav (group 1)"), std::string::npos);
  EXPECT_NE(table.Stdout.find("bank_4.wav (group 4)"), std::string::npos);
  EXPECT_EQ(std::count(table.Stdout.begin(), table.Stdout.end(), '\n'), 1 + 1 + 8);
}

TEST_F(CommandsTest, MissingStreamFileIsNamedWithItsReason) {
  StreamFileBuilder here;
  const StreamPartSpec p = MonoPart(2, 8, 1);
  here.Append(p);
  here.WriteTo(At("here.str"));
  BankBuilder bank;
  bank.AddStreamPart("gone.str", 0, StreamPartSize(p));
  bank.AddStreamPart("gone.str", 0, StreamPartSize(p));
  bank.AddStreamPart("here.str", 0, StreamPartSize(p));
  bank.WriteTo(At("bank.sb0"));

  const ProcessResult r = Info({"check", "bank.sb0"});
  EXPECT_EQ(r.ExitStatus, 2);
  EXPECT_EQ(r.Stderr, "gone.str: error: cannot open the stream file of entries 0, 1: " +
                          std::string(std::strerror(ENOENT)) + "\n");
  EXPECT_EQ(r.Stdout,
            "1 output files: 0 in-bank sounds, 1 groups of 3 streamed parts; 0 entries skipped; "
            "0 warnings; 1 errors\n");
  EXPECT_TRUE(ExtractionFails("bank.sb0", "out"));
}

TEST_F(CommandsTest, CaseOnlyMismatchIsSuggested) {
  MakeDirectory(At("snd"));
  StreamFileBuilder stream;
  const StreamPartSpec p = MonoPart(2, 8, 1);
  stream.Append(p);
  stream.WriteTo(At("snd/Voice.STR"));
  BankBuilder bank;
  bank.AddStreamPart("voice.str", 0, StreamPartSize(p));
  bank.WriteTo(At("snd/bank.sb0"));

  const ProcessResult r = Info({"check", "snd/bank.sb0"});
  EXPECT_EQ(r.ExitStatus, 2);
  EXPECT_EQ(r.Stderr, "snd/voice.str: error: cannot open the stream file of entry 0: " +
                          std::string(std::strerror(ENOENT)) +
                          "; did you mean \"snd/Voice.STR\" (the name differs only in letter "
                          "case)?\n");
  EXPECT_TRUE(ExtractionFails("snd/bank.sb0", "out"));
}

TEST_F(CommandsTest, CollidingOutputNamesAreWarnings) {
  StreamFileBuilder stream;
  const StreamPartSpec p = MonoPart(2, 8, 1);
  stream.Append(p);
  stream.WriteTo(At("s.str"));
  BankBuilder bank;
  bank.AddInBankSound("a.wav", PatternBytes(4, 1));
  bank.AddInBankSound("a.wav", PatternBytes(4, 2));
  bank.AddInBankSound("x/y", PatternBytes(4, 3));
  bank.AddInBankSound("x_y", PatternBytes(4, 4));
  bank.AddInBankSound("bank_1.wav", PatternBytes(4, 5));
  bank.AddStreamPart("s.str", 0, StreamPartSize(p));
  bank.WriteTo(At("bank.sb0"));
  MakeDirectory(At("out"));
  WriteFileText(At("out/x_y"), "old");

  const ProcessResult r = Info({"check", "bank.sb0", "out"});
  EXPECT_EQ(r.ExitStatus, 1);
  const std::string replaces = ": the later file replaces the earlier\n";
  EXPECT_EQ(r.Stderr,
            "out/a.wav: warning: entries 0 and 1 are both named \"a.wav\"" + replaces +
                "bank.sb0: warning: entry 2: the name \"x/y\" is written as \"x_y\", since the "
                "file system would not take it as a file name in the output directory\n"
                "out/x_y: warning: entries 2 (\"x/y\") and 3 (\"x_y\") are both written as "
                "\"x_y\"" +
                replaces +
                "out/bank_1.wav: warning: entry 4 is named \"bank_1.wav\", which is also the "
                "name of group file 1 (entry 5)" +
                replaces + "out/x_y: warning: already exists: the extraction replaces it\n");
  EXPECT_EQ(r.Stdout,
            "6 output files: 5 in-bank sounds, 1 groups of 1 streamed parts; 0 entries skipped; "
            "5 warnings; 0 errors\n");
  // Checking wrote nothing; the extraction then leaves one file per distinct name.
  EXPECT_EQ(ListDirectory(At("out")), std::vector<std::string>{"x_y"});
  EXPECT_FALSE(ExtractionFails("bank.sb0", "out"));
  EXPECT_EQ(ListDirectory(At("out")), (std::vector<std::string>{"a.wav", "bank_1.wav", "x_y"}));
}

struct DamageCase {
  const char* what;
  std::function<void(BankBuilder&, StreamFileBuilder&)> build;
  std::optional<std::size_t> truncateBank;
  std::vector<std::string> reported;  // each must appear on stderr
  std::vector<std::string> notReported;
  int listStatus = 0;  // sb0 list reads only the table: only a table cut short is a warning there
};

TEST_F(CommandsTest, EachValueTheExtractionMendsIsReported) {
  const auto part = [](auto change) {
    StreamPartSpec p = MonoPart(2, 8, 1);
    change(p);
    return p;
  };
  const std::vector<DamageCase> cases = {
      {"a part shorter than its header",
       [](BankBuilder& b, StreamFileBuilder& s) {
         s.Append(MonoPart(0, 0, 1));
         b.AddStreamPart("s.str", 0, 20);
       },
       {},
       {"bank.sb0: warning: entry 0: DataSize 20 is below 28, the size of a part's header: the "
        "part adds no samples\n"},
       {}},
      {"a lead-in longer than the part",
       [&](BankBuilder& b, StreamFileBuilder& s) {
         const StreamPartSpec p = part([](StreamPartSpec& q) { q.LeadInSamples = 100; });
         s.Append(p);
         b.AddStreamPart("s.str", 0, StreamPartSize(p));
       },
       {},
       {"s.str: warning: entry 0: LeadInSamples 100 (200 bytes) is more than the 12 bytes after "
        "the part's header: the lead-in is cut to them\n"},
       {}},
      {"step indexes above 88; channel 1 of a mono part is never used",
       [&](BankBuilder& b, StreamFileBuilder& s) {
         const StreamPartSpec mono = part([](StreamPartSpec& q) {
           q.StepIndex0 = 200;
           q.StepIndex1 = 201;
         });
         const StreamPartSpec stereo = part([](StreamPartSpec& q) {
           q.Stereo = 1;
           q.LeadInSamples = 1;
           q.StepIndex1 = 89;
         });
         b.AddStreamPart("s.str", s.Append(mono), StreamPartSize(mono));
         b.AddStreamPart("s.str", s.Append(stereo), StreamPartSize(stereo));
       },
       {},
       {"s.str: warning: entry 0: StepIndex0 200 is above 88: the extraction takes it as 88\n",
        "s.str: warning: entry 1: StepIndex1 89 is above 88: the extraction takes it as 88\n"},
       {"StepIndex1 201", "entry 1: StepIndex0"}},
      {"a part and an in-bank sound that reach past the ends of their files",
       [&](BankBuilder& b, StreamFileBuilder& s) {
         const StreamPartSpec p = MonoPart(2, 8, 1);
         s.Append(p);
         b.AddStreamPart("s.str", 0, StreamPartSize(p) + 10);
         EntrySpec e;
         e.Name = "far.wav";
         e.DataOffset = 1000;
         e.DataSize = 16;
         b.AddEntry(e);
       },
       {},
       {"s.str: warning: entry 0: the part (DataOffset 0, 50 bytes with its header) reaches past "
        "the end of the stream file, which holds 40 bytes: the extraction uses only the bytes "
        "that are there\n",
        "bank.sb0: warning: entry 1: its data (DataSize 16 at 0x0000050C) reaches past the end "
        "of the bank: the extraction writes the 0 bytes that are there\n"},
       {}},
      {"an entry table cut short inside its third record",
       [](BankBuilder& b, StreamFileBuilder& s) {
         const StreamPartSpec p = MonoPart(2, 8, 1);
         s.Append(p);
         for (int i = 0; i < 3; ++i) b.AddStreamPart("s.str", 0, StreamPartSize(p));
       },
       28 + 2 * 132 + 50,
       {"bank.sb0: warning: the entry table is cut short: EntryCount is 3, the file holds 2 "
        "whole entries, and the extraction stops after them\n"},
       {},
       1},
  };
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.what);
    BankBuilder bank;
    StreamFileBuilder stream;
    c.build(bank, stream);
    stream.WriteTo(At("s.str"));
    bank.WriteTo(At("bank.sb0"), c.truncateBank);
    const ProcessResult r = Info({"check", "bank.sb0"});
    EXPECT_EQ(r.ExitStatus, 1) << r.Stderr;
    for (const std::string& text : c.reported) {
      EXPECT_NE(r.Stderr.find(text), std::string::npos) << "missing: " << text << "in:\n"
                                                        << r.Stderr;
    }
    for (const std::string& text : c.notReported) {
      EXPECT_EQ(r.Stderr.find(text), std::string::npos) << text;
    }
    EXPECT_EQ(std::count(r.Stderr.begin(), r.Stderr.end(), '\n'),
              static_cast<std::ptrdiff_t>(c.reported.size()))
        << r.Stderr;
    // Mended values are no failure of the extraction.
    EXPECT_FALSE(ExtractionFails("bank.sb0", "out"));
    EXPECT_EQ(Info({"list", "bank.sb0"}).ExitStatus, c.listStatus);
  }
}

struct FailureCase {
  const char* what;
  std::function<void(BankBuilder&)> build;
  std::string reported;
};

TEST_F(CommandsTest, WhatMakesTheExtractionFailIsAnError) {
  const std::vector<FailureCase> cases = {
      {"an unaccepted version", [](BankBuilder& b) { b.SetVersion(0x00120007); },
       "bank.sb0: error: version 0x00120007 is neither 0x00120006 nor 0x00120009: the "
       "extraction prints \"Bad sb0 file\" and writes nothing\n"},
      {"prefix records that put the table at 2^31",
       [](BankBuilder& b) {
         b.SetPrefixRecordCount(0x80000000u / 108 + 1).OmitRegions();
         b.AddInBankSound("a", PatternBytes(2, 1));
       },
       "bank.sb0: error: the entry table would start at 0x8000002C (PrefixRecordCount "
       "19884108), 2^31 or more: the extraction fails there\n"},
      {"in-bank data at 2^31",
       [](BankBuilder& b) {
         EntrySpec e;
         e.Name = "a.wav";
         e.DataOffset = 0x80000000u;
         b.AddEntry(e);
       },
       "bank.sb0: error: entry 0: its data would lie at 0x800000A0 (DataAreaStart 0x000000A0 + "
       "DataOffset 0x80000000), 2^31 or more: the extraction fails there\n"},
      {"an in-bank sound without a name",
       [](BankBuilder& b) { b.AddInBankSound("", PatternBytes(2, 1)); },
       "bank.sb0: error: entry 0: the name \"\" names no file: the extraction fails when it "
       "creates it\n"},
      {"a streamed part with an empty stream file name",
       [](BankBuilder& b) { b.AddStreamPart("", 0, 40); },
       "bank.sb0: error: entry 0: the stream file name is empty: the extraction fails there\n"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    BankBuilder bank;
    c.build(bank);
    bank.WriteTo(At("bank.sb0"));
    const ProcessResult r = Info({"check", "bank.sb0"});
    EXPECT_EQ(r.ExitStatus, 2);
    EXPECT_EQ(r.Stderr, c.reported);
    EXPECT_TRUE(ExtractionFails("bank.sb0", "out"));
  }
  // A bank that is not there at all.
  const ProcessResult r = Info({"check", "none.sb0"});
  EXPECT_EQ(r.ExitStatus, 2);
  EXPECT_EQ(r.Stderr,
            "none.sb0: error: cannot read the bank: " + std::string(std::strerror(ENOENT)) + "\n");
  const ProcessResult listed = Info({"list", "none.sb0"});
  EXPECT_EQ(listed.ExitStatus, 2);
  EXPECT_EQ(listed.Stdout, "");
}

TEST_F(CommandsTest, EmptyBankHasNothingToExtract) {
  BankBuilder bank;
  bank.WriteTo(At("bank.sb0"));
  const ProcessResult r = Info({"check", "bank.sb0", "new/out"});
  EXPECT_EQ(r.ExitStatus, 0);
  EXPECT_EQ(r.Stderr, "");
  EXPECT_EQ(r.Stdout,
            "0 output files: 0 in-bank sounds, 0 groups of 0 streamed parts; 0 entries skipped; "
            "0 warnings; 0 errors; nothing to extract\n");
  EXPECT_FALSE(PathExists(At("new"))) << "check created the output directory";

  const ProcessResult listed = Info({"list", "--json", "bank.sb0"});
  EXPECT_EQ(listed.ExitStatus, 0);
  const nlohmann::json doc = nlohmann::json::parse(listed.Stdout);
  EXPECT_EQ(doc.at("entry_count").get<long long>(), 0);
  EXPECT_TRUE(doc.at("entries").is_array());
  EXPECT_TRUE(doc.at("entries").empty());
  EXPECT_EQ(doc.at("counts").at("output_files").get<long long>(), 0);
}

TEST_F(CommandsTest, CommandLine) {
  struct Row {
    std::vector<std::string> args;
    int status;
    std::string stdoutStart;
    std::string stderrStart;
  };
  const std::string usage = "Usage: sb0 list [--json] BANK\n";
  const std::vector<Row> rows = {
      {{}, 2, "", "sb0: no command given\n" + usage},
      {{"--help"}, 0, usage, ""},
      {{"--version"}, 0, "sb0 ", ""},
      {{"unpack", "b.sb0"}, 2, "", "sb0: unknown command \"unpack\"\n" + usage},
      {{"list"}, 2, "", "sb0: list takes one BANK\n" + usage},
      {{"list", "--xml", "b.sb0"}, 2, "", "sb0: unknown option \"--xml\"\n" + usage},
      {{"check", "--json", "b.sb0"}, 2, "", "sb0: unknown option \"--json\"\n" + usage},
      {{"check", "a", "b", "c"}, 2, "", "sb0: check takes BANK [OUTDIR]\n" + usage},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args.empty() ? "(none)" : row.args[0]);
    const ProcessResult r = Info(row.args);
    EXPECT_EQ(r.ExitStatus, row.status);
    EXPECT_EQ(r.Stdout.substr(0, row.stdoutStart.size()), row.stdoutStart);
    EXPECT_EQ(r.Stderr.substr(0, row.stderrStart.size()), row.stderrStart);
    if (row.stdoutStart.empty()) {
      EXPECT_EQ(r.Stdout, "");
    }
    if (row.stderrStart.empty()) {
      EXPECT_EQ(r.Stderr, "");
    }
  }
  // "--" lets a bank path begin with '-'.
  BankBuilder().WriteTo(At("-b.sb0"));
  EXPECT_EQ(Info({"list", "--", "-b.sb0"}).ExitStatus, 0);
}

}  // namespace
}  // namespace sb0::testing
