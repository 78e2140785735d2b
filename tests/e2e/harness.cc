// The end-to-end harness.
#include "e2e/harness.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <exception>
#include <thread>

#include "e2e_config.h"

namespace sb0::e2e {

namespace {

// Runs the tool with no arguments in a throwaway directory and keeps its output up to and
// including the first CR LF: "T\r\nUsage..." finds the line end at 1 and yields the 3 bytes
// "T\r\n". Output without a CR LF gives an empty string, which the banner test's size check
// rejects.
std::string BannerFromTool() {
  testing::TempDir dir;
  const ProcessResult r = RunTool({}, dir.Path());
  const std::string& out = r.Stdout;
  const std::size_t end = out.find(kLineEnd);
  return end == std::string::npos ? std::string() : out.substr(0, end + kLineEnd.size());
}

}  // namespace

const std::string& BannerLine() {
  // The function-local static runs the tool once per test process, on the first call. Failures of
  // that run are therefore reported in whichever test asks first.
  static const std::string banner = BannerFromTool();
  return banner;
}

std::string Prefix(const std::string& bankPath) { return "--- " + bankPath + " - "; }

bool ToolIsWindows() { return SB0_E2E_TOOL_IS_WINDOWS != 0; }
std::string WinePrefix() {
  const std::vector<std::string> launcher = testing::SplitOnBlanks(SB0_E2E_LAUNCHER);
  // Matches whole words or the last path component, so "/usr/bin/wine" counts and "mywine" does
  // not.
  const bool wine = std::any_of(launcher.begin(), launcher.end(), [](const std::string& word) {
    return word == "wine" || word.ends_with("/wine") || word == "wine64" ||
           word.ends_with("/wine64");
  });
  if (!wine) return "";
  for (const std::string& word : launcher) {
    // 11 is the length of "WINEPREFIX=": "WINEPREFIX=/tmp/p" gives "/tmp/p".
    if (word.starts_with("WINEPREFIX=")) return word.substr(11);
  }
  if (const char* fromEnvironment = std::getenv("WINEPREFIX")) return fromEnvironment;
  const char* home = std::getenv("HOME");
  // A std::string must not be built from a null pointer, hence the test; without HOME the result
  // is "/.wine".
  return std::string(home != nullptr ? home : "") + "/.wine";
}

bool ToolIsSanitized() { return SB0_E2E_SANITIZED != 0; }
bool ToolRunsDirectly() {
  return !ToolIsWindows() && testing::SplitOnBlanks(SB0_E2E_LAUNCHER).empty();
}

namespace {

// Only the launcher text is split at blanks. The arguments are appended one by one, so an empty
// one or one like "/q " reaches the program unchanged.
std::vector<std::string> Command(const char* program, const std::vector<std::string>& args) {
  std::vector<std::string> command = testing::SplitOnBlanks(SB0_E2E_LAUNCHER);
  command.push_back(program);
  command.insert(command.end(), args.begin(), args.end());
  return command;
}

ProcessResult Run(const char* program, const std::vector<std::string>& args,
                  const std::string& workingDirectory, ProcessOptions options) {
  // Replaces any working directory the caller put in the options.
  options.WorkingDirectory = workingDirectory;
  ProcessResult r = testing::RunProcess(Command(program, args), options);
  // EXPECT rather than ASSERT, because a fatal assertion can't return from a function with a
  // result; the caller still gets `r` after a failure.
  EXPECT_FALSE(r.StartFailed) << "cannot start " << program;
  EXPECT_FALSE(r.TimedOut) << program << " did not end in time";
  return r;
}

}  // namespace

std::vector<std::string> ToolCommand(const std::vector<std::string>& args) {
  return Command(SB0_E2E_TOOL, args);
}

std::vector<std::string> CompanionCommand(const std::vector<std::string>& args) {
  return Command(SB0_E2E_COMPANION, args);
}

ProcessResult RunTool(const std::vector<std::string>& args, const std::string& workingDirectory,
                      ProcessOptions options) {
  return Run(SB0_E2E_TOOL, args, workingDirectory, std::move(options));
}

ProcessResult RunCompanion(const std::vector<std::string>& args,
                           const std::string& workingDirectory, ProcessOptions options) {
  return Run(SB0_E2E_COMPANION, args, workingDirectory, std::move(options));
}

// Expects an absolute host path: "/tmp/x" becomes "Z:\tmp\x", while "x" would become "Z:x", which
// Windows resolves against the drive's current directory.
std::string ToolPath(const std::string& hostPath) {
  if (!ToolIsWindows()) return hostPath;
  std::string path = "Z:" + hostPath;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

std::string NativePath(const std::string& path) {
  std::string native = path;
  if (ToolIsWindows()) std::replace(native.begin(), native.end(), '/', '\\');
  return native;
}

std::string ShownPath(const std::string& path) {
  // On Windows, where it is the separator, a backslash is shown as it is.
  if (ToolIsWindows()) return NativePath(path);
  std::string shown;
  // Both branches are std::string so that the conditional has one type.
  for (const char c : path) shown += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return shown;
}

void ExpectRun(const ProcessResult& result, const std::string& stdoutBytes) {
  EXPECT_TRUE(result.Exited) << "ended by signal " << result.Signal;
  EXPECT_EQ(result.ExitStatus, 0);
  EXPECT_EQ(result.Stdout, stdoutBytes);
  EXPECT_EQ(result.Stderr, "");
}

void ExpectFile(const std::string& path, const Bytes& bytes) {
  // The fatal assertion leaves only this function; the calling test goes on.
  ASSERT_TRUE(testing::IsRegularFile(path)) << path << " is missing";
  const Bytes got = testing::ReadFileBytes(path);
  EXPECT_EQ(got.size(), bytes.size()) << path;
  // Bounds the loop when the sizes differ: with 5 bytes against 3, only indexes 0 to 2 are
  // compared.
  const std::size_t common = std::min(got.size(), bytes.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (got[i] != bytes[i]) {
      ADD_FAILURE() << path << " differs first at byte " << i << ": " << int{got[i]} << " where "
                    << int{bytes[i]} << " is expected";
      // One report per file is enough; a shifted file would otherwise fail at nearly every byte.
      break;
    }
  }
}

std::string CompanionFile() { return SB0_E2E_COMPANION; }

void SettleWindowsEnd(const std::string& dir) {
  if (!ToolIsWindows()) return;
  const auto holdsPart = [&dir] {
    try {
      for (const std::string& name : testing::ListTree(dir)) {
        if (name.ends_with(".part")) return true;
      }
    } catch (const std::exception&) {
      return true;  // a name went while it was listed: the removal is under way
    }
    return false;
  };
  // The steady clock keeps the limit unaffected by changes to the system time.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Looks before it sleeps, so a clean tree costs no delay. Running out of time reports nothing;
  // the caller's own checks must notice a leftover.
  while (holdsPart() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace sb0::e2e
