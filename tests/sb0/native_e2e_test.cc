// The companion as a native program of its system: BANK operands that are folders or patterns,
// paths as the user typed them, and names as the system shows them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "e2e/harness.h"
#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/stream_parts.h"

namespace sb0::e2e {
namespace {

using testing::BankBuilder;
using testing::PatternBytes;
using testing::ReadFileBytes;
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
std::string Shown(std::string path) {
  if (ToolIsWindows()) std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// The levels after the first as the companion joins them, with the system's separator; the
// first as typed.
std::string Joined(const std::string& typed, const std::string& rest) {
  return typed + Shown("/" + rest);
}

// The banks a find over every name printed, one a line, in the order searched; the tab-separated
// form's two backslashes for one undone.
std::vector<std::string> BanksSearched(const std::string& out) {
  std::vector<std::string> banks;
  std::size_t at = 0;
  while (at < out.size()) {
    const std::size_t end = out.find('\n', at);
    const std::string line = out.substr(at, end - at);
    std::string bank;
    for (std::size_t i = 0; i < line.size() && line[i] != '\t'; ++i) {
      bank.push_back(line[i]);
      if (line[i] == '\\') ++i;
    }
    banks.push_back(bank);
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
                    {"game\\a.sb0", "game\\b.SB0"},
                    "",
                    0});
    rows.push_back({"'/' separates in a pattern too, and '?' is one character",
                    {"game/?.sb0"},
                    {"game/a.sb0", "game/b.SB0"},
                    "",
                    0});
    rows.push_back({"a wildcard in a folder's level matches folders",
                    {"game\\s*\\*.sb0", "g*"},
                    {"game\\sub\\c.sb0", "game\\a.sb0", "game\\b.SB0"},
                    "",
                    0});
    rows.push_back({"a pattern that matches nothing is an error naming it",
                    {"game\\*.wav", "game\\a.sb0"},
                    {"game\\a.sb0"},
                    "game\\*.wav: error: no file matches it\n",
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
      {"list", {"list", "-r", "game"}, Joined("game", "a.sb0: version")},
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
       "sub/b.sb0\t1\tb.str\tb_1.wav\t0.004\tb_1.wav\n",
       ""},
      // sb0decode keeps the format's rule there, and check says what it would do.
      {"check reads it",
       {"check", "sub/b.sb0", "out"},
       windows ? 1 : 0,
       "2 output files: 1 in-bank sound, 1 group of 1 streamed part; 0 entries skipped; " +
           std::string(windows ? "1 warning" : "0 warnings") + "; 0 errors\n",
       windows ? "sub/b.sb0: warning: sb0decode takes the '/' in this bank path for an ordinary "
                 "byte: it would write the group files as \"out\\sub/b_1.wav\" and look for "
                 "the stream files in the current directory; give it the path as "
                 "\"sub\\b.sb0\"\n"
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

// Paths with characters outside any ANSI code page: Windows hands the companion its command line
// in UTF-16, and the companion opens what it names with the system's wide calls; names inside the
// bank stay bytes of the ANSI code page (1252 under Wine: 0xE9 is é). Paths print as typed; on
// POSIX every byte outside printable ASCII is escaped, as documented there.
TEST_F(NativeTest, PathsOutsideTheCodePageAreUsedAndShownAsTyped) {
  const std::string folder = "\xE6\x97\xA5\xE6\x9C\xAC";                // 日本
  const std::string user = "\xD0\x9F\xD0\xB0\xD0\xBF\xD0\xBA\xD0\xB0";  // Папка
  const std::string note = "\xF0\x9F\x8E\xB5";                          // 🎵
  testing::MakeDirectory(At(folder));
  StreamFileBuilder stream;
  const testing::StreamPartSpec part = testing::SoundPart();
  const std::uint32_t at = stream.Append(part);
  const bool windows = ToolIsWindows();
  // The stream name's byte 0xFC is ü: the file on disk has that character on Windows.
  stream.WriteTo(At(folder + "/" + (windows ? "m\xC3\xBCsik.str" : "m\xFCsik.str")));
  BankBuilder bank;
  bank.AddInBankSound("caf\xE9.wav", PatternBytes(40, 1));
  bank.AddStreamPart("m\xFCsik.str", at, testing::StreamPartSize(part));
  bank.WriteTo(At(folder + "/" + note + ".sb0"));
  const std::string bankPath = folder + (windows ? "\\" : "/") + note + ".sb0";
  // As typed on Windows; byte by byte on POSIX.
  const auto shown = [windows](const std::string& text) {
    if (windows) return text;
    std::string out;
    char hex[8];
    for (const char c : text) {
      const auto b = static_cast<unsigned char>(c);
      if (b >= 0x20 && b < 0x7F) {
        out.push_back(c);
      } else {
        std::snprintf(hex, sizeof hex, "\\x%02x", b);
        out += hex;
      }
    }
    return out;
  };

  ProcessResult r = Companion({"check", bankPath, user});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout,
            "2 output files: 1 in-bank sound, 1 group of 1 streamed part; 0 entries skipped; 0 "
            "warnings; 0 errors\n");

  // The name byte 0xE9 is é on Windows, the byte itself on POSIX.
  const std::string cafe = windows ? "caf\xC3\xA9.wav" : "caf\xE9.wav";
  const std::string cafeShown = windows ? cafe : "caf\\xe9.wav";
  const std::string sep = windows ? "\\" : "/";
  const std::string where = shown(user) + sep + shown(note) + sep;
  r = Companion({"extract", "--dry-run", "-o", user, bankPath});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_EQ(r.Stdout, where + cafeShown + "\n" + where + shown(note) + "_1.wav\n" +
                          shown(bankPath) + ": 2 files to write\n" +
                          "1 bank: 2 files to write, nothing written; 0 warnings; 0 errors\n");

  r = Companion({"extract", "-q", "-o", user, "--manifest", user + "/" + note + ".json", bankPath});
  ASSERT_TRUE(r.Exited);
  EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
  EXPECT_EQ(r.Stderr, "");
  std::vector<std::string> files{note + "/", note + "/" + note + "_1.wav", note + "/" + cafe,
                                 note + ".json"};
  std::sort(files.begin(), files.end());
  EXPECT_EQ(testing::ListTree(At(user)), files);
  // The manifest's text is the path itself on Windows, and hex its UTF-8; on POSIX the text
  // form of its bytes.
  const testing::Bytes bytes = testing::ReadFileBytes(At(user + "/" + note + ".json"));
  const nlohmann::json manifest = nlohmann::json::parse(bytes.begin(), bytes.end());
  const nlohmann::json& path = manifest.at("files").at(0).at("path");
  const std::string written = user + sep.substr(0, 1) + note + sep.substr(0, 1) + cafe;
  EXPECT_EQ(path.at("text").get<std::string>(), windows ? written : where + cafeShown);
  std::string hex;
  char digits[4];
  for (const char c : written) {
    std::snprintf(digits, sizeof digits, "%02x", static_cast<unsigned char>(c));
    hex += digits;
  }
  EXPECT_EQ(path.at("hex").get<std::string>(), hex);
}

// Long paths: the companion writes every output sb0decode could write, also where its temporary
// name is 14 bytes longer, and on Windows past the 260 characters of the old limit, which
// sb0decode's own calls keep (the \\?\ form, and a manifest that declares long paths). check
// says what sb0decode does, and --dry-run what extract does.
TEST_F(NativeTest, LongPathsAreWrittenWhereTheSystemTakesThem) {
  const bool windows = ToolIsWindows();
  const std::string sep = windows ? "\\" : "/";
  struct Row {
    std::size_t length;  // of the output path as the run forms it: OUTDIR, separator, "a.wav"
    bool toolFails;      // sb0decode's calls refuse it
  };
  // 259 characters and a terminator fit the ANSI calls' buffer of 260; 260 do not.
  const Row rows[] = {{246, false}, {259, false}, {260, windows}, {300, windows}};
  BankBuilder bank;
  bank.AddInBankSound("a.wav", PatternBytes(40, 1));
  bank.WriteTo(At("a.sb0"));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.length);
    // Built one append at a time: g++ 12 warns wrongly about a literal + std::to_string. Its
    // levels are of at most 100 characters, far from the longest name.
    std::string outDir = "d";
    outDir += std::to_string(row.length);
    for (std::size_t left = row.length - 5 - 1 - 4; left > 0;) {
      const std::size_t level = std::min<std::size_t>(left - 1, 100);
      outDir += "/";
      outDir += std::string(level, 'x');
      left -= level + 1;
    }
    const std::string shownPath = Shown(outDir) + sep + "a.wav";
    ASSERT_EQ(shownPath.size(), row.length);
    ProcessResult r = Companion({"check", "a.sb0", outDir});
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, row.toolFails ? 2 : 0) << r.Stderr;
    if (row.toolFails) {
      // The system's reason in between, in its own words.
      EXPECT_TRUE(r.Stderr.starts_with(shownPath +
                                       ": error: entry 0: sb0decode's calls refuse a path of 260 "
                                       "characters or more: "))
          << r.Stderr;
      EXPECT_TRUE(r.Stderr.ends_with(": sb0decode fails there; sb0 extract writes it\n"))
          << r.Stderr;
      EXPECT_EQ(std::count(r.Stderr.begin(), r.Stderr.end(), '\n'), 1) << r.Stderr;
    } else {
      EXPECT_EQ(r.Stderr, "");
    }
    r = Companion({"extract", "--flat", "--dry-run", "-o", outDir, "a.sb0"});
    EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
    EXPECT_EQ(r.Stderr, "");
    EXPECT_TRUE(r.Stdout.starts_with(shownPath + "\n")) << r.Stdout;
    r = Companion({"extract", "-q", "--flat", "-o", outDir, "a.sb0"});
    EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
    EXPECT_EQ(r.Stderr, "");
    EXPECT_EQ(testing::ListDirectory(At(outDir)), std::vector<std::string>{"a.wav"});
  }
}

// A file name of 242 to 255 bytes: the temporary name keeps less of it, so that it is no longer
// than the system takes; 256 fail in every tool alike, and check says so.
TEST_F(NativeTest, ALongFileNameIsStagedUnderAShorterOne) {
  StreamFileBuilder stream;
  const testing::StreamPartSpec part = testing::SoundPart();
  const std::uint32_t at = stream.Append(part);
  stream.WriteTo(At("s.str"));
  struct Row {
    std::size_t base;  // of the bank's name; its group file is <base>_1.wav
    int checkStatus, status;
  };
  // On Windows the output path "o249\<255 characters>" is past sb0decode's 259 characters too.
  const int toolLimit = ToolIsWindows() ? 2 : 0;
  const Row rows[] = {{240, 0, 0}, {249, toolLimit, 0}, {250, 2, 2}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.base);
    const std::string base(row.base, 'b');
    BankBuilder bank;
    bank.AddStreamPart("s.str", at, testing::StreamPartSize(part));
    bank.WriteTo(At(base + ".sb0"));
    std::string out = "o";
    out += std::to_string(row.base);
    const ProcessResult check = Companion({"check", base + ".sb0", out});
    EXPECT_EQ(check.ExitStatus, row.checkStatus) << check.Stderr;
    if (row.status == 2) {
      EXPECT_NE(check.Stderr.find("the system refuses the output path"), std::string::npos)
          << check.Stderr;
    }
    const ProcessResult r = Companion({"extract", "-q", "--flat", "-o", out, base + ".sb0"});
    EXPECT_EQ(r.ExitStatus, row.status) << r.Stderr;
    EXPECT_EQ(testing::ListDirectory(At(out)), row.status == 0
                                                   ? std::vector<std::string>{base + "_1.wav"}
                                                   : std::vector<std::string>{});
    std::remove(At(base + ".sb0").c_str());
  }
}

// The executable declares that it takes long paths, so that the system's own limit does not
// apply to it where long paths are enabled.
TEST_F(NativeTest, TheWindowsProgramDeclaresLongPathAwareness) {
  if (!ToolIsWindows()) GTEST_SKIP() << "a manifest of a Windows program";
  const testing::Bytes exe = testing::ReadFileBytes(CompanionFile());
  const std::string text(exe.begin(), exe.end());
  EXPECT_NE(text.find("<ws2:longPathAware>true</ws2:longPathAware>"), std::string::npos);
}

// A name of the form of a short 8.3 alias reaches the file whose alias it is (Windows): the run
// writes it under the next numbered name instead, whether its plan foresees the alias (a long name
// of the run written before it) or only the commit finds it (a file that was there). Wine's alias
// of "longfilename.wav" is "LONG~42M.WAV". POSIX has no aliases: both names are written as they
// are.
TEST_F(NativeTest, NoFileIsLostToAShortAlias) {
  const bool windows = ToolIsWindows();
  const std::string sep = windows ? "\\" : "/";
  const testing::Bytes longData = PatternBytes(40, 1), aliasData = PatternBytes(42, 2);
  {
    BankBuilder bank;
    bank.AddInBankSound("longfilename.wav", longData);
    bank.AddInBankSound("LONG~42M.WAV", aliasData);
    bank.WriteTo(At("both.sb0"));
  }
  const std::string aliasMoved = "LONG~42M~2.WAV";
  const std::string planned =
      "out" + sep +
      "longfilename.wav: warning: entry 1 would be written as \"LONG~42M.WAV\", "
      "which may be the short name the system gives entry 0, written before it: the file of "
      "that name would be replaced: entry 1's sound is written as \"" +
      aliasMoved + "\" instead\n";
  ProcessResult r = Companion({"extract", "--flat", "--dry-run", "-o", "out", "both.sb0"});
  EXPECT_EQ(r.ExitStatus, windows ? 1 : 0) << r.Stderr;
  EXPECT_EQ(r.Stderr, windows ? planned : "");
  r = Companion({"extract", "-q", "--flat", "-o", "out", "both.sb0"});
  EXPECT_EQ(r.ExitStatus, windows ? 1 : 0) << r.Stderr;
  EXPECT_EQ(r.Stderr, windows ? planned : "");
  EXPECT_EQ(testing::ListDirectory(At("out")),
            (std::vector<std::string>{windows ? aliasMoved : "LONG~42M.WAV", "longfilename.wav"}));
  EXPECT_EQ(ReadFileBytes(At("out/longfilename.wav")),
            testing::ExpectedWav(16, 1, 22050, longData));

  // Only the commit can tell: the long file is the user's, there before the run.
  testing::MakeDirectory(At("mine"));
  testing::WriteFileText(At("mine/longfilename.wav"), "the user's own");
  {
    BankBuilder bank;
    bank.AddInBankSound("LONG~42M.WAV", aliasData);
    bank.WriteTo(At("alias.sb0"));
  }
  r = Companion({"extract", "-q", "--flat", "-o", "mine", "--manifest", "m.json", "alias.sb0"});
  EXPECT_EQ(r.ExitStatus, windows ? 1 : 0) << r.Stderr;
  EXPECT_EQ(r.Stderr, windows ? "alias.sb0: warning: \"mine\\LONG~42M.WAV\" is the short name of "
                                "\"longfilename.wav\" there, which the system would replace: "
                                "entry 0's file is written as \"" +
                                    aliasMoved + "\" instead\n"
                              : "");
  EXPECT_EQ(testing::ReadFileBytes(At("mine/longfilename.wav")),
            testing::ToBytes("the user's own"));
  const std::string written = windows ? aliasMoved : "LONG~42M.WAV";
  EXPECT_EQ(ReadFileBytes(At("mine/" + written)), testing::ExpectedWav(16, 1, 22050, aliasData));
  // The manifest gives the name the file got.
  const testing::Bytes manifest = ReadFileBytes(At("m.json"));
  EXPECT_NE(std::string(manifest.begin(), manifest.end()).find(written), std::string::npos);
}

// Names the system stores otherwise than given (Windows): trailing dots and blanks are dropped as
// the system drops them, and then share a name by the usual rule; check and extract say so in the
// same words. An output directory that ends in a blank is made without it, so check foresees that
// sb0decode's files are not found there, and extract writes into the directory the system made.
TEST_F(NativeTest, TrailingDotsAndBlanksAreDroppedAsTheSystemDoes) {
  const bool windows = ToolIsWindows();
  BankBuilder bank;
  bank.AddInBankSound("y.wav.", PatternBytes(40, 1));
  bank.AddInBankSound("y.wav", PatternBytes(42, 2));
  bank.AddInBankSound("z .wav. ", PatternBytes(44, 3));
  bank.WriteTo(At("b.sb0"));
  const std::string dropped =
      "b.sb0: warning: entry 0: the name \"y.wav.\" is written as "
      "\"y.wav\", since the file system drops trailing dots and blanks\n";
  const std::string droppedZ =
      "b.sb0: warning: entry 2: the name \"z .wav. \" is written as "
      "\"z .wav\", since the file system drops trailing dots and blanks\n";
  ProcessResult check = Companion({"check", "b.sb0", "out"});
  ProcessResult r = Companion({"extract", "-q", "-o", "out", "b.sb0"});
  if (!windows) {
    EXPECT_EQ(check.ExitStatus, 0) << check.Stderr;
    EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
    EXPECT_EQ(testing::ListDirectory(At("out/b")),
              (std::vector<std::string>{"y.wav", "y.wav.", "z .wav. "}));
  } else {
    // The same lines for the names, and the one for the shared name in each command's words of
    // where the file goes.
    EXPECT_EQ(check.ExitStatus, 1);
    EXPECT_NE(check.Stderr.find(dropped), std::string::npos) << check.Stderr;
    EXPECT_NE(check.Stderr.find(droppedZ), std::string::npos) << check.Stderr;
    EXPECT_EQ(r.ExitStatus, 1);
    EXPECT_EQ(r.Stderr, dropped + droppedZ +
                            "out\\b\\y.wav: warning: entries 0 (\"y.wav.\") and 1 (\"y.wav\") "
                            "would both be written as \"y.wav\": entry 0's sound is written as "
                            "\"y~2.wav\" instead\n");
    EXPECT_EQ(testing::ListDirectory(At("out/b")),
              (std::vector<std::string>{"y.wav", "y~2.wav", "z .wav"}));
    EXPECT_EQ(ReadFileBytes(At("out/b/y~2.wav")),
              testing::ExpectedWav(16, 1, 22050, PatternBytes(40, 1)));
  }

  // An output directory that ends in a blank.
  check = Companion({"check", "b.sb0", "blank "});
  r = Companion({"extract", "-q", "--flat", "-o", "blank ", "b.sb0"});
  if (windows) {
    EXPECT_EQ(check.ExitStatus, 2);
    EXPECT_NE(check.Stderr.find("blank : error: the output directory's name ends in a blank, which "
                                "the file system drops: the extraction makes \"blank\", then opens "
                                "its files as \"blank \\x.wav\", in a directory of its name as "
                                "given, which is not there, and writes nothing\n"),
              std::string::npos)
        << check.Stderr;
    EXPECT_EQ(r.ExitStatus, 1) << r.Stderr;
    EXPECT_TRUE(
        r.Stderr.starts_with("blank : warning: the output directory: the name \"blank \" "
                             "is written as \"blank\", since the file system drops "
                             "trailing dots and blanks\n"))
        << r.Stderr;
    EXPECT_EQ(testing::ListDirectory(At("blank")).size(), 3u);
  } else {
    EXPECT_EQ(check.ExitStatus, 0) << check.Stderr;
    EXPECT_EQ(r.ExitStatus, 0) << r.Stderr;
    EXPECT_EQ(testing::ListDirectory(At("blank ")).size(), 3u);
  }
}

// A bank made on Windows names its stream file "Music.STR" while the file is "music.str": where the
// file system tells letter cases apart, the companion reads the one file whose name differs only
// in letter case, with a warning; with two such files it reads none and names both. sb0decode, and
// check, which foresees it, take the name as it is.
TEST_F(NativeTest, ABankMadeOnWindowsFindsItsStreamFileInAnotherLetterCase) {
  const bool windows = ToolIsWindows();
  StreamFileBuilder stream;
  const testing::StreamPartSpec part = testing::SoundPart();
  const std::uint32_t at = stream.Append(part);
  const auto bankNaming = [&](const std::string& bankPath, const std::string& streamName) {
    BankBuilder bank;
    bank.AddStreamPart(streamName, at, testing::StreamPartSize(part));
    bank.WriteTo(At(bankPath));
  };
  // What the group file holds when the name is right.
  stream.WriteTo(At("music.str"));
  bankNaming("right.sb0", "music.str");
  ASSERT_EQ(Companion({"extract", "-q", "--flat", "-o", "want", "right.sb0"}).ExitStatus, 0);
  const testing::Bytes want = ReadFileBytes(At("want/right_1.wav"));

  bankNaming("b.sb0", "Music.STR");
  ProcessResult r = Companion({"extract", "-q", "--flat", "-o", "out", "b.sb0"});
  EXPECT_EQ(r.ExitStatus, windows ? 0 : 1) << r.Stderr;
  EXPECT_EQ(r.Stderr, windows ? ""
                              : "Music.STR: warning: the stream file of entry 0 is not there: "
                                "\"music.str\", whose name differs only in letter case, is "
                                "read instead\n");
  EXPECT_EQ(ReadFileBytes(At("out/b_1.wav")), want);
  if (windows) return;  // the system finds a name in any letter case itself

  const ProcessResult check = Companion({"check", "b.sb0"});
  EXPECT_EQ(check.ExitStatus, 2);
  EXPECT_EQ(check.Stderr,
            "Music.STR: error: cannot open the stream file of entry 0: No such file or "
            "directory; did you mean \"music.str\" (the name differs only in letter "
            "case)? sb0 extract reads it\n");
  const ProcessResult tool = RunTool({"b.sb0", "tool", "/q"}, dir_.Path());
  EXPECT_NE(tool.Stdout.find("Something really wrong"), std::string::npos) << tool.Stdout;

  // A level of the name in another letter case too.
  testing::MakeDirectory(At("sound"));
  stream.WriteTo(At("sound/music.str"));
  bankNaming("deep.sb0", "Sound/Music.STR");
  r = Companion({"extract", "-q", "--flat", "-o", "deep", "deep.sb0"});
  EXPECT_EQ(r.ExitStatus, 1) << r.Stderr;
  EXPECT_EQ(ReadFileBytes(At("deep/deep_1.wav")), want);

  // Two files that differ from the name only in letter case: neither is read, both are named.
  stream.WriteTo(At("MUSIC.str"));
  r = Companion({"extract", "-q", "--flat", "-o", "two", "b.sb0"});
  EXPECT_EQ(r.ExitStatus, 2);
  EXPECT_EQ(r.Stderr,
            "Music.STR: error: cannot open the stream file of entry 0: No such file or "
            "directory (\"MUSIC.str\" and \"music.str\" differ from it only in letter "
            "case): \"two/b_1.wav\" is not written\n");
  EXPECT_FALSE(testing::PathExists(At("two/b_1.wav")));
}

// The small things: list's heading in the singular where it counts one, --select's "did you mean",
// a device as the manifest refused before anything is written, and on Windows the hint for an
// argument that a backslash before its closing quote ran into the next.
TEST_F(NativeTest, SmallThingsAUserMeets) {
  const bool windows = ToolIsWindows();
  StreamFileBuilder stream;
  const testing::StreamPartSpec part = testing::SoundPart();
  const std::uint32_t at = stream.Append(part);
  stream.WriteTo(At("a.str"));
  BankBuilder bank;
  bank.AddInBankSound("door.wav", PatternBytes(40, 1));
  bank.AddStreamPart("a.str", at, testing::StreamPartSize(part));
  bank.WriteTo(At("a.sb0"));
  const std::vector<std::string> before = testing::ListTree(dir_.Path());
  const std::string quoteHint =
      "the argument holds a '\"', which no name can hold: a backslash just before a closing quote "
      "makes that quote part of the argument, which then takes in what follows it (\"C:\\My "
      "Banks\\\" x.sb0 is one argument); leave the last backslash out (\"C:\\My Banks\") or double "
      "it (\"C:\\My Banks\\\\\")\n";
  struct Row {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string outStart;  // the start of standard output
    std::string err;       // all of standard error
  };
  std::vector<Row> rows = {
      {"list counts one in the singular",
       {"list", "a.sb0"},
       0,
       "a.sb0: version 0x00120006, EntryCount 2: 1 in-bank sound, 1 streamed part in 1 group "
       "file, 0 skipped\n",
       ""},
      {"--select that selects nothing offers the closest names",
       {"extract", "--dry-run", "-o", "out", "--select", "dor.wav", "--select", "a_1", "a.sb0"},
       1,
       Shown("out/a/a_1.wav\n"),
       "sb0: warning: --select \"dor.wav\" selects no file; did you mean \"door.wav\"?\n"},
  };
  const std::vector<std::string> devices =
      windows ? std::vector<std::string>{"NUL", "con.json", "sub\\COM1.json"}
              : std::vector<std::string>{"/dev/null", "."};
  for (const std::string& device : devices) {
    rows.push_back({"a device or a directory as the manifest",
                    {"extract", "-o", "out", "--manifest", device, "a.sb0"},
                    2,
                    "",
                    "sb0: error: cannot write the manifest \"" + device + "\": " +
                        (device == "." ? "it is a directory"
                                       : "it is not a regular file (a FIFO or a device)") +
                        "\nsb0: error: nothing is written\n"});
  }
  if (windows) {
    rows.push_back({"a BANK the closing quote ran into",
                    {"list", "C:\\Banks\" a.sb0"},
                    2,
                    "",
                    "C:\\Banks\" a.sb0: error: " + quoteHint});
    rows.push_back({"an output directory the closing quote ran into",
                    {"extract", "-o", "out\\\" a.sb0", "a.sb0"},
                    2,
                    "",
                    "out\\\" a.sb0: error: " + quoteHint});
  }
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    const ProcessResult r = Companion(row.args);
    ASSERT_TRUE(r.Exited);
    EXPECT_EQ(r.ExitStatus, row.status) << r.Stderr;
    EXPECT_TRUE(r.Stdout.starts_with(row.outStart)) << r.Stdout;
    EXPECT_EQ(r.Stderr, row.err);
  }
  EXPECT_EQ(testing::ListTree(dir_.Path()), before);
}

}  // namespace
}  // namespace sb0::e2e
