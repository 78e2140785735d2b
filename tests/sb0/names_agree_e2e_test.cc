// One NAME, one file: the names extract writes a bank's files under (a sound that shares a name
// under its numbered one, a group file, a part's own file, an in-bank entry's own name, and on
// Windows another letter case) given to `cat`, `replace NAME`, `replace --from` and
// `extract --select`, which must all take the same entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/run_process.h"
#include "fixtures/stream_parts.h"

namespace sb0::e2e {
namespace {

using testing::BankBuilder;
using testing::PatternBytes;

std::string Native(const std::string& path) { return NativePath(path); }
std::string Shown(const std::string& path) { return ShownPath(path); }

// The entries a replace's standard output says it changes ("bank.sb0: entry N...").
std::set<int> EntriesChanged(const std::string& out) {
  std::set<int> entries;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    const std::string lead = "bank.sb0: entry ";
    if (line.rfind(lead, 0) == 0 && line.find(": unchanged (") == std::string::npos) {
      entries.insert(std::stoi(line.substr(lead.size())));
    }
  }
  return entries;
}

// The same WAV file with every data byte after the header changed: one of equal length.
Bytes Edited(Bytes wav) {
  for (std::size_t i = 44; i < wav.size(); ++i) wav[i] = static_cast<std::uint8_t>(wav[i] ^ 0x5A);
  return wav;
}

// The bank:
//   0 dup.wav (in-bank: extract writes it as dup~2.wav)   1 dup.wav (in-bank: dup.wav)
//   2, 3 mono parts (bank_1.wav; bank_1.1.wav, bank_1.2.wav)   4 Kind 7
//   5 a stereo part (bank_2.wav, a group of one part)   6 a/b.wav (in-bank, written as a_b.wav)
class NamesAgree : public ::testing::Test {
 protected:
  void SetUp() override {
    testing::StreamFileBuilder stream;
    std::vector<testing::StreamPartSpec> parts = {testing::PatternPart(0, 4, 300, 1),
                                                  testing::PatternPart(0, 0, 200, 2),
                                                  testing::PatternPart(1, 2, 240, 3)};
    std::vector<std::uint32_t> at;
    for (const auto& p : parts) at.push_back(stream.Append(p));
    stream.WriteTo(At("s.str"));
    BankBuilder bank;
    bank.AddInBankSound("dup.wav", PatternBytes(600, 1));
    bank.AddInBankSound("dup.wav", PatternBytes(800, 2));
    bank.AddStreamPart("s.str", at[0], testing::StreamPartSize(parts[0]));
    bank.AddStreamPart("s.str", at[1], testing::StreamPartSize(parts[1]));
    bank.AddOther(7);
    bank.AddStreamPart("s.str", at[2], testing::StreamPartSize(parts[2]), {16, 2, 22050});
    bank.AddInBankSound("a/b.wav", PatternBytes(400, 3));
    bank.WriteTo(At("bank.sb0"));
    for (const auto& [dir, flag] : {std::pair{"x", ""}, std::pair{"p", "--parts"}}) {
      std::vector<std::string> args{"extract", "--quiet", "-o", dir};
      if (*flag) args.push_back(flag);
      args.push_back("bank.sb0");
      const ProcessResult r = Sb0(args);
      ASSERT_EQ(r.ExitStatus, 1) << r.Stderr;  // the shared name is a warning
    }
  }

  std::string At(const std::string& relative) const { return dir_ / relative; }
  Bytes Read(const std::string& relative) const { return testing::ReadFileBytes(At(relative)); }
  ProcessResult Sb0(const std::vector<std::string>& args, ProcessOptions options = {}) {
    return RunCompanion(args, dir_.Path(), std::move(options));
  }

  testing::TempDir dir_;
};

TEST_F(NamesAgree, EveryCommandTakesTheEntriesOfTheFileExtractWritesUnderTheName) {
  struct Case {
    const char* name;       // as the user types it
    const char* file;       // the file extract writes under it: x/bank/... or p/bank/...
    std::set<int> entries;  // what it stands for
  };
  const std::string caseName = ToolIsWindows() ? "DUP~2.WAV" : "";
  std::vector<Case> cases = {
      {"dup.wav", "x/bank/dup.wav", {1}},          {"dup~2.wav", "x/bank/dup~2.wav", {0}},
      {"bank_1.wav", "x/bank/bank_1.wav", {2, 3}}, {"bank_1.2.wav", "p/bank/bank_1.2.wav", {3}},
      {"bank_2.wav", "x/bank/bank_2.wav", {5}},    {"a_b.wav", "x/bank/a_b.wav", {6}},
  };
  // On Windows a name in another letter case is the same file.
  if (!caseName.empty()) cases.push_back({caseName.c_str(), "x/bank/dup~2.wav", {0}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes extracted = Read(c.file);

    // cat writes that file.
    const ProcessResult cat = Sb0({"cat", "bank.sb0", c.name});
    ASSERT_EQ(cat.ExitStatus, 0) << cat.Stderr;
    EXPECT_EQ(testing::ToBytes(cat.Stdout), extracted);

    // replace NAME changes its entries (a group file split at its parts).
    testing::WriteFileBytes(At("new.wav"), Edited(extracted));
    const ProcessResult replace = Sb0({"replace", "bank.sb0", c.name, "new.wav", "-o", "out"});
    std::filesystem::remove_all(At("out"));
    EXPECT_EQ(replace.ExitStatus, 0) << replace.Stderr;
    EXPECT_EQ(EntriesChanged(replace.Stdout), c.entries) << replace.Stdout;

    // --from takes the edited file for them, and --select writes that file.
    const std::string dir = std::string(c.file).substr(0, 1);
    const std::string edited = dir + "-edit";
    std::filesystem::remove_all(At(edited));
    std::filesystem::copy(At(dir), At(edited), std::filesystem::copy_options::recursive);
    std::filesystem::remove(At(edited + std::string(c.file).substr(1)));
    testing::WriteFileBytes(At(edited + "/bank/" + c.name), Edited(extracted));
    const ProcessResult from =
        Sb0({"replace", "bank.sb0", "--from", Native(edited + "/bank"), "-o", "out", "--dry-run"});
    EXPECT_EQ(from.ExitStatus, 0) << from.Stderr;
    EXPECT_EQ(EntriesChanged(from.Stdout), c.entries) << from.Stdout;

    std::vector<std::string> select{"extract",  "--dry-run", "-o",      "sel",
                                    "--select", c.name,      "bank.sb0"};
    if (dir == "p") select.insert(select.begin() + 1, "--parts");
    const ProcessResult selected = Sb0(select);
    EXPECT_NE(selected.Stdout.find(Shown(std::string("sel/") + (c.file + 2)) + "\n"),
              std::string::npos)
        << selected.Stdout;
  }

  // An in-bank entry's own name stands for its sound too, where no file has that name.
  const ProcessResult cat = Sb0({"cat", "bank.sb0", "a/b.wav"});
  EXPECT_EQ(testing::ToBytes(cat.Stdout), Read("x/bank/a_b.wav"));
  testing::WriteFileBytes(At("new.wav"), Edited(Read("x/bank/a_b.wav")));
  const ProcessResult replace = Sb0({"replace", "bank.sb0", "a/b.wav", "new.wav", "-o", "out"});
  EXPECT_EQ(EntriesChanged(replace.Stdout), std::set<int>{6}) << replace.Stderr;
}

// list and find show the name each file gets, and find finds a file by it.
TEST_F(NamesAgree, ListAndFindShowTheNameEachFileGets) {
  const ProcessResult tsv = Sb0({"list", "--tsv", "bank.sb0"});
  ASSERT_EQ(tsv.ExitStatus, 0) << tsv.Stderr;
  std::vector<std::string> extract;
  std::istringstream lines(tsv.Stdout);
  std::string line;
  std::getline(lines, line);
  EXPECT_TRUE(line.ends_with("\textract_file")) << line;
  while (std::getline(lines, line)) extract.push_back(line.substr(line.rfind('\t') + 1));
  EXPECT_EQ(extract, (std::vector<std::string>{"dup~2.wav", "dup.wav", "bank_1.wav", "bank_1.wav",
                                               "", "bank_2.wav", "a_b.wav"}));
  const ProcessResult table = Sb0({"list", "bank.sb0"});
  EXPECT_NE(table.Stdout.find("  dup.wav (extract: dup~2.wav)\n"), std::string::npos)
      << table.Stdout;
  const ProcessResult found = Sb0({"find", "dup~2", "bank.sb0"});
  EXPECT_EQ(found.ExitStatus, 0);
  EXPECT_EQ(found.Stdout, "bank.sb0\t0\tdup.wav\tdup.wav\t0.014\tdup~2.wav\n");
}

TEST_F(NamesAgree, ANameNothingStandsForOffersTheNumberedNamesToo) {
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"cat", "bank.sb0", "dup~3.wav"},
        std::vector<std::string>{"replace", "bank.sb0", "dup~3.wav", "new.wav", "-o", "out"}}) {
    SCOPED_TRACE(command.front());
    testing::WriteFileBytes(At("new.wav"), Read("x/bank/dup.wav"));
    const ProcessResult r = Sb0(command);
    EXPECT_EQ(r.ExitStatus, 2);
    EXPECT_NE(r.Stderr.find("; did you mean \"dup~2.wav\" or \"dup.wav\"?"), std::string::npos)
        << r.Stderr;
  }
}

}  // namespace
}  // namespace sb0::e2e
