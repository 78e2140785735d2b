// The companion as a native program of its system: BANK operands that are folders or patterns,
// paths as the user typed them, and names as the system shows them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "e2e/harness.h"
#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/stream_parts.h"

namespace sb0::e2e {
namespace {

using testing::BankBuilder;
using testing::PatternBytes;
using testing::StreamFileBuilder;

class NativeTest : public ToolTest {
 protected:
  ProcessResult Companion(const std::vector<std::string>& args) {
    return RunCompanion(args, dir_.Path());
  }
  // A bank of one in-bank sound, "<stem>.wav".
  void Bank(const std::string& path, const std::string& stem) {
    // Each level of the path, made as needed.
    for (std::size_t at = path.find('/'); at != std::string::npos; at = path.find('/', at + 1)) {
      if (!testing::PathExists(At(path.substr(0, at))))
        testing::MakeDirectory(At(path.substr(0, at)));
    }
    BankBuilder b;
    b.AddInBankSound(stem + ".wav", PatternBytes(40, 1));
    b.WriteTo(At(path));
  }
};

// A relative path as the companion prints it: '/' is written as the system's separator.
std::string Shown(const std::string& path) {
  if (!ToolIsWindows()) return path;
  std::string out;
  for (const char c : path) out += c == '/' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// The levels after the first as the companion joins them, with the system's separator; the
// first as typed.
std::string Joined(const std::string& typed, const std::string& rest) {
  return typed + Shown("/" + rest);
}

// The banks a find over every name printed, one a line, in the order searched.
std::vector<std::string> BanksSearched(const std::string& out) {
  std::vector<std::string> banks;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    banks.push_back(line.substr(0, line.find('\t')));
    at = end == std::string::npos ? out.size() : end + 1;
  }
  return banks;
}

TEST_F(NativeTest, FoldersAndPatternsStandForTheirBanks) {
  Bank("game/a.sb0", "a");
  Bank("game/b.SB0", "b");
  testing::WriteFileText(At("game/notes.txt"), "not a bank");
  Bank("game/sub/c.sb0", "c");
  Bank("game/sub/deep/d.sb0", "d");
  testing::MakeDirectory(At("empty"));
  const bool windows = ToolIsWindows();
  struct Row {
    const char* what;
    std::vector<std::string> operands;  // after "find ''"
    std::vector<std::string> banks;     // as shown, in the order searched
    std::string err;                    // all of standard error
    int status;
  };
  const std::string noBank =
      "holds no bank: no file in it ends in .sb0 (-r searches its subfolders too)\n";
  std::vector<Row> rows = {
      {"a folder: its banks in name order, any letter case, other files left out",
       {"game"},
       {Joined("game", "a.sb0"), Joined("game", "b.SB0")},
       "",
       0},
      {"-r: then the subfolders, each in turn",
       {"-r", "game"},
       {Joined("game", "a.sb0"), Joined("game", "b.SB0"), Joined("game", "sub/c.sb0"),
        Joined("game", "sub/deep/d.sb0")},
       "",
       0},
      {"a folder given with its separator is not given two",
       {"game/sub/"},
       {"game/sub/c.sb0"},
       "",
       0},
      {"a folder without a bank is an error naming it; the others go on",
       {"empty", "game/sub"},
       {Joined("game/sub", "c.sb0")},
       "empty: error: " + noBank,
       2},
      {"a bank named as it is, and one that is missing, stay banks",
       {"game/notes.txt", "gone.sb0", "game/a.sb0"},
       {"game/a.sb0"},
       "",
       2},
  };
  if (windows) {
    rows.push_back({"a pattern: the names it matches, in name order",
                    {"game\\*.sb0"},
                    {"game\\\\a.sb0", "game\\\\b.SB0"},
                    "",
                    0});
    rows.push_back({"'/' separates in a pattern too, and '?' is one character",
                    {"game/?.sb0"},
                    {"game/a.sb0", "game/b.SB0"},
                    "",
                    0});
    rows.push_back({"a wildcard in a folder's level matches folders",
                    {"game\\s*\\*.sb0", "g*"},
                    {"game\\\\sub\\\\c.sb0", "game\\\\a.sb0", "game\\\\b.SB0"},
                    "",
                    0});
    rows.push_back({"a pattern that matches nothing is an error naming it",
                    {"game\\*.wav", "game\\a.sb0"},
                    {"game\\\\a.sb0"},
                    "game\\\\*.wav: error: no file matches it\n",
                    2});
  } else {
    // A link to a folder is followed where it is given, never inside the folder -r walks.
    Bank("other/e.sb0", "e");
    ASSERT_EQ(::symlink("../../other", At("game/sub/up").c_str()), 0);
    ASSERT_EQ(::symlink("game/sub", At("linked").c_str()), 0);
    rows.push_back({"a link to a folder: followed when given, not inside a folder",
                    {"-r", "linked"},
                    {"linked/c.sb0", "linked/deep/d.sb0"},
                    "",
                    0});
    rows.push_back(
        {"'*' is a byte of a name: the shell expands patterns", {"game/*.sb0"}, {}, "", 2});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    std::vector<std::string> args = {"find", ""};
    args.insert(args.end(), row.operands.begin(), row.operands.end());
    const ProcessResult r = Companion(args);
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, row.status) << r.Stderr;
    EXPECT_EQ(BanksSearched(r.Stdout), row.banks) << r.Stdout;
    if (row.status == 2 && row.err.empty()) {
      EXPECT_NE(r.Stderr.find("error: cannot read the bank"), std::string::npos) << r.Stderr;
    } else {
      EXPECT_EQ(r.Stderr, row.err);
    }
  }
}

TEST_F(NativeTest, EveryCommandTakesFolders) {
  Bank("game/a.sb0", "a");
  Bank("game/sub/c.sb0", "c");
  const std::vector<std::string> before = testing::ListTree(dir_.Path());
  struct Row {
    const char* what;
    std::vector<std::string> args;
    std::string outStart;  // the start of standard output
  };
  const Row rows[] = {
      {"list", {"list", "--tsv", "-r", "game"}, "bank\tindex"},
      {"check, the folder before OUTDIR",
       {"check", "-r", "game", "out"},
       Joined("game", "a.sb0: ")},
      {"extract --dry-run",
       {"extract", "-r", "--dry-run", "-o", "out", "game"},
       Shown("out/a/a.wav")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ProcessResult r = Companion(row.args);
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
    EXPECT_EQ(r.Stderr, "");
    EXPECT_TRUE(r.Stdout.starts_with(row.outStart)) << r.Stdout;
    EXPECT_NE(r.Stdout.find(Joined("game", "sub/c.sb0")), std::string::npos) << r.Stdout;
  }
  EXPECT_EQ(testing::ListTree(dir_.Path()), before);

  const ProcessResult r = Companion({"extract", "-q", "-r", "-o", "out", "game", "empty"});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 2);
  EXPECT_EQ(r.Stderr,
            "empty: error: cannot read the bank: " +
                std::string(ToolIsWindows() ? "File not found" : "No such file or directory") +
                "\n");
  EXPECT_TRUE(testing::IsRegularFile(At("out/a/a.wav")));
  EXPECT_TRUE(testing::IsRegularFile(At("out/c/c.wav")));
}

// A bank path typed with '/' (Git Bash, a README): the companion splits it where the system does,
// so its stream files are found beside it and its files land in the bank's own directory.
TEST_F(NativeTest, SlashSeparatesABankPath) {
  testing::MakeDirectory(At("sub"));
  StreamFileBuilder stream;
  const testing::StreamPartSpec part = testing::SoundPart();
  const std::uint32_t at = stream.Append(part);
  stream.WriteTo(At("sub/b.str"));
  BankBuilder bank;
  bank.AddInBankSound("s.wav", PatternBytes(40, 1));
  bank.AddStreamPart("b.str", at, testing::StreamPartSize(part));
  bank.WriteTo(At("sub/b.sb0"));
  struct Row {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;  // all of standard output
    std::string err;  // all of standard error
  };
  const bool windows = ToolIsWindows();
  const Row rows[] = {
      {"find reads the part in the stream file beside the bank (a missing one has no length)",
       {"find", "b_1", "sub/b.sb0"},
       0,
       "sub/b.sb0\t1\tb.str\tb_1.wav\t0.004\n",
       ""},
      // sb0decode keeps the format's rule there, and check says what it would do.
      {"check reads it",
       {"check", "sub/b.sb0", "out"},
       windows ? 1 : 0,
       "2 output files: 1 in-bank sound, 1 group of 1 streamed part; 0 entries skipped; " +
           std::string(windows ? "1 warning" : "0 warnings") + "; 0 errors\n",
       windows ? "sub/b.sb0: warning: sb0decode takes the '/' in this bank path for an ordinary "
                 "byte: it would write the group files as \"out\\\\sub/b_1.wav\" and look for "
                 "the stream files in the current directory; give it the path as "
                 "\"sub\\\\b.sb0\"\n"
               : ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ProcessResult r = Companion(row.args);
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, row.status) << r.Stderr;
    EXPECT_EQ(r.Stderr, row.err);
    EXPECT_EQ(r.Stdout, row.out);
  }
  // extract does as the companion reads the path, and says nothing of sb0decode.
  const ProcessResult r = Companion({"extract", "-q", "-o", "out", "sub/b.sb0"});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_EQ(r.Stderr, "");
  EXPECT_EQ(testing::ListTree(At("out")), (std::vector<std::string>{"b/", "b/b_1.wav", "b/s.wav"}));
}

}  // namespace
}  // namespace sb0::e2e
