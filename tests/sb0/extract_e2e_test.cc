// sb0 extract and sb0 cat end to end, run as processes (under Wine for the Windows build): every
// completed file held against what sb0decode writes for the same bank, the part files against the
// part oracle, and what a failing or interrupted run leaves behind.
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <map>
#include <optional>
#include <set>
#include <thread>

#include "e2e/harness.h"
#include "e2e_config.h"
#include "fixtures/stream_parts.h"

namespace sb0::e2e {
namespace {

using testing::BankBuilder;
using testing::EntrySpec;
using testing::ExpectedWav;
using testing::Format;
using testing::ListTree;
using testing::PartOutput;
using testing::PatternBytes;
using testing::ReadFileBytes;
using testing::StreamFileBuilder;
using testing::StreamPartSpec;

StreamPartSpec Part(std::uint8_t stereo, std::uint16_t leadInSamples, std::size_t adpcmBytes,
                    std::uint8_t seed) {
  return testing::PatternPart(stereo, leadInSamples, adpcmBytes, seed);
}

// Where a bank's parts lie in its stream file, for the part oracle.
struct PartPlace {
  std::uint32_t Offset = 0;
  std::uint32_t Size = 0;
  Format PartFormat;
};

// A bank "<base>.sb0" with its stream file "<base>.str": entries 0 door.wav, 1 wind.wav (in the
// bank), 2 and 3 two mono parts (group 1), 4 bell.wav, 5 a stereo part (group 2).
struct FixtureBank {
  std::string Base;
  std::vector<PartPlace> Places;
  testing::Bytes Stream;
};

FixtureBank WriteBank(const std::string& dir, const std::string& base, std::uint8_t seed) {
  FixtureBank fixture{base, {}, {}};
  const Format mono{16, 1, 22050}, stereo{16, 2, 44100};
  StreamFileBuilder stream;
  const StreamPartSpec specs[] = {Part(0, 5, 300, seed), Part(0, 0, 120, seed + 1),
                                  Part(1, 3, 200, seed + 2)};
  const Format formats[] = {mono, mono, stereo};
  for (int i = 0; i < 3; ++i) {
    fixture.Places.push_back(
        {stream.Append(specs[i]), testing::StreamPartSize(specs[i]), formats[i]});
  }
  stream.WriteTo(dir + "/" + base + ".str");
  fixture.Stream = stream.Build();

  BankBuilder bank;
  // Whole 16-bit frames: the bank is one a clean extraction writes without a word.
  bank.AddInBankSound("door.wav", PatternBytes(300 + 2 * seed, seed), mono);
  bank.AddInBankSound("wind.wav", PatternBytes(200, seed + 3), stereo);
  for (int i = 0; i < 2; ++i) {
    bank.AddStreamPart(base + ".str", fixture.Places[i].Offset, fixture.Places[i].Size, mono);
  }
  bank.AddInBankSound("bell.wav", PatternBytes(64, seed + 4), {8, 1, 11025});
  bank.AddStreamPart(base + ".str", fixture.Places[2].Offset, fixture.Places[2].Size, stereo);
  bank.WriteTo(dir + "/" + base + ".sb0");
  return fixture;
}

// The bytes of every file below a directory, by relative path.
std::map<std::string, testing::Bytes> TreeContents(const std::string& dir) {
  std::map<std::string, testing::Bytes> contents;
  for (const std::string& path : ListTree(dir)) {
    contents[path] = path.back() == '/' ? testing::Bytes{} : ReadFileBytes(dir + "/" + path);
  }
  return contents;
}

// prefix + the number (one append at a time: g++ 12 warns wrongly about "text" + to_string).
std::string Numbered(std::string prefix, int number) {
  prefix += std::to_string(number);
  return prefix;
}

// A path as the tool prints it: with its separators, '\\' on Windows, as they are.
std::string Shown(std::string path) {
  if (ToolIsWindows()) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool HoldsPartFile(const std::string& dir) {
  for (const std::string& path : ListTree(dir)) {
    if (path.size() > 5 && path.ends_with(".part")) return true;
  }
  return false;
}

// A relative bank path as the tool splits it: '\\' separates on Windows, '/' on POSIX.
std::string BankPath(const std::string& dir, const std::string& name) {
  return dir + (ToolIsWindows() ? "\\" : "/") + name;
}

// Host separators for a path the tool printed.
std::string HostPath(std::string path) {
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// The bytes of a {"text", "hex"} object's hex form.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

class ExtractTest : public ToolTest {
 protected:
  ProcessResult Companion(const std::vector<std::string>& args, ProcessOptions options = {}) {
    return RunCompanion(args, dir_.Path(), std::move(options));
  }
  // sb0decode's files for the bank, in their own directory.
  std::map<std::string, testing::Bytes> Reference(const std::string& bank,
                                                  const std::string& outDir) {
    const ProcessResult r = Run({bank, outDir, "/q"});
    EXPECT_TRUE(r.Exited && r.ExitStatus == 0) << r.Stderr;
    return TreeContents(At(outDir));
  }
};

TEST_F(ExtractTest, EveryBankGetsTheFilesSb0decodeWritesInItsOwnDirectory) {
  for (std::uint8_t i = 0; i < 3; ++i) WriteBank(dir_.Path(), Numbered("bank", i), i * 7);
  const ProcessResult r =
      Companion({"extract", "-o", "out", "--jobs", "2", "bank0.sb0", "bank1.sb0", "bank2.sb0"});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_EQ(r.Stderr, "");
  EXPECT_EQ(r.Stdout,
            "bank0.sb0: 5 complete, 0 failed, 0 skipped\n"
            "bank1.sb0: 5 complete, 0 failed, 0 skipped\n"
            "bank2.sb0: 5 complete, 0 failed, 0 skipped\n"
            "3 banks: 15 complete, 0 failed, 0 skipped existing; 0 warnings; 0 errors\n");
  for (int i = 0; i < 3; ++i) {
    const std::string base = Numbered("bank", i);
    const auto want = Reference(base + ".sb0", "ref" + base);
    EXPECT_EQ(want.size(), 5u);
    EXPECT_EQ(TreeContents(At("out/" + base)), want) << base;
  }
}

TEST_F(ExtractTest, FlatWritesIntoTheDirectoryAsSb0decodeDoes) {
  WriteBank(dir_.Path(), "solo", 3);
  const ProcessResult r = Companion({"extract", "--flat", "-o", "flat", "solo.sb0"});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_EQ(TreeContents(At("flat")), Reference("solo.sb0", "ref"));
}

// One bank is missing its stream file, one is missing altogether, one has another version: the
// others complete, the failing files leave nothing behind, and the run ends with 2.
TEST_F(ExtractTest, FailuresStayWithTheirFilesAndBanks) {
  WriteBank(dir_.Path(), "good", 1);
  WriteBank(dir_.Path(), "nostream", 2);
  std::remove(At("nostream.str").c_str());
  BankBuilder other;
  other.SetVersion(0x00120007u).AddInBankSound("x.wav", PatternBytes(10, 1));
  other.WriteTo(At("other.sb0"));
  const ProcessResult r =
      Companion({"extract", "-o", "out", "good.sb0", "nostream.sb0", "missing.sb0", "other.sb0"});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 2);
  EXPECT_EQ(r.Stdout,
            "good.sb0: 5 complete, 0 failed, 0 skipped\n"
            "nostream.sb0: 3 complete, 2 failed, 0 skipped\n"
            "missing.sb0: not extracted\n"
            "other.sb0: not extracted\n"
            "4 banks: 8 complete, 2 failed, 0 skipped existing; 0 warnings; 4 errors\n");
  // Each failure names the file that failed, the system's reason and the output it costs.
  const std::string sep = ToolIsWindows() ? "\\" : "/";
  EXPECT_NE(r.Stderr.find("nostream.str: error: cannot open the stream file of entry 2: "),
            std::string::npos)
      << r.Stderr;
  EXPECT_NE(r.Stderr.find(": \"out" + sep + "nostream" + sep + "nostream_1.wav\" is not written\n"),
            std::string::npos)
      << r.Stderr;
  EXPECT_NE(r.Stderr.find("missing.sb0: error: cannot read the bank: "), std::string::npos);
  EXPECT_NE(r.Stderr.find("other.sb0: error: version 0x00120007 is not accepted"),
            std::string::npos);
  EXPECT_FALSE(HoldsPartFile(At("out")));
  EXPECT_EQ(TreeContents(At("out/good")), Reference("good.sb0", "refgood"));
  EXPECT_EQ(testing::ListDirectory(At("out/nostream")),
            (std::vector<std::string>{"bell.wav", "door.wav", "wind.wav"}));
}

TEST_F(ExtractTest, AnyNumberOfJobsGivesTheSameFilesAndTheSameOutput) {
  std::vector<std::string> banks;
  for (std::uint8_t i = 0; i < 9; ++i) {
    WriteBank(dir_.Path(), Numbered("b", i), i);
    banks.push_back(Numbered("b", i) + ".sb0");
  }
  std::remove(At("b4.str").c_str());  // a failing bank in the middle
  std::vector<ProcessResult> runs;
  std::vector<std::map<std::string, testing::Bytes>> trees;
  for (const char* jobs : {"1", "8"}) {
    std::vector<std::string> args{"extract", "-o", "out", "--jobs", jobs};
    args.insert(args.end(), banks.begin(), banks.end());
    runs.push_back(Companion(args));
    trees.push_back(TreeContents(At("out")));
    ASSERT_EQ(std::rename(At("out").c_str(), At(std::string("out") + jobs).c_str()), 0);
  }
  EXPECT_EQ(runs[0].ExitStatus, 2);
  EXPECT_EQ(runs[1].ExitStatus, 2);
  EXPECT_EQ(runs[0].Stdout, runs[1].Stdout);
  EXPECT_EQ(runs[0].Stderr, runs[1].Stderr);
  EXPECT_FALSE(runs[0].Stderr.empty());
  EXPECT_EQ(trees[0], trees[1]);
  EXPECT_EQ(trees[0].size(), 9u + 9 * 5 - 2);
}

TEST_F(ExtractTest, SelectKeepsTheEntriesWhoseNameOrFileNameMatches) {
  WriteBank(dir_.Path(), "lvl", 5);
  struct Case {
    std::vector<std::string> patterns;
    bool parts;
    std::vector<std::string> files;
  };
  const Case cases[] = {
      {{"door.wav"}, false, {"door.wav"}},
      {{"DOOR.*"}, false, {"door.wav"}},  // case-insensitive
      {{"?ell.wav", "w*"}, false, {"bell.wav", "wind.wav"}},
      {{"lvl_2.wav"}, false, {"lvl_2.wav"}},  // a group by its file name
      // A part's entry name is its stream file's: it picks every group of that stream file.
      {{"*.str"}, false, {"lvl_1.wav", "lvl_2.wav"}},
      {{"lvl_1.2.wav"}, true, {"lvl_1.2.wav"}},               // one part by its own file name
      {{"lvl_1.wav"}, true, {"lvl_1.1.wav", "lvl_1.2.wav"}},  // the parts of a group
      {{"nothing"}, false, {}},
      // Without '*' or '?': the names that hold the pattern, in either letter case.
      {{"ELL", "lvl_2"}, false, {"bell.wav", "lvl_2.wav"}},
      {{"1.2"}, true, {"lvl_1.2.wav"}},
  };
  int run = 0;
  for (const Case& c : cases) {
    const std::string out = Numbered("sel", run++);
    std::vector<std::string> args{"extract", "--flat", "-o", out};
    if (c.parts) args.push_back("--parts");
    for (const std::string& p : c.patterns) {
      args.push_back("--select");
      args.push_back(p);
    }
    args.push_back("lvl.sb0");
    const ProcessResult r = Companion(args);
    SCOPED_TRACE(c.patterns[0]);
    ASSERT_TRUE(r.Exited);
    // A pattern that selects nothing is a warning.
    EXPECT_EQ(r.ExitStatus, c.files.empty() ? 1 : 0) << r.Stderr;
    EXPECT_EQ(
        testing::PathExists(At(out)) ? testing::ListDirectory(At(out)) : std::vector<std::string>{},
        c.files);
  }
}

TEST_F(ExtractTest, PartsHoldEachPartAloneWithItsOwnHeader) {
  const FixtureBank bank = WriteBank(dir_.Path(), "pp", 9);
  const ProcessResult r = Companion({"extract", "--parts", "pp.sb0"});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_EQ(testing::ListDirectory(At("pp")),
            (std::vector<std::string>{"bell.wav", "door.wav", "pp_1.1.wav", "pp_1.2.wav",
                                      "pp_2.1.wav", "wind.wav"}));
  const char* names[] = {"pp_1.1.wav", "pp_1.2.wav", "pp_2.1.wav"};
  for (int i = 0; i < 3; ++i) {
    const PartPlace& place = bank.Places[i];
    EXPECT_EQ(
        ReadFileBytes(At(std::string("pp/") + names[i])),
        ExpectedWav(place.PartFormat.BitsPerSample, place.PartFormat.Channels,
                    place.PartFormat.SampleRate, PartOutput(bank.Stream, place.Offset, place.Size)))
        << names[i];
  }
}

TEST_F(ExtractTest, NoClobberLeavesAnExistingFileAndSaysSo) {
  WriteBank(dir_.Path(), "nc", 2);
  testing::MakeDirectory(At("nc"));
  testing::WriteFileText(At("nc/door.wav"), "mine");
  const std::string sep = ToolIsWindows() ? "\\" : "/";
  const std::string kept =
      "nc.sb0: warning: \"nc" + sep + "door.wav\" exists: left alone (--no-clobber)\n";
  // A dry run foresees it: the same line and status, and the file is not among those to write.
  const ProcessResult dry = Companion({"extract", "--dry-run", "--no-clobber", "nc.sb0"});
  ASSERT_TRUE(dry.Exited);
  EXPECT_EQ(dry.ExitStatus, 1);
  EXPECT_EQ(dry.Stderr, kept);
  EXPECT_EQ(dry.Stdout.find("door.wav"), std::string::npos) << dry.Stdout;
  EXPECT_NE(dry.Stdout.find("nc.sb0: 4 files to write"), std::string::npos) << dry.Stdout;
  const ProcessResult r = Companion({"extract", "--no-clobber", "nc.sb0"});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 1);
  EXPECT_EQ(r.Stderr, kept);
  EXPECT_EQ(ReadFileBytes(At("nc/door.wav")), testing::ToBytes("mine"));
  EXPECT_EQ(testing::ListDirectory(At("nc")).size(), 5u);
  // Without it the file is replaced by the extracted one.
  const ProcessResult again = Companion({"extract", "nc.sb0"});
  EXPECT_EQ(again.ExitStatus, 0) << again.Stderr;
  EXPECT_EQ(TreeContents(At("nc")), Reference("nc.sb0", "ref"));
}

// Under --no-clobber a file left alone counts as skipped, in the bank's line, the run's summary
// and the manifest, and the files written beside it as complete.
TEST_F(ExtractTest, NoClobberCountsTheFilesLeftAloneInTheSummaryAndTheManifest) {
  WriteBank(dir_.Path(), "nc", 3);
  testing::MakeDirectory(At("nc"));
  testing::WriteFileText(At("nc/door.wav"), "mine");
  testing::WriteFileText(At("nc/nc_1.wav"), "mine too");
  const ProcessResult r =
      Companion({"extract", "--no-clobber", "--manifest", "files.json", "nc.sb0"});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 1) << r.Stderr;
  EXPECT_EQ(r.Stdout,
            "nc.sb0: 3 complete, 0 failed, 2 skipped\n"
            "1 bank: 3 complete, 0 failed, 2 skipped existing; 2 warnings; 0 errors\n");
  const nlohmann::json manifest = nlohmann::json::parse(ReadFileBytes(At("files.json")));
  const nlohmann::json& files = manifest.at("files");
  ASSERT_EQ(files.size(), 5u);
  std::map<std::string, std::string> statuses;
  for (const nlohmann::json& file : files) {
    const std::string path = HostPath(FromHex(file.at("path").at("hex").get<std::string>()));
    const std::string status = file.at("status").get<std::string>();
    statuses[path] = status;
    SCOPED_TRACE(path);
    if (status == "skipped_existing") {
      // Not written by the run: nothing of it is described as written.
      EXPECT_TRUE(file.at("bytes").is_null());
      EXPECT_TRUE(file.at("frames").is_null());
    } else {
      EXPECT_EQ(file.at("bytes").get<std::size_t>(), ReadFileBytes(At(path)).size());
    }
  }
  EXPECT_EQ(statuses, (std::map<std::string, std::string>{{"nc/door.wav", "skipped_existing"},
                                                          {"nc/wind.wav", "complete"},
                                                          {"nc/nc_1.wav", "skipped_existing"},
                                                          {"nc/bell.wav", "complete"},
                                                          {"nc/nc_2.wav", "complete"}}));
  EXPECT_EQ(ReadFileBytes(At("nc/nc_1.wav")), testing::ToBytes("mine too"));
}

// Banks that write into one directory keep every file: a later bank's file moves to a numbered
// name where an earlier bank writes its name.
TEST_F(ExtractTest, BanksThatShareADirectoryKeepEveryFile) {
  testing::MakeDirectory(At("a"));
  testing::MakeDirectory(At("b"));
  WriteBank(At("a"), "same", 1);
  WriteBank(At("b"), "same", 2);
  BankBuilder other;
  other.AddInBankSound("door.wav", PatternBytes(20, 1));
  other.WriteTo(At("other.sb0"));
  // Each bank alone, for what its files hold.
  for (const auto& [bank, dir] : {std::pair{BankPath("a", "same.sb0"), "alone_a"},
                                  std::pair{BankPath("b", "same.sb0"), "alone_b"},
                                  std::pair{std::string("other.sb0"), "alone_o"}}) {
    ASSERT_EQ(Companion({"extract", "-q", "--flat", "-o", dir, bank}).ExitStatus, 0);
  }
  const std::string moved =
      ": warning: entry 0 would be written as \"door.wav\", which an earlier bank of the run "
      "writes: entry 0's sound is written as \"door~2.wav\" instead\n";

  const ProcessResult shared = Companion(
      {"extract", "-q", "-o", "out", BankPath("a", "same.sb0"), BankPath("b", "same.sb0")});
  ASSERT_TRUE(shared.Exited);
  EXPECT_EQ(shared.ExitStatus, 1) << shared.Stderr;
  EXPECT_NE(shared.Stderr.find(Shown("out/same/door.wav") + moved), std::string::npos)
      << shared.Stderr;
  EXPECT_EQ(testing::ListDirectory(At("out/same")),
            (std::vector<std::string>{"bell.wav", "bell~2.wav", "door.wav", "door~2.wav",
                                      "same_1.wav", "same_1~2.wav", "same_2.wav", "same_2~2.wav",
                                      "wind.wav", "wind~2.wav"}));
  for (const char* name : {"door", "wind", "bell", "same_1", "same_2"}) {
    SCOPED_TRACE(name);
    const std::string file = std::string(name) + ".wav";
    EXPECT_EQ(ReadFileBytes(At("out/same/" + file)), ReadFileBytes(At("alone_a/" + file)));
    EXPECT_EQ(ReadFileBytes(At("out/same/" + std::string(name) + "~2.wav")),
              ReadFileBytes(At("alone_b/" + file)));
  }

  const ProcessResult flat =
      Companion({"extract", "-q", "--flat", "-o", "flat", BankPath("a", "same.sb0"), "other.sb0"});
  ASSERT_TRUE(flat.Exited);
  EXPECT_EQ(flat.ExitStatus, 1) << flat.Stderr;
  EXPECT_EQ(flat.Stderr, Shown("flat/door.wav") + moved);
  EXPECT_EQ(ReadFileBytes(At("flat/door.wav")), ReadFileBytes(At("alone_a/door.wav")));
  EXPECT_EQ(ReadFileBytes(At("flat/door~2.wav")), ReadFileBytes(At("alone_o/door.wav")));
}

// A name that is a bank of the run is never replaced, whatever name reaches it.
TEST_F(ExtractTest, RenameNeverReplacesABankOfTheRun) {
  WriteBank(dir_.Path(), "victim", 4);
  const testing::Bytes victim = ReadFileBytes(At("victim.sb0"));
  BankBuilder bank;
  bank.AddInBankSound("victim.sb0", PatternBytes(40, 1));
  bank.AddInBankSound("fine.wav", PatternBytes(40, 2));
  bank.WriteTo(At("eater.sb0"));
  const ProcessResult r = Companion({"extract", "--flat", "--select", "*.wav", "--select",
                                     "victim.sb0", "eater.sb0", "victim.sb0"});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 2);
  EXPECT_NE(r.Stderr.find("eater.sb0: error: cannot write \"victim.sb0\": "), std::string::npos)
      << r.Stderr;
  EXPECT_EQ(ReadFileBytes(At("victim.sb0")), victim);
  EXPECT_TRUE(testing::PathExists(At("fine.wav")));
  EXPECT_FALSE(HoldsPartFile(dir_.Path()));
}

TEST_F(ExtractTest, NamesTheSystemRefusesAreMendedWithAWarning) {
  BankBuilder bank;
  bank.AddInBankSound("what?.wav", PatternBytes(30, 1));
  bank.AddInBankSound("dot.", PatternBytes(30, 2));
  bank.WriteTo(At("odd.sb0"));
  const ProcessResult r = Companion({"extract", "odd.sb0"});
  ASSERT_TRUE(r.Exited);
  const PerPlatform status{"0", "1"};
  EXPECT_EQ(std::to_string(r.ExitStatus), status.Get()) << r.Stderr;
  const std::vector<std::string> posix{"dot.", "what?.wav"}, windows{"dot", "what_.wav"};
  EXPECT_EQ(testing::ListDirectory(At("odd")), ToolIsWindows() ? windows : posix);
  EXPECT_EQ(r.Stderr.empty(), !ToolIsWindows()) << r.Stderr;
}

TEST_F(ExtractTest, ManifestDescribesEveryFileOnDisk) {
  WriteBank(dir_.Path(), "m1", 1);
  WriteBank(dir_.Path(), "m2", 2);
  std::remove(At("m2.str").c_str());
  const ProcessResult r =
      Companion({"extract", "-o", "out", "--manifest", "files.json", "m1.sb0", "m2.sb0"});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 2);
  EXPECT_FALSE(testing::PathExists(At("files.json.part")));
  const nlohmann::json manifest = nlohmann::json::parse(ReadFileBytes(At("files.json")));
  const nlohmann::json& files = manifest.at("files");
  ASSERT_EQ(files.size(), 10u);
  std::map<std::string, int> statuses;
  std::set<std::string> described;
  for (const nlohmann::json& file : files) {
    const std::string raw = FromHex(file.at("path").at("hex").get<std::string>());
    const std::string path = HostPath(raw);
    const std::string status = file.at("status").get<std::string>();
    ++statuses[status];
    described.insert(path);
    SCOPED_TRACE(path);
    // The text form: these names are printable ASCII, so only a backslash is written twice,
    // and on Windows, where it is the separator, once.
    std::string shown;
    for (const char c : raw) {
      shown += c == '\\' && !ToolIsWindows() ? std::string("\\\\") : std::string(1, c);
    }
    EXPECT_EQ(file.at("path").at("text").get<std::string>(), shown);
    EXPECT_FALSE(file.at("entries").empty());
    const std::string bank = file.at("bank").at("text").get<std::string>();
    if (status == "failed") {
      EXPECT_EQ(bank, "m2.sb0");
      EXPECT_FALSE(testing::PathExists(At(path)));
      EXPECT_TRUE(file.at("bytes").is_null());
      continue;
    }
    ASSERT_EQ(status, "complete");
    const testing::Bytes bytes = ReadFileBytes(At(path));
    EXPECT_EQ(file.at("bytes").get<std::size_t>(), bytes.size());
    const testing::WavFields fields = testing::ParseWavHeader(bytes);
    const std::uint64_t frames = fields.DataSize / fields.BlockAlign;
    EXPECT_EQ(file.at("frames").get<std::uint64_t>(), frames);
    EXPECT_NEAR(file.at("duration_seconds").get<double>(),
                static_cast<double>(frames) / fields.SampleRate, 1e-6);
  }
  EXPECT_EQ(statuses, (std::map<std::string, int>{{"complete", 8}, {"failed", 2}}));
  // Every file on disk is described.
  for (const std::string& path : ListTree(At("out"))) {
    if (path.back() != '/') {
      EXPECT_EQ(described.count("out/" + path), 1u) << path;
    }
  }
  // A group's entries are its parts' indexes.
  EXPECT_EQ(files[2].at("entries"), nlohmann::json({2, 3}));
}

// The SHA-256 of a file as sha256sum, an independent implementation, gives it: 64 hex digits.
std::string Sha256Sum(const std::string& path) {
  const ProcessResult r = testing::RunProcess({"/usr/bin/sha256sum", "--", path});
  EXPECT_TRUE(r.Exited && r.ExitStatus == 0) << path << ": " << r.Stderr;
  // A line whose name holds a backslash or a newline starts with a backslash.
  const std::size_t at = r.Stdout.starts_with('\\') ? 1 : 0;
  return r.Stdout.substr(at, std::min<std::size_t>(64, r.Stdout.size()));
}

// The manifest's bytes, written out by hand: a file name with control bytes, a quote, a backslash
// and a byte above 0x7F in its text and hex form, a complete file and a failed one.
TEST_F(ExtractTest, ManifestIsTheDocumentWrittenByHand) {
  if (ToolIsWindows()) GTEST_SKIP() << "the name holds bytes a Windows name is mended for";
  BankBuilder bank;
  bank.AddInBankSound("\x01\t\"\\\x7f\xe9 ~.wav", PatternBytes(2, 1));
  bank.AddStreamPart("gone.str", 0, 100);
  bank.WriteTo(At("m.sb0"));
  const ProcessResult r =
      Companion({"extract", "-q", "-o", "out", "--manifest", "files.json", "m.sb0"});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 2);
  const std::string bankJson = R"({"text": "m.sb0", "hex": "6d2e736230"})";
  const std::string name =
      R"({"text": "\\x01\\x09\"\\\\\\x7f\\xe9 ~.wav", "hex": "0109225c7fe9207e2e776176"})";
  const std::string gone = R"({"text": "gone.str", "hex": "676f6e652e737472"})";
  const std::string want =
      "{\"files\": [\n"
      "  {\"bank\": " +
      bankJson +
      ", \"entries\": [0], \"path\": "
      R"({"text": "out/m/\\x01\\x09\"\\\\\\x7f\\xe9 ~.wav", "hex": "6f75742f6d2f0109225c7fe9207e2e776176"})"
      ", \"status\": \"complete\", \"bytes\": 46, \"frames\": 1, \"duration_seconds\": 0.000045"
      ", \"names\": [" +
      name +
      "], \"kind\": \"in_bank\", \"streams\": null, \"format\": {\"container\": \"wav\", "
      "\"format_tag\": 1, \"sample_rate\": 22050, \"channels\": 1, \"bits_per_sample\": 16}, "
      "\"sha256\": \"" +
      Sha256Sum(At("out/m/\x01\t\"\\\x7f\xe9 ~.wav")) +
      "\", \"findings\": []},\n"
      "  {\"bank\": " +
      bankJson +
      ", \"entries\": [1], \"path\": "
      R"({"text": "out/m/m_1.wav", "hex": "6f75742f6d2f6d5f312e776176"})"
      ", \"status\": \"failed\", \"bytes\": null, \"frames\": null, \"duration_seconds\": null"
      ", \"names\": [" +
      gone + "], \"kind\": \"group\", \"streams\": [{\"stream_file\": " + gone +
      ", \"data_offset\": 0}], \"format\": null, \"sha256\": null, \"findings\": "
      "[{\"level\": \"error\", \"file\": " +
      gone +
      ", \"message\": \"cannot open the stream file of entry 1: No such file or directory: "
      "\\\"out/m/m_1.wav\\\" is not written\"}]}\n"
      "]}\n";
  const testing::Bytes written = ReadFileBytes(At("files.json"));
  EXPECT_EQ(std::string(written.begin(), written.end()), want);
}

// The manifest as a full record: for every kind of file (an in-bank sound, a group file, a part
// file) its entries' names, its stream files and offsets, the format written, the findings about
// it, and a SHA-256 that an independent hash of the file on disk confirms.
TEST_F(ExtractTest, ManifestRecordsEveryKindOfFileWithAHashOfItsBytes) {
  StreamFileBuilder stream;
  const StreamPartSpec specs[] = {Part(0, 5, 300, 1), Part(0, 0, 120, 2), Part(1, 3, 200, 3)};
  std::uint32_t at[3];
  for (int i = 0; i < 3; ++i) at[i] = stream.Append(specs[i]);
  stream.WriteTo(At("b.str"));
  BankBuilder bank;
  bank.AddInBankSound("odd.wav", PatternBytes(41, 4));  // not whole 16-bit frames: a finding
  bank.AddStreamPart("b.str", at[0], testing::StreamPartSize(specs[0]));
  bank.AddStreamPart("b.str", at[1], testing::StreamPartSize(specs[1]));
  bank.AddStreamPart("b.str", at[2], testing::StreamPartSize(specs[2]), {16, 2, 44100});
  bank.WriteTo(At("b.sb0"));
  struct Row {
    std::string path, kind;
    std::vector<int> entries;
    std::vector<std::uint32_t> offsets;  // none for an in-bank sound
    int channels, rate;
    std::size_t findings;
  };
  const std::vector<Row> groups = {
      {"g/odd.wav", "in_bank", {0}, {}, 1, 22050, 1},
      {"g/b_1.wav", "group", {1, 2}, {at[0], at[1]}, 1, 22050, 0},
      {"g/b_2.wav", "group", {3}, {at[2]}, 2, 44100, 0},
  };
  const std::vector<Row> parts = {
      {"p/odd.wav", "in_bank", {0}, {}, 1, 22050, 1},
      {"p/b_1.1.wav", "part", {1}, {at[0]}, 1, 22050, 0},
      {"p/b_1.2.wav", "part", {2}, {at[1]}, 1, 22050, 0},
      {"p/b_2.1.wav", "part", {3}, {at[2]}, 2, 44100, 0},
  };
  for (const bool byParts : {false, true}) {
    SCOPED_TRACE(byParts ? "--parts" : "group files");
    const std::string out = byParts ? "p" : "g";
    std::vector<std::string> args{"extract", "-q",         "--flat",     "-o",
                                  out,       "--manifest", out + ".json"};
    if (byParts) args.push_back("--parts");
    args.push_back("b.sb0");
    const ProcessResult r = Companion(args);
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, 1) << r.Stderr;  // the warning about odd.wav
    const nlohmann::json files =
        nlohmann::json::parse(ReadFileBytes(At(out + ".json"))).at("files");
    const std::vector<Row>& want = byParts ? parts : groups;
    ASSERT_EQ(files.size(), want.size());
    for (std::size_t f = 0; f < want.size(); ++f) {
      const Row& row = want[f];
      const nlohmann::json& file = files[f];
      SCOPED_TRACE(row.path);
      EXPECT_EQ(file.at("path").at("text"), Shown(row.path));
      EXPECT_EQ(file.at("status"), "complete");
      EXPECT_EQ(file.at("kind"), row.kind);
      EXPECT_EQ(file.at("entries"), nlohmann::json(row.entries));
      ASSERT_EQ(file.at("names").size(), row.entries.size());
      for (const nlohmann::json& name : file.at("names")) {
        EXPECT_EQ(name.at("text"), row.kind == "in_bank" ? "odd.wav" : "b.str");
      }
      if (row.offsets.empty()) {
        EXPECT_TRUE(file.at("streams").is_null());
      } else {
        ASSERT_EQ(file.at("streams").size(), row.offsets.size());
        for (std::size_t k = 0; k < row.offsets.size(); ++k) {
          EXPECT_EQ(file.at("streams")[k].at("stream_file").at("text"), "b.str");
          EXPECT_EQ(file.at("streams")[k].at("data_offset"), row.offsets[k]);
        }
      }
      const nlohmann::json& format = file.at("format");
      EXPECT_EQ(format.at("container"), "wav");
      EXPECT_EQ(format.at("format_tag"), 1);
      EXPECT_EQ(format.at("channels"), row.channels);
      EXPECT_EQ(format.at("sample_rate"), row.rate);
      EXPECT_EQ(format.at("bits_per_sample"), 16);
      EXPECT_EQ(file.at("bytes"), ReadFileBytes(At(row.path)).size());
      EXPECT_EQ(file.at("sha256"), Sha256Sum(At(row.path)));
      ASSERT_EQ(file.at("findings").size(), row.findings);
      if (row.findings > 0) {
        const nlohmann::json& finding = file.at("findings")[0];
        EXPECT_EQ(finding.at("level"), "warning");
        EXPECT_NE(finding.at("message").get<std::string>().find("not a whole number of"),
                  std::string::npos);
      }
    }
  }
}

// An output directory that cannot be made fails every file, and the manifest still says so.
TEST_F(ExtractTest, ManifestIsWrittenWhenTheOutputDirectoryCannotBeMade) {
  WriteBank(dir_.Path(), "m1", 1);
  testing::WriteFileText(At("blocked"), "a file where the directory should be");
  const ProcessResult r =
      Companion({"extract", "-o", "blocked", "--manifest", "files.json", "m1.sb0"});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 2);
  EXPECT_NE(r.Stderr.find("cannot create the output directory"), std::string::npos) << r.Stderr;
  EXPECT_TRUE(r.Stderr.starts_with("blocked: error: ")) << r.Stderr;  // the level that failed
  const nlohmann::json manifest = nlohmann::json::parse(ReadFileBytes(At("files.json")));
  const nlohmann::json& files = manifest.at("files");
  ASSERT_EQ(files.size(), 5u);
  for (const nlohmann::json& file : files) {
    EXPECT_EQ(file.at("status").get<std::string>(), "failed");
    EXPECT_TRUE(file.at("bytes").is_null());
  }
}

// A bank whose outputs share names in every way a bank can make them on any system: one name
// twice, two names written alike, a sound of a group file's name and one of a part file's, and
// a sound of the numbered name the first would get.
void WriteSharingBank(const std::string& path) {
  StreamFileBuilder stream;
  const StreamPartSpec a = Part(0, 2, 40, 1), b = Part(0, 0, 30, 2);
  const std::uint32_t atA = stream.Append(a), atB = stream.Append(b);
  stream.WriteTo(path.substr(0, path.size() - 4) + ".str");
  BankBuilder bank;
  bank.AddInBankSound("dup.wav", PatternBytes(40, 1));           // 0
  bank.AddInBankSound("x/y", PatternBytes(42, 2));               // 1
  bank.AddInBankSound("dup.wav", PatternBytes(44, 3));           // 2
  bank.AddInBankSound("k_1.wav", PatternBytes(46, 4));           // 3
  bank.AddStreamPart("k.str", atA, testing::StreamPartSize(a));  // 4: group k_1.wav
  bank.AddStreamPart("k.str", atB, testing::StreamPartSize(b));  // 5
  bank.AddInBankSound("x_y", PatternBytes(48, 5));               // 6
  bank.AddInBankSound("k_1.2.wav", PatternBytes(50, 6));         // 7
  bank.AddInBankSound("dup~2.wav", PatternBytes(52, 7));         // 8
  bank.WriteTo(path);
}

// Every output is kept under a name of its own; the manifest lists each file once where it lies
// with its size, and cat, given a file's name, writes that file's bytes.
TEST_F(ExtractTest, OutputsThatShareANameAreEachKeptAndTheManifestSaysWhere) {
  WriteSharingBank(At("k.sb0"));
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::vector<std::string> files;     // what the directory holds
    std::size_t warnings;               // one is x/y's separator made '_'
    std::vector<std::string> catNames;  // names cat gives the file of
  };
  const Case cases[] = {
      {"group files",
       {},
       {"dup.wav", "dup~2.wav", "dup~3.wav", "k_1.2.wav", "k_1.wav", "k_1~2.wav", "x_y", "x_y~2"},
       4,
       {"dup.wav", "dup~2.wav", "dup~3.wav", "k_1.2.wav", "k_1.wav", "k_1~2.wav", "x_y", "x_y~2"}},
      {"part files",
       {"--parts"},
       {"dup.wav", "dup~2.wav", "dup~3.wav", "k_1.1.wav", "k_1.2.wav", "k_1.2~2.wav", "k_1.wav",
        "x_y", "x_y~2"},
       4,
       {"k_1.1.wav", "k_1.2.wav", "k_1.2~2.wav"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = c.options.empty() ? "groups" : "parts";
    std::vector<std::string> args{"extract", "-q",         "--flat",     "-o",
                                  out,       "--manifest", out + ".json"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back("k.sb0");
    const ProcessResult r = Companion(args);
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, 1) << r.Stderr;
    EXPECT_EQ(std::count(r.Stderr.begin(), r.Stderr.end(), '\n'),
              static_cast<std::ptrdiff_t>(c.warnings))
        << r.Stderr;
    EXPECT_EQ(testing::ListDirectory(At(out)), c.files);

    // The manifest against the disk: each listed file is there with its size, each file there
    // is listed once.
    const nlohmann::json manifest = nlohmann::json::parse(ReadFileBytes(At(out + ".json")));
    std::map<std::string, int> listed;
    for (const nlohmann::json& file : manifest.at("files")) {
      const std::string path = HostPath(FromHex(file.at("path").at("hex").get<std::string>()));
      SCOPED_TRACE(path);
      ++listed[path];
      EXPECT_EQ(file.at("status").get<std::string>(), "complete");
      ASSERT_TRUE(testing::IsRegularFile(At(path)));
      EXPECT_EQ(file.at("bytes").get<std::size_t>(), ReadFileBytes(At(path)).size());
    }
    std::map<std::string, int> onDisk;
    for (const std::string& name : c.files) onDisk[out + "/" + name] = 1;
    EXPECT_EQ(listed, onDisk);

    for (const std::string& name : c.catNames) {
      SCOPED_TRACE("cat " + name);
      const ProcessResult cat = Companion({"cat", "k.sb0", name});
      ASSERT_EQ(cat.ExitStatus, 0) << cat.Stderr;
      EXPECT_EQ(testing::Bytes(cat.Stdout.begin(), cat.Stdout.end()),
                ReadFileBytes(At(out + "/" + name)));
    }
  }

  // --select takes the numbered names: the one file, and the warning that says why its name.
  const ProcessResult one =
      Companion({"extract", "-q", "--flat", "-o", "one", "--select", "dup~3.wav", "k.sb0"});
  EXPECT_EQ(one.ExitStatus, 1) << one.Stderr;
  EXPECT_EQ(one.Stderr, Shown("one/dup.wav") +
                            ": warning: entries 0 and 2 are both named \"dup.wav\": entry 0's "
                            "sound is written as \"dup~3.wav\" instead\n");
  EXPECT_EQ(testing::ListDirectory(At("one")), std::vector<std::string>{"dup~3.wav"});
  EXPECT_EQ(ReadFileBytes(At("one/dup~3.wav")), ReadFileBytes(At("groups/dup~3.wav")));
}

TEST_F(ExtractTest, CatWritesTheFileExtractWrites) {
  WriteBank(dir_.Path(), "c", 6);
  ASSERT_EQ(Companion({"extract", "--parts", "-o", "parts", "c.sb0"}).ExitStatus, 0);
  ASSERT_EQ(Companion({"extract", "-o", "groups", "c.sb0"}).ExitStatus, 0);
  struct Case {
    std::vector<std::string> request;
    std::string file;
  };
  const Case cases[] = {
      {{"door.wav"}, "groups/c/door.wav"},     {{"--entry", "4"}, "groups/c/bell.wav"},
      {{"c_1.wav"}, "groups/c/c_1.wav"},        // a group file name: the whole group
      {{"--entry", "3"}, "parts/c/c_1.2.wav"},  // a part's index: that part alone
      {{"--entry", "5"}, "parts/c/c_2.1.wav"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args{"cat", "c.sb0"};
    args.insert(args.end(), c.request.begin(), c.request.end());
    const ProcessResult r = Companion(args);
    SCOPED_TRACE(c.file);
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
    const testing::Bytes want = ReadFileBytes(At(c.file));
    EXPECT_EQ(testing::Bytes(r.Stdout.begin(), r.Stdout.end()), want);
  }
  for (const std::vector<std::string>& wrong :
       {std::vector<std::string>{"cat", "c.sb0", "nothing.wav"},
        std::vector<std::string>{"cat", "c.sb0", "--entry", "99"},
        std::vector<std::string>{"cat", "c.sb0"}}) {
    const ProcessResult r = Companion(wrong);
    EXPECT_EQ(r.ExitStatus, 2) << wrong.back();
    EXPECT_EQ(r.Stdout, "");
    EXPECT_FALSE(r.Stderr.empty());
  }
  // A terminal as standard output is refused before a byte is written: here a pseudo-terminal
  // the child opens for itself (the tool as a POSIX process).
  if (ToolRunsDirectly()) {
    ProcessOptions onTerminal;
    onTerminal.ChildSetup = [] {
      const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
      if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) ::_exit(97);
      const int terminal = ::open(::ptsname(master), O_RDWR | O_NOCTTY);
      if (terminal < 0 || ::dup2(terminal, STDOUT_FILENO) < 0) ::_exit(97);
    };
    const ProcessResult r = Companion({"cat", "c.sb0", "door.wav"}, onTerminal);
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, 2) << r.Stderr;
    EXPECT_NE(r.Stderr.find("terminal"), std::string::npos) << r.Stderr;
  }
}

// A name several in-bank entries write to is the sound the extraction leaves under it: the
// later one, whichever way the name is given.
TEST_F(ExtractTest, CatOfARepeatedNameGivesTheSoundExtractKeeps) {
  BankBuilder bank;
  bank.AddInBankSound("dup.wav", PatternBytes(40, 1));
  bank.AddInBankSound("other.wav", PatternBytes(30, 2));
  bank.AddInBankSound("dup.wav", PatternBytes(50, 3), {8, 1, 11025});
  bank.AddInBankSound("dup.wav", PatternBytes(60, 4));
  bank.WriteTo(At("d.sb0"));
  ASSERT_EQ(Companion({"extract", "-o", "x", "d.sb0"}).ExitStatus, 1);
  const testing::Bytes kept = ReadFileBytes(At("x/d/dup.wav"));
  ASSERT_EQ(kept, ExpectedWav(16, 1, 22050, PatternBytes(60, 4)));
  const ProcessResult r = Companion({"cat", "d.sb0", "dup.wav"});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_EQ(testing::Bytes(r.Stdout.begin(), r.Stdout.end()), kept);
}

// A NAME that no sound answers to gets the closest names the sounds do answer to, in the same
// diagnostic, escaped as every name of a diagnostic is.
TEST_F(ExtractTest, CatOffersTheClosestNamesForANameNotFound) {
  WriteBank(dir_.Path(), "c", 2);
  BankBuilder odd;
  odd.AddInBankSound("caf\xe9.wav", PatternBytes(20, 1));
  odd.WriteTo(At("odd.sb0"));
  struct Case {
    std::string bank, name, stderrText;
  };
  const Case cases[] = {
      {"c.sb0", "dor.wav",
       "c.sb0: error: no sound is named \"dor.wav\"; did you mean \"door.wav\"?\n"},
      {"c.sb0", "C_1.3.WAV",
       "c.sb0: error: no sound is named \"C_1.3.WAV\"; did you mean \"c_1.1.wav\", \"c_1.2.wav\" "
       "or \"c_2.1.wav\"?\n"},
      {"c.sb0", "wind", "c.sb0: error: no sound is named \"wind\"; did you mean \"wind.wav\"?\n"},
      {"odd.sb0", "cafe.wav",
       // The byte 0xE9 as the code page's character where names are text (Windows).
       "odd.sb0: error: no sound is named \"cafe.wav\"; did you mean \"caf" +
           std::string(ToolIsWindows() ? "\xC3\xA9" : "\\xe9") + ".wav\"?\n"},
      {"c.sb0", "nothing.wav", "c.sb0: error: no sound is named \"nothing.wav\"\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ProcessResult r = Companion({"cat", c.bank, c.name});
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, 2);
    EXPECT_EQ(r.Stdout, "");
    EXPECT_EQ(r.Stderr, c.stderrText);
  }
}

// A reader that closes the pipe before the end ends cat quietly: nothing on standard error, and
// the status a shell gives cat(1) ended by SIGPIPE. The pipe is made small and the sound is far
// larger, so the tool is still writing when the reader goes.
TEST_F(ExtractTest, CatEndsQuietlyWhenTheReaderClosesThePipe) {
  const testing::Bytes data = PatternBytes(1 << 20, 7);
  BankBuilder bank;
  bank.AddInBankSound("big.wav", data);
  bank.WriteTo(At("big.sb0"));
  const testing::Bytes wav = ExpectedWav(16, 1, 22050, data);
  for (const std::size_t readLimit : {std::size_t{1}, std::size_t{44}, std::size_t{100000}}) {
    SCOPED_TRACE(readLimit);
    ProcessOptions options;
    options.StdoutReadLimit = readLimit;
    options.ChildSetup = [] { ::fcntl(STDOUT_FILENO, F_SETPIPE_SZ, 4096); };
    const ProcessResult r = Companion({"cat", "big.sb0", "big.wav"}, options);
    ASSERT_TRUE(r.Exited) << "ended by signal " << r.Signal;
    EXPECT_EQ(r.ExitStatus, 141);
    EXPECT_EQ(r.Stderr, "");
    EXPECT_EQ(testing::Bytes(r.Stdout.begin(), r.Stdout.end()),
              testing::Bytes(wav.begin(), wav.begin() + static_cast<std::ptrdiff_t>(readLimit)));
  }
  // A full disk is no closed pipe: it still fails with its reason.
  ProcessOptions full;
  full.ChildSetup = [] {
    const int device = ::open("/dev/full", O_WRONLY);
    if (device >= 0) ::dup2(device, STDOUT_FILENO);
  };
  const ProcessResult r = Companion({"cat", "big.sb0", "big.wav"}, full);
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 2);
  EXPECT_EQ(r.Stderr.rfind("big.sb0: error: the WAV output is incomplete: ", 0), 0u) << r.Stderr;
}

// A stream name that leaves the bank's directory is refused unless the user allows it.
TEST_F(ExtractTest, StreamsOutsideTheBanksDirectoryNeedPermission) {
  testing::MakeDirectory(At("game"));
  testing::MakeDirectory(At("game/banks"));
  StreamFileBuilder stream;
  const StreamPartSpec spec = Part(0, 2, 40, 1);
  const std::uint32_t offset = stream.Append(spec);
  stream.WriteTo(At("game/music.str"));
  BankBuilder bank;
  bank.AddInBankSound("door.wav", PatternBytes(20, 1));
  bank.AddStreamPart(ToolIsWindows() ? "..\\music.str" : "../music.str", offset,
                     testing::StreamPartSize(spec));
  bank.WriteTo(At("game/banks/up.sb0"));
  const ProcessResult refused =
      Companion({"extract", "-o", "no", BankPath("game", "banks") + BankPath("", "up.sb0")});
  ASSERT_TRUE(refused.Exited);
  EXPECT_EQ(refused.ExitStatus, 2);
  EXPECT_NE(refused.Stderr.find("lies outside the bank's directory"), std::string::npos)
      << refused.Stderr;
  EXPECT_EQ(testing::ListDirectory(At("no/up")), std::vector<std::string>{"door.wav"});
  const ProcessResult allowed = Companion({"extract", "-o", "yes", "--allow-outside-streams",
                                           BankPath("game", "banks") + BankPath("", "up.sb0")});
  EXPECT_EQ(allowed.ExitStatus, 1) << allowed.Stderr;
  EXPECT_NE(allowed.Stderr.find("warning: the stream name"), std::string::npos) << allowed.Stderr;
  EXPECT_EQ(
      ReadFileBytes(At("yes/up/up_1.wav")),
      ExpectedWav(16, 1, 22050, PartOutput(stream.Build(), offset, testing::StreamPartSize(spec))));
}

// A bank of forty 16 MiB sounds that share one data run: a long run from a small bank.
void WriteLongBank(const std::string& path, const testing::Bytes& data) {
  BankBuilder bank;
  bank.AddInBankSound("n0.wav", data);
  for (int i = 1; i < 40; ++i) {
    EntrySpec copy = bank.Entry(0);
    copy.Name = Numbered("n", i) + ".wav";
    bank.AddEntry(copy);
  }
  bank.WriteTo(path);
}

// True when the directory holds a staged file of `finalName`, or the file itself. Only
// async-signal-safe calls: it runs in a child forked from the test.
bool HoldsStagedFileOf(const char* dir, const char* finalName) {
  const int fd = ::open(dir, O_RDONLY | O_DIRECTORY);
  if (fd < 0) return false;
  alignas(8) char buffer[4096];
  bool found = false;
  const std::size_t length = std::strlen(finalName);
  for (long got; !found && (got = ::syscall(SYS_getdents64, fd, buffer, sizeof buffer)) > 0;) {
    for (long at = 0; at < got;) {
      const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
      const char* name = entry->d_name;
      const std::size_t size = std::strlen(name);
      if (size == length + 14 && std::strncmp(name, finalName, length) == 0 &&
          std::strcmp(name + size - 5, ".part") == 0) {
        found = true;
      }
      // A poll that missed the staged file while the machine was busy finds the final one: the
      // run has gone on to the next files by then.
      if (std::strcmp(name, finalName) == 0) found = true;
      at += entry->d_reclen;
    }
  }
  ::close(fd);
  return found;
}

// The child polls for the staged file of `finalName`, then signals the tool: the run is mid-file,
// this one or one of the later ones.
void SignalWhenStaged(const std::string& dir, const std::string& finalName, int signal) {
  const pid_t tool = ::getpid();
  if (::fork() != 0) return;
  ::close(STDOUT_FILENO);
  ::close(STDERR_FILENO);
  const timespec pause{0, 1000000};
  for (int i = 0; i < 20000 && !HoldsStagedFileOf(dir.c_str(), finalName.c_str()); ++i) {
    ::nanosleep(&pause, nullptr);
  }
  ::kill(tool, signal);
  ::_exit(0);
}

TEST_F(ExtractTest, AnInterruptedRunRemovesItsPartFiles) {
  if (!ToolIsWindows() && !ToolRunsDirectly()) GTEST_SKIP() << "signals a native process";
  const testing::Bytes data = PatternBytes(16u << 20, 3);
  WriteLongBank(At("big.sb0"), data);
  const testing::Bytes want = ExpectedWav(16, 1, 22050, data);
  // Wine hands SIGINT to a Windows program as Ctrl+C; SIGTERM and SIGHUP end it outright.
  std::vector<std::pair<int, int>> signals{{SIGINT, 130}};
  if (!ToolIsWindows()) signals.insert(signals.end(), {{SIGTERM, 143}, {SIGHUP, 129}});
  for (const auto& [signal, status] : signals) {
    const std::string out = Numbered("out", status);
    const std::string dir = At(out + "/big");
    ProcessOptions options;
    options.ChildSetup = [dir, signal = signal] { SignalWhenStaged(dir, "n1.wav", signal); };
    const ProcessResult r =
        Companion({"extract", "-o", out, "--index", "big.sb0"}, std::move(options));
    SCOPED_TRACE(status);
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, status);
    SettleWindowsEnd(At(out));
    EXPECT_FALSE(HoldsPartFile(At(out)));
    // An interrupted run writes no index page.
    EXPECT_FALSE(testing::PathExists(At(out + "/index.html")));
    // What is there under a final name is complete.
    const std::vector<std::string> left = testing::ListDirectory(At(out + "/big"));
    EXPECT_LT(left.size(), 40u);
    for (const std::string& name : left) EXPECT_EQ(ReadFileBytes(At(out + "/big/" + name)), want);
  }
}

// Files at names next to the outputs are the user's, whatever they look like: a NAME.part, a
// link or a directory there, and a file that has the form of the run's own temporary names.
TEST_F(ExtractTest, FilesBesideTheOutputsAreLeftAlone) {
  WriteBank(dir_.Path(), "st", 4);
  const auto want = Reference("st.sb0", "ref");
  testing::MakeDirectory(At("out"));
  testing::MakeDirectory(At("out/st"));
  testing::WriteFileText(At("out/st/door.wav.part"), "my notes on the door sound");
  testing::WriteFileText(At("out/st/st_1.wav.0123abcd.part"), "not the run's");
  testing::MakeDirectory(At("out/st/bell.wav.part"));
  testing::WriteFileText(At("out/st/bell.wav.part/inside"), "kept");
  const bool links = !ToolIsWindows();  // a host link means nothing settled to a Windows program
  if (links) {
    testing::WriteFileText(At("target.txt"), "the link's target");
    ASSERT_EQ(::symlink("../../target.txt", At("out/st/wind.wav.part").c_str()), 0);
  }
  const auto before = TreeContents(At("out/st"));
  const ProcessResult r = Companion({"extract", "-o", "out", "st.sb0"});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_EQ(r.Stderr, "");
  auto after = TreeContents(At("out/st"));
  for (const auto& [path, bytes] : before) {
    ASSERT_EQ(after.count(path), 1u) << path;
    EXPECT_EQ(after[path], bytes) << path;
    after.erase(path);
  }
  EXPECT_EQ(after, want);  // the rest: the outputs, and nothing else
  if (links) {
    char target[64] = {};
    EXPECT_GT(::readlink(At("out/st/wind.wav.part").c_str(), target, sizeof target - 1), 0);
    EXPECT_STREQ(target, "../../target.txt");
    EXPECT_EQ(ReadFileBytes(At("target.txt")), testing::ToBytes("the link's target"));
  }
}

// A manifest that names a file the run writes or reads is refused before anything is written,
// whether the directories exist yet or not, and however the name is spelt.
TEST_F(ExtractTest, AManifestAtAFileOfTheRunIsRefusedAndNothingIsWritten) {
  WriteBank(dir_.Path(), "b", 2);
  testing::MakeDirectory(At("kept"));
  ASSERT_EQ(Companion({"extract", "-o", "kept", "b.sb0"}).ExitStatus, 0);
  if (!ToolIsWindows()) {
    ASSERT_EQ(::link(At("b.sb0").c_str(), At("alias.sb0").c_str()), 0);
    ASSERT_EQ(::link(At("kept/b/door.wav").c_str(), At("door-link.json").c_str()), 0);
  }
  struct Case {
    const char* what;
    std::string outDir;
    std::string manifest;
  };
  std::vector<Case> cases;
  for (const std::string out : {"kept", "fresh"}) {  // outputs there already, or not yet
    cases.push_back({"an in-bank sound", out, out + "/b/door.wav"});
    cases.push_back({"a group file", out, out + "/b/b_1.wav"});
    cases.push_back({"a '.' level", out, out + "/./b/door.wav"});
    cases.push_back({"an empty level", out, out + "//b/door.wav"});
    cases.push_back({"a temporary name", out, out + "/b/wind.wav.0a1b2c3d.part"});
    if (ToolIsWindows()) {
      cases.push_back({"another letter case", out, out + "/B/Door.WAV"});
      cases.push_back({"the other separator", out, out + "\\b\\door.wav"});
      // Windows takes ".." out of the text before it looks at any level.
      cases.push_back({"a missing level and '..'", out, out + "/x/../b/door.wav"});
    }
  }
  cases.push_back({"the bank", "kept", "b.sb0"});
  cases.push_back({"the bank by another name", "kept", "./b.sb0"});
  cases.push_back({"the stream file", "kept", "b.str"});
  if (!ToolIsWindows()) {
    cases.push_back({"a hard link of the bank", "kept", "alias.sb0"});
    cases.push_back(
        {"a hard link of an output, under a name of another directory", "kept", "door-link.json"});
  }
  // What no output is written over either, found before the first file is written.
  testing::MakeDirectory(At("adir"));
  cases.push_back({"a directory", "fresh", "adir"});
  if (!ToolIsWindows()) {
    testing::WriteFileText(At("target.txt"), "the user's");
    ASSERT_EQ(::symlink("target.txt", At("alink").c_str()), 0);
    cases.push_back({"a link", "fresh", "alink"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + ": " + c.manifest);
    const auto before = TreeContents(dir_.Path());
    const ProcessResult r =
        Companion({"extract", "-o", c.outDir, "--manifest", c.manifest, "b.sb0"});
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, 2);
    EXPECT_NE(r.Stderr.find("cannot write the manifest"), std::string::npos) << r.Stderr;
    EXPECT_EQ(r.Stdout, "");
    EXPECT_EQ(TreeContents(dir_.Path()), before);
  }
  // No name at all is a usage error, before anything is written.
  const ProcessResult none = Companion({"extract", "-o", "fresh", "--manifest", "", "b.sb0"});
  EXPECT_EQ(none.ExitStatus, 2);
  EXPECT_NE(none.Stderr.find("--manifest must name a file"), std::string::npos) << none.Stderr;
  EXPECT_FALSE(testing::PathExists(At("fresh")));
  // A name beside the outputs is no output.
  const ProcessResult r =
      Companion({"extract", "-o", "kept", "--manifest", "kept/b/door.json", "b.sb0"});
  EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_TRUE(testing::IsRegularFile(At("kept/b/door.json")));
}

// Two runs started together onto the same names: each ends cleanly, neither fails on the
// directories both make, and every file is wholly one bank's.
TEST_F(ExtractTest, TwoRunsOntoOneNameEachLeaveWholeFiles) {
  testing::MakeDirectory(At("a"));
  testing::MakeDirectory(At("b"));
  WriteBank(At("a"), "same", 1);
  WriteBank(At("b"), "same", 2);
  const auto fromA = Reference(BankPath("a", "same.sb0"), "refa");
  const auto fromB = Reference(BankPath("b", "same.sb0"), "refb");
  ASSERT_EQ(fromA.size(), fromB.size());
  struct Case {
    const char* what;
    std::vector<std::string> options;
    std::string files;  // where the files land below the output directory
  };
  const Case cases[] = {
      {"one bank name in two directories", {}, "/same"},
      {"--flat", {"--flat"}, ""},
  };
  for (const Case& c : cases) {
    for (int round = 0; round < 20; ++round) {
      const std::string out = Numbered(c.options.empty() ? "out" : "flat", round);
      SCOPED_TRACE(std::string(c.what) + ", round " + std::to_string(round));
      const auto run = [&](const char* bankDir) {
        std::vector<std::string> args{"extract", "-q"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        args.insert(args.end(), {"-o", out + "/level", BankPath(bankDir, "same.sb0")});
        return Companion(args);
      };
      auto first = std::async(std::launch::async, run, "a");
      auto second = std::async(std::launch::async, run, "b");
      const ProcessResult runs[] = {first.get(), second.get()};
      for (const ProcessResult& r : runs) {
        ASSERT_TRUE(r.Exited);
        if (!ToolIsWindows()) {
          EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
          EXPECT_EQ(r.Stderr, "");
          continue;
        }
        // Windows refuses to rename over a file that another process holds open for the moment
        // (here the other run, renaming its own file to the name): that file fails, no more.
        EXPECT_TRUE(r.ExitStatus == 0 || r.ExitStatus == 2) << r.Stderr;
        std::size_t at = 0;
        for (std::size_t end; (end = r.Stderr.find('\n', at)) != std::string::npos; at = end + 1) {
          EXPECT_NE(r.Stderr.substr(at, end - at).find("same.sb0: error: cannot write \""),
                    std::string::npos)
              << r.Stderr;
        }
      }
      const auto got = TreeContents(At(out + "/level" + c.files));
      for (const auto& [name, bytes] : got) {
        ASSERT_EQ(fromA.count(name), 1u) << name;  // no temporary file stays
        EXPECT_TRUE(bytes == fromA.at(name) || bytes == fromB.at(name)) << name;
      }
      for (const auto& [name, unused] : fromA) {
        if (got.count(name) != 0) continue;
        for (const ProcessResult& r : runs) {  // a file absent failed in both runs
          EXPECT_NE(r.Stderr.find(name + "\": "), std::string::npos) << name << ": " << r.Stderr;
        }
      }
    }
  }
}

// The first file named *.part in `dir`, once one is there (empty after a few seconds without).
std::string WaitForPartFile(const std::string& dir) {
  for (int i = 0; i < 5000; ++i) {
    if (DIR* listing = ::opendir(dir.c_str())) {
      std::string found;
      while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name.size() > 5 && name.ends_with(".part")) found = name;
      }
      ::closedir(listing);
      if (!found.empty()) return found;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return "";
}

// The output directory is moved away while a file is written into it: the run leaves no
// temporary file in the moved directory, and what it holds under a final name is complete.
TEST_F(ExtractTest, AnOutputDirectoryMovedMidRunKeepsNoTemporaryFile) {
  if (ToolIsWindows()) {
    GTEST_SKIP() << "a move by the host behind Wine's back: Wine goes on resolving the handles "
                    "of the moved directory by the path it opened";
  }
  const testing::Bytes data = PatternBytes(16u << 20, 5);
  WriteLongBank(At("big.sb0"), data);
  testing::MakeDirectory(At("out"));
  testing::MakeDirectory(At("out/big"));
  std::atomic<bool> moved{false};
  std::thread mover([&] {
    if (WaitForPartFile(At("out/big")).empty()) return;
    moved = std::rename(At("out/big").c_str(), At("moved").c_str()) == 0;
  });
  const ProcessResult r = Companion({"extract", "-q", "-o", "out", "big.sb0"});
  mover.join();
  ASSERT_TRUE(moved) << "the directory was not moved mid-run";
  ASSERT_TRUE(r.Exited);
  EXPECT_FALSE(HoldsPartFile(At("moved")));
  EXPECT_FALSE(HoldsPartFile(At("out")));
  const testing::Bytes want = ExpectedWav(16, 1, 22050, data);
  for (const std::string& name : testing::ListDirectory(At("moved"))) {
    EXPECT_EQ(ReadFileBytes(At("moved/" + name)), want) << name;
  }
}

// Under an address-space limit the run may be short of memory and of threads anywhere: at every
// limit where it gets as far as its first bank it ends with its summary and its manifest, leaves
// no temporary file, and what it completed is whole.
TEST_F(ExtractTest, ShortOfMemoryARunStillEndsWithItsSummary) {
  if (!ToolRunsDirectly()) GTEST_SKIP() << "an address-space limit on the companion itself";
  if (ToolIsSanitized()) GTEST_SKIP() << "sanitizers need address space no limit may cut";
  // Without -q, which leaves the summary out; the progress line needs a terminal.
  std::vector<std::string> args{"extract", "-j8", "-o", "out", "--manifest", "m.json", "--index"};
  std::map<std::string, std::map<std::string, testing::Bytes>> want;
  for (int i = 0; i < 8; ++i) {
    const std::string base = Numbered("m", i);
    WriteBank(dir_.Path(), base, static_cast<std::uint8_t>(i * 5));
    args.push_back(base + ".sb0");
    want[base] = Reference(base + ".sb0", "ref" + base);
  }
  const std::string summary = "8 banks: ";
  int ran = 0, shortOfMemory = 0, whole = 0;
  const auto under = [&](rlim_t limit, const std::vector<std::string>& command) {
    ProcessOptions options;
    options.WorkingDirectory = dir_.Path();
    options.ChildSetup = [limit] {
      const rlimit l{limit, limit};
      ::setrlimit(RLIMIT_AS, &l);
    };
    std::vector<std::string> line{SB0_E2E_COMPANION};
    line.insert(line.end(), command.begin(), command.end());
    return testing::RunProcess(line, options);
  };
  for (rlim_t limit = 4u << 20; limit <= (256u << 20); limit += 1u << 20) {
    SCOPED_TRACE(limit);
    // Below some limit the program cannot even load, or its start-up runs out of memory.
    const ProcessResult starts = under(limit, {"--version"});
    if (!starts.Exited || starts.ExitStatus != 0) continue;
    testing::MakeDirectory(At("out"));
    const ProcessResult r = under(limit, args);
    ASSERT_FALSE(r.TimedOut);
    {
      ++ran;
      ASSERT_TRUE(r.Exited) << "signal " << r.Signal << ": " << r.Stderr;
      EXPECT_TRUE(r.ExitStatus == 0 || r.ExitStatus == 2) << r.Stderr;
      const std::size_t at = r.Stdout.rfind(summary);
      EXPECT_TRUE(at != std::string::npos && r.Stdout.find('\n', at) == r.Stdout.size() - 1)
          << r.Stdout << r.Stderr;
      EXPECT_FALSE(HoldsPartFile(At("out")));
      EXPECT_TRUE(testing::IsRegularFile(At("m.json"))) << r.Stderr;
      for (const auto& [base, files] : want) {
        const std::string dir = At("out/" + base);
        if (!testing::PathExists(dir)) continue;
        for (const auto& [name, bytes] : TreeContents(dir)) {
          ASSERT_EQ(files.count(name), 1u) << base << "/" << name;
          EXPECT_EQ(bytes, files.at(name)) << base << "/" << name;
        }
      }
      if (r.ExitStatus == 0) {
        ++whole;
        break;
      }
      if (r.Stderr.find("out of memory") != std::string::npos ||
          r.Stderr.find("writer thread") != std::string::npos) {
        ++shortOfMemory;
      }
    }
    ASSERT_EQ(std::system(("rm -rf '" + At("out") + "' '" + At("m.json") + "'").c_str()), 0);
  }
  EXPECT_GT(ran, 0) << "no limit let the run begin";
  EXPECT_GT(shortOfMemory, 0) << "no limit let the run begin and then ran short";
  EXPECT_EQ(whole, 1) << "no limit up to 256 MiB was enough for the whole run";
}

// The files a run opened and how often, by path as the program named them, from strace's record
// of its successful opens: nothing when strace cannot trace here.
std::optional<std::map<std::string, int>> OpensOf(const std::vector<std::string>& command,
                                                  const std::string& dir) {
  const std::string log = dir + "/opens.log";
  const std::string strace = "/usr/bin/strace";
  if (!testing::IsRegularFile(strace)) return std::nullopt;
  std::vector<std::string> line{
      strace, "-f", "-qq", "-e", "trace=openat,open", "-e", "status=successful", "-o", log};
  line.insert(line.end(), command.begin(), command.end());
  ProcessOptions options;
  options.WorkingDirectory = dir;
  const ProcessResult r = testing::RunProcess(line, options);
  if (!r.Exited || !testing::IsRegularFile(log)) return std::nullopt;
  const testing::Bytes bytes = ReadFileBytes(log);
  const std::string text(bytes.begin(), bytes.end());
  std::map<std::string, int> opens;
  for (std::size_t at = 0; (at = text.find("open", at)) != std::string::npos;) {
    const std::size_t quote = text.find('"', at);
    const std::size_t end = quote == std::string::npos ? quote : text.find('"', quote + 1);
    if (end == std::string::npos) break;
    ++opens[text.substr(quote + 1, end - quote - 1)];
    at = text.find('\n', end);
  }
  std::remove(log.c_str());
  return opens;
}

// extract reads what it writes once: planning keeps what it read of each part and the stream
// file it read it through, so a stream file is opened once, where sb0decode opens it for every
// part, and the bank no more often than sb0decode opens it.
TEST_F(ExtractTest, ExtractOpensTheBankAndItsStreamFilesNoMoreOftenThanSb0decode) {
  if (!ToolRunsDirectly()) GTEST_SKIP() << "strace follows the programs as native processes";
  const auto traced = OpensOf({"/bin/sh", "-c", "exec 3< /dev/null"}, dir_.Path());
  if (!traced || traced->count("/dev/null") == 0) GTEST_SKIP() << "strace cannot trace here";
  StreamFileBuilder a, b;
  const StreamPartSpec parts[] = {Part(0, 5, 300, 1), Part(0, 0, 120, 2), Part(1, 3, 200, 3)};
  std::uint32_t at[3];
  for (int i = 0; i < 3; ++i) at[i] = a.Append(parts[i]);
  const std::uint32_t atB = b.Append(Part(0, 2, 90, 4));
  a.WriteTo(At("a.str"));
  b.WriteTo(At("b.str"));
  BankBuilder bank;
  bank.AddInBankSound("door.wav", PatternBytes(64, 5));
  bank.AddStreamPart("a.str", at[0], testing::StreamPartSize(parts[0]));
  bank.AddStreamPart("a.str", at[1], testing::StreamPartSize(parts[1]));
  bank.AddStreamPart("a.str", at[2], testing::StreamPartSize(parts[2]), {16, 2, 44100});
  bank.AddStreamPart("b.str", atB, testing::StreamPartSize(Part(0, 2, 90, 4)));
  bank.WriteTo(At("o.sb0"));

  for (const bool parts : {false, true}) {
    SCOPED_TRACE(parts ? "--parts" : "group files");
    const std::string out = parts ? "parts" : "groups";
    std::vector<std::string> extract{SB0_E2E_COMPANION, "extract", "-q", "--flat", "-o", out};
    if (parts) extract.push_back("--parts");
    extract.push_back("o.sb0");
    const auto byExtract = OpensOf(extract, dir_.Path());
    const auto byDecoder = OpensOf({SB0_E2E_TOOL, "o.sb0", out + "-ref", "/q"}, dir_.Path());
    ASSERT_TRUE(byExtract && byDecoder);
    EXPECT_EQ(byExtract->at("a.str"), 1);
    EXPECT_EQ(byExtract->at("b.str"), 1);
    EXPECT_EQ(byDecoder->at("a.str"), 3) << "sb0decode opens the stream file for every part";
    EXPECT_LE(byExtract->at("o.sb0"), byDecoder->at("o.sb0"));
    // And what it wrote is what sb0decode writes.
    if (!parts) {
      EXPECT_EQ(TreeContents(At(out)), TreeContents(At(out + "-ref")));
    }
  }
}

// A bank of one name many times over: every file but the last is numbered, each taking the next
// free number in one pass (a search from ~2 for every file once took minutes at this size).
TEST_F(ExtractTest, ManyEntriesOfOneNameAreNamedInOnePass) {
  constexpr int kEntries = 100000;
  BankBuilder bank;
  for (int i = 0; i < kEntries; ++i) bank.AddInBankSound("same.wav", PatternBytes(2, 1));
  bank.WriteTo(At("same.sb0"));
  ProcessOptions options;
  // Under Wine every look-up of a name that is not there scans its directory for one in another
  // letter case, and check looks up where each of the 100,000 files would go: about 25 s alone.
  options.Timeout = std::chrono::seconds(ToolIsWindows() ? 120 : 30);
  const ProcessResult check = Companion({"check", "same.sb0", "out"}, options);
  ASSERT_TRUE(check.Exited && !check.TimedOut);
  EXPECT_EQ(check.ExitStatus, 1);
  EXPECT_NE(
      check.Stderr.find("entry " + std::to_string(kEntries - 2) + "'s sound is written as \"same~" +
                        std::to_string(kEntries) + ".wav\" instead"),
      std::string::npos);
  const ProcessResult dry =
      Companion({"extract", "--dry-run", "--flat", "-o", "out", "same.sb0"}, options);
  ASSERT_TRUE(dry.Exited && !dry.TimedOut);
  EXPECT_EQ(dry.ExitStatus, 1);
  EXPECT_TRUE(dry.Stdout.starts_with(Shown("out/same~2.wav") + "\n")) << dry.Stdout.substr(0, 80);
  std::string kept = Shown("out/same.wav");
  kept.insert(kept.begin(), '\n');
  kept += '\n';
  EXPECT_NE(dry.Stdout.find(kept), std::string::npos);
  EXPECT_NE(dry.Stdout.find(std::to_string(kEntries) + " files to write"), std::string::npos);
}

// Whether the process has a handler of its own for the signal (/proc's SigCgt mask).
bool CatchesSignal(pid_t pid, int signal) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/status", static_cast<int>(pid));
  const int fd = ::open(path, O_RDONLY);
  if (fd < 0) return false;
  char text[4096];
  const ssize_t got = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (got <= 0) return false;
  text[got] = '\0';
  const char* at = std::strstr(text, "SigCgt:");
  if (at == nullptr) return false;
  const unsigned long long mask = std::strtoull(at + 7, nullptr, 16);
  return (mask >> (signal - 1)) & 1u;
}

// The child waits until the tool handles SIGINT itself, then sends it: the run is planning.
void InterruptOnceHandled() {
  const pid_t tool = ::getpid();
  if (::fork() != 0) return;
  ::close(STDOUT_FILENO);
  ::close(STDERR_FILENO);
  const timespec pause{0, 200000};
  for (int i = 0; i < 50000 && !CatchesSignal(tool, SIGINT); ++i) ::nanosleep(&pause, nullptr);
  ::kill(tool, SIGINT);
  ::_exit(0);
}

// An interrupt while the banks are planned ends the run there: nothing is written, not even the
// output directory or the manifest, and the status is the interrupt's.
TEST_F(ExtractTest, AnInterruptWhilePlanningEndsTheRunWithNothingWritten) {
  if (ToolIsWindows() || !ToolRunsDirectly()) GTEST_SKIP() << "signals a native process";
  BankBuilder bank;
  for (int i = 0; i < 100000; ++i) bank.AddInBankSound("same.wav", PatternBytes(2, 1));
  bank.WriteTo(At("same.sb0"));
  ProcessOptions options;
  options.ChildSetup = [] { InterruptOnceHandled(); };
  const ProcessResult r =
      Companion({"extract", "-o", "out", "--manifest", "m.json", "same.sb0"}, std::move(options));
  ASSERT_TRUE(r.Exited) << "signal " << r.Signal;
  EXPECT_EQ(r.ExitStatus, 130) << r.Stdout << r.Stderr;
  EXPECT_NE(r.Stdout.find("interrupted"), std::string::npos) << r.Stdout;
  EXPECT_FALSE(testing::PathExists(At("out")));
  EXPECT_FALSE(testing::PathExists(At("m.json")));
}

// One rule for what stands at an output's name, which check and extract both follow: a link or
// a FIFO there is neither followed nor replaced, the file fails in both, and the rest is written.
TEST_F(ExtractTest, ALinkOrFifoAtAnOutputNameFailsThatFileInCheckAndExtractAlike) {
  if (ToolIsWindows()) GTEST_SKIP() << "host links and FIFOs mean nothing settled to Windows";
  WriteBank(dir_.Path(), "b", 1);
  const auto want = Reference("b.sb0", "ref");
  struct Case {
    const char* what;
    std::function<void(const std::string&)> make;
    const char* checkWords;
    const char* extractWords;
  };
  const Case cases[] = {
      {"a link",
       [this](const std::string& at) {
         testing::WriteFileText(At("target.txt"), "the user's");
         ASSERT_EQ(::symlink(At("target.txt").c_str(), at.c_str()), 0);
       },
       "is a link, which the extraction does not follow", "a link, which is neither followed"},
      {"a FIFO", [](const std::string& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0644), 0); },
       "is not a regular file (a FIFO or a device)", "not a regular file"},
  };
  int round = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = Numbered("out", round++);
    testing::MakeDirectory(At(out));
    testing::MakeDirectory(At(out + "/b"));
    c.make(At(out + "/b/door.wav"));
    const ProcessResult check = Companion({"check", "b.sb0", out + "/b"});
    EXPECT_EQ(check.ExitStatus, 2);
    EXPECT_NE(check.Stderr.find(c.checkWords), std::string::npos) << check.Stderr;
    const ProcessResult extract = Companion({"extract", "-q", "-o", out, "b.sb0"});
    EXPECT_EQ(extract.ExitStatus, 2);
    EXPECT_NE(extract.Stderr.find("cannot write \"" + out + "/b/door.wav\": " + c.extractWords),
              std::string::npos)
        << extract.Stderr;
    struct stat st {};
    ASSERT_EQ(::lstat(At(out + "/b/door.wav").c_str(), &st), 0);
    EXPECT_FALSE(S_ISREG(st.st_mode)) << "it is left as it was";
    for (const auto& [name, bytes] : want) {
      if (name == "door.wav" || name.back() == '/') continue;
      EXPECT_EQ(ReadFileBytes(At(out + "/b/" + name)), bytes) << name;
    }
    EXPECT_FALSE(HoldsPartFile(At(out)));
  }
  if (testing::PathExists(At("target.txt"))) {
    EXPECT_EQ(ReadFileBytes(At("target.txt")),
              testing::Bytes({'t', 'h', 'e', ' ', 'u', 's', 'e', 'r', '\'', 's'}));
  }
}

// A stream file that does not exist yet and that an earlier entry of the run writes is read back
// from that output, by sb0decode and extract alike: check warns of it, and no one fails.
TEST_F(ExtractTest, AStreamFileTheRunWritesFirstIsReadFromThatOutput) {
  StreamFileBuilder stream;
  const StreamPartSpec part = Part(0, 2, 40, 1);
  stream.Append(part);
  BankBuilder bank;
  bank.AddInBankSound("x.str", stream.Build());
  // The in-bank sound's file is a WAV file: its 44 header bytes, then the stream file's bytes.
  bank.AddStreamPart("x.str", 44, testing::StreamPartSize(part));
  for (const std::string dir : {"ref", "check", "extract"}) {
    testing::MakeDirectory(At(dir));
    bank.WriteTo(At(dir + "/b.sb0"));
  }
  const ProcessResult ref = RunTool({"b.sb0", "", "/q"}, At("ref"));
  ASSERT_EQ(ref.Stdout.find("Something"), std::string::npos) << ref.Stdout;
  const std::string warning =
      "the stream file is the output of entry 0, which the extraction "
      "writes earlier: it reads the part from that output";
  const ProcessResult check = RunCompanion({"check", "b.sb0"}, At("check"));
  EXPECT_EQ(check.ExitStatus, 1) << check.Stderr;
  EXPECT_NE(check.Stderr.find(warning), std::string::npos) << check.Stderr;
  const ProcessResult extract = RunCompanion({"extract", "-q", "--flat", "b.sb0"}, At("extract"));
  EXPECT_EQ(extract.ExitStatus, 1) << extract.Stderr;
  EXPECT_NE(extract.Stderr.find(warning), std::string::npos) << extract.Stderr;
  EXPECT_EQ(TreeContents(At("extract")), TreeContents(At("ref")));
}

// A file whose data check knows is more than a WAV file holds is refused by extract before a byte
// of it is written (not after 4 GiB), and the bank's other files are written.
TEST_F(ExtractTest, AFileTooLargeForItsFormatIsRefusedUpFront) {
  StreamFileBuilder stream;
  const StreamPartSpec part = Part(0, 0, 1u << 20, 2);  // 4 MiB of samples
  stream.Append(part);
  stream.WriteTo(At("big.str"));
  BankBuilder bank;
  bank.AddInBankSound("door.wav", PatternBytes(64, 3));
  for (int i = 0; i < 1100; ++i) bank.AddStreamPart("big.str", 0, testing::StreamPartSize(part));
  bank.WriteTo(At("big.sb0"));
  ProcessOptions options;
  options.Timeout = std::chrono::seconds(30);
  const ProcessResult r = Companion({"extract", "-q", "-o", "out", "big.sb0"}, options);
  ASSERT_TRUE(r.Exited && !r.TimedOut);
  EXPECT_EQ(r.ExitStatus, 2);
  const std::string bytes = std::to_string(1100ull * (4u << 20));
  EXPECT_NE(r.Stderr.find("cannot write \"" + Shown("out/big/big_1.wav") +
                          "\": its data would take " + bytes + " bytes"),
            std::string::npos)
      << r.Stderr;
  EXPECT_EQ(testing::ListDirectory(At("out/big")), std::vector<std::string>{"door.wav"});
}

// Under an address-space limit at which one job writes every file, many jobs do too: a worker
// short of a thread or of memory hands its bank back, and the work is left to fewer workers or
// to the calling thread instead of failing files.
TEST_F(ExtractTest, ManyJobsUnderAnAddressSpaceLimitWriteWhatOneJobWrites) {
  if (!ToolRunsDirectly()) GTEST_SKIP() << "an address-space limit on the companion itself";
  if (ToolIsSanitized()) GTEST_SKIP() << "sanitizers need address space no limit may cut";
  std::vector<std::string> banks;
  for (int i = 0; i < 16; ++i) {
    WriteBank(dir_.Path(), Numbered("u", i), static_cast<std::uint8_t>(i * 3));
    banks.push_back(Numbered("u", i) + ".sb0");
  }
  const auto under = [&](rlim_t limit, const std::string& jobs, const std::string& out) {
    ProcessOptions options;
    options.WorkingDirectory = dir_.Path();
    options.ChildSetup = [limit] {
      const rlimit l{limit, limit};
      ::setrlimit(RLIMIT_AS, &l);
    };
    std::vector<std::string> line{SB0_E2E_COMPANION, "extract", "-q", "-j", jobs, "-o", out};
    line.insert(line.end(), banks.begin(), banks.end());
    return testing::RunProcess(line, options);
  };
  // The lowest limit, in steps of 2 MiB, at which one job writes everything.
  rlim_t enough = 0;
  for (rlim_t limit = 8u << 20; limit <= (256u << 20) && enough == 0; limit += 2u << 20) {
    const ProcessResult one = under(limit, "1", Numbered("one", static_cast<int>(limit >> 20)));
    if (one.Exited && one.ExitStatus == 0) enough = limit;
  }
  ASSERT_NE(enough, 0u) << "no limit up to 256 MiB was enough for one job";
  const auto want = TreeContents(At(Numbered("one", static_cast<int>(enough >> 20))));
  // Sixteen jobs would reserve more than the limit for their threads' stacks alone.
  for (const rlim_t limit : {enough, enough + (16u << 20), enough + (64u << 20)}) {
    SCOPED_TRACE(limit);
    const std::string out = Numbered("many", static_cast<int>(limit >> 20));
    const ProcessResult many = under(limit, "16", out);
    ASSERT_TRUE(many.Exited) << many.Stderr;
    EXPECT_EQ(many.ExitStatus, 0) << many.Stderr;
    EXPECT_EQ(ListTree(At(out)).size(), want.size()) << many.Stderr;
    EXPECT_TRUE(TreeContents(At(out)) == want);
  }
}

}  // namespace
}  // namespace sb0::e2e
