// The command line end to end: banner, usage line, argument rules, exit statuses.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "e2e/harness.h"

namespace sb0::e2e {
namespace {

using testing::BankBuilder;
using testing::ExpectedWav;
using testing::PatternBytes;

class CommandLineTest : public ToolTest {
 protected:
  // A bank with one in-bank sound "a.wav"; returns the file the sound must become.
  Bytes WriteOneSoundBank(const std::string& relative) {
    const Bytes data = PatternBytes(21, 1);
    BankBuilder bank;
    bank.AddInBankSound("a.wav", data, {16, 1, 22050});
    bank.WriteTo(At(relative));
    return ExpectedWav(16, 1, 22050, data);
  }
};

TEST_F(CommandLineTest, NoArgumentPrintsBannerAndUsageAndTouchesNothing) {
  const ProcessResult r = Run({});
  ExpectRun(r, BannerLine() + kUsageLine);
  EXPECT_TRUE(testing::ListDirectory(dir_.Path()).empty());
}

TEST_F(CommandLineTest, BannerHasTitleAndRawSeparatorBytes) {
  const std::string& banner = BannerLine();
  ASSERT_GE(banner.size(), kBannerTitle.size() + 2 * kBannerSeparator.size() + 2);
  EXPECT_EQ(banner.substr(0, kBannerTitle.size() + 3), kBannerTitle + kBannerSeparator);
  EXPECT_EQ(banner.substr(banner.size() - 2), kLineEnd);
  // Two separators, each the raw byte 0xFE between blanks; no UTF-8 form of it anywhere.
  const std::string body =
      banner.substr(kBannerTitle.size(), banner.size() - kBannerTitle.size() - 2);
  EXPECT_EQ(std::count(body.begin(), body.end(), '\xFE'), 2);
  const std::size_t second = body.find(kBannerSeparator, kBannerSeparator.size());
  ASSERT_NE(second, std::string::npos);
  EXPECT_GT(second, kBannerSeparator.size()) << "the credit text is missing";
  EXPECT_LT(second + kBannerSeparator.size(), body.size()) << "the contact text is missing";
  EXPECT_EQ(banner.find("\xC3\xBE"), std::string::npos);
  EXPECT_EQ(banner.find('\r'), banner.size() - 2) << "one line, ended by CR LF";
}

// The third argument switches the banner off only when it is exactly "/q"; nothing after it
// counts, and the run is the same either way.
TEST_F(CommandLineTest, QuietSwitchIsExactlyTheThirdArgument) {
  struct Case {
    const char* what;
    std::vector<std::string> extra;  // arguments after bank and output directory
    bool quiet;
  };
  const Case cases[] = {
      {"no third argument", {}, false},
      {"/q", {"/q"}, true},
      {"upper-case Q", {"/Q"}, false},
      {"trailing blank", {"/q "}, false},
      {"longer", {"/qq"}, false},
      {"without slash", {"q"}, false},
      {"backslash form", {"\\q"}, false},
      {"four arguments, /q third", {"/q", "more"}, true},
      {"four arguments, /q fourth", {"x", "/q"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const Bytes wav = [&] {
      const Bytes data = PatternBytes(9, 2);
      BankBuilder bank;
      bank.AddInBankSound("a.wav", data);
      bank.WriteTo(dir / "bank.sb0");
      return ExpectedWav(16, 1, 22050, data);
    }();
    std::vector<std::string> args = {"bank.sb0", "out"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const ProcessResult r = RunTool(args, dir.Path());
    ExpectRun(r, (c.quiet ? "" : BannerLine()) + Prefix("bank.sb0") + "." + kLineEnd);
    ExpectFile(dir / "out/a.wav", wav);
    EXPECT_EQ(testing::ListTree(dir.Path()),
              (std::vector<std::string>{"bank.sb0", "out/", "out/a.wav"}));
  }
}

TEST_F(CommandLineTest, BankOnlyWritesToTheCurrentDirectory) {
  const Bytes wav = WriteOneSoundBank("bank.sb0");
  ExpectRun(Run({"bank.sb0"}), BannerLine() + Prefix("bank.sb0") + "." + kLineEnd);
  ExpectFile(At("a.wav"), wav);
}

// Arguments are bytes. Under Wine the host's UTF-8 arguments reach the Windows tool in its ANSI
// code page (1252), and names go back to the host in UTF-8: the progress line shows the code
// page's bytes, while the bank and the output directory are the host's own.
TEST_F(CommandLineTest, NonAsciiArgumentsNameTheSameFiles) {
  const std::string bankPath = "b\xC3\xA9.sb0", outDir = "\xC3\xB6ut";  // bé.sb0, öut
  const Bytes wav = WriteOneSoundBank(bankPath);
  const PerPlatform shown{bankPath, "b\xE9.sb0"};
  ExpectRun(Run({bankPath, outDir, "/q"}), Prefix(shown.Get()) + "." + kLineEnd);
  ExpectFile(At(outDir + "/a.wav"), wav);
}

TEST_F(CommandLineTest, EmptyOutputDirectoryIsTheCurrentDirectory) {
  const Bytes wav = WriteOneSoundBank("bank.sb0");
  ExpectRun(Run({"bank.sb0", "", "/q"}), Prefix("bank.sb0") + "." + kLineEnd);
  ExpectFile(At("a.wav"), wav);
}

// "/q" as the second argument is an output directory at the root, which a test may not create;
// an absolute text inside the test's directory takes the same path through the tool: the banner
// is printed, the leading separator is passed without a test, and the levels are made.
TEST_F(CommandLineTest, AbsoluteOutputDirectoryAsSecondArgument) {
  // Under Wine a host path such as /tmp/x reaches the tool as a text from the root of drive Z:,
  // which is the host's root: the same directory.
  if (!ToolRunsDirectly() && WinePrefix().empty()) {
    GTEST_SKIP() << "needs host paths: the tool as a native POSIX process, or under Wine";
  }
  const Bytes wav = WriteOneSoundBank("bank.sb0");
  const std::string slashed = At("q");
  std::string backslashed = At("r");
  std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
  for (const std::string& outDir : {slashed, backslashed}) {
    SCOPED_TRACE(outDir);
    ExpectRun(Run({"bank.sb0", outDir}), BannerLine() + Prefix("bank.sb0") + "." + kLineEnd);
  }
  ExpectFile(At("q/a.wav"), wav);
  ExpectFile(At("r/a.wav"), wav);
}

TEST_F(CommandLineTest, MissingBankWithOutputDirectoryCreatesTheDirectoryFirst) {
  ExpectRun(Run({"nobank.sb0", "out/sub"}),
            BannerLine() + Prefix("nobank.sb0") + kFailureMessage + kLineEnd);
  EXPECT_TRUE(testing::IsDirectory(At("out/sub")));
  EXPECT_TRUE(testing::ListDirectory(At("out/sub")).empty());
}

TEST_F(CommandLineTest, BankPathThatIsNoRegularFileIsAFailedOpen) {
  testing::MakeDirectory(At("dir.sb0"));
  for (const std::string& path : {std::string("dir.sb0"), std::string("")}) {
    SCOPED_TRACE("bank path '" + path + "'");
    ExpectRun(Run({path}), BannerLine() + Prefix(path) + kFailureMessage + kLineEnd);
  }
}

// Arguments longer than 255 bytes are used whole: the bank path in the progress line and for
// opening, the output directory for its levels.
TEST_F(CommandLineTest, LongArgumentsAreUsedWhole) {
  std::string bankDir, outDir;
  for (int i = 0; i < 30; ++i) bankDir += "bankdir" + std::to_string(i) + "/";
  for (int i = 0; i < 30; ++i) outDir += "outdir" + std::to_string(i) + "/";
  ASSERT_GT(bankDir.size(), 255u);
  ASSERT_GT(outDir.size(), 255u);
  testing::MakeDirectory(At(bankDir));
  const std::string bankPath = bankDir + "bank.sb0";
  const Bytes wav = WriteOneSoundBank(bankPath);
  const ProcessResult r = Run({bankPath, outDir});
  if (ToolIsWindows()) {
    // Windows: these paths pass the system's limit of 260 characters, so a level, the bank or
    // the output file cannot be opened (which one comes first depends on the system): the run
    // fails, and nothing is written.
    EXPECT_EQ(r.ExitStatus, 0);
    EXPECT_TRUE(r.Stdout.starts_with(BannerLine())) << r.Stdout;
    EXPECT_TRUE(r.Stdout.ends_with(kFailureMessage + kLineEnd)) << r.Stdout;
    EXPECT_FALSE(testing::PathExists(At(outDir + "a.wav")));
    return;
  }
  ExpectRun(r, BannerLine() + Prefix(bankPath) + "." + kLineEnd);
  ExpectFile(At(outDir + "a.wav"), wav);
}

// Console output that the platform refuses ends the process with exit status 1, never by a
// signal, however stdout is broken.
TEST_F(CommandLineTest, RefusedConsoleOutputGivesExitStatusOne) {
  // Under Wine the broken standard output set up here becomes the tool's standard output handle.
  if (!ToolRunsDirectly() && WinePrefix().empty()) {
    GTEST_SKIP() << "needs the tool as a native POSIX process, or under Wine";
  }
  WriteOneSoundBank("bank.sb0");
  struct Case {
    const char* what;
    void (*setup)();
  };
  const Case cases[] = {
      {"stdout closed", [] { ::close(STDOUT_FILENO); }},
      {"stdout a full device",
       [] {
         const int fd = ::open("/dev/full", O_WRONLY);
         ::dup2(fd, STDOUT_FILENO);
       }},
      {"stdout a pipe nobody reads",
       [] {
         int p[2];
         if (::pipe(p) != 0) ::_exit(126);
         ::dup2(p[1], STDOUT_FILENO);
         ::close(p[0]);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{}, std::vector<std::string>{"bank.sb0", "out"},
          std::vector<std::string>{"bank.sb0", "out", "/q"}}) {
      SCOPED_TRACE(args.size());
      ProcessOptions options;
      options.ChildSetup = c.setup;
      const ProcessResult r = Run(args, options);
      EXPECT_TRUE(r.Exited) << "ended by signal " << r.Signal;
      EXPECT_EQ(r.ExitStatus, 1);
    }
  }
}

}  // namespace
}  // namespace sb0::e2e
