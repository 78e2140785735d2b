// The end-to-end harness: runs the tool under test in a test's own directory and states the
// console pieces it must print, byte for byte.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/run_process.h"
#include "support/wav_fields.h"

namespace sb0::e2e {

using testing::Bytes;
using testing::ProcessOptions;
using testing::ProcessResult;

// The console pieces, written out here rather than taken from the tool's own constants.
inline const std::string kLineEnd = "\r\n";
inline const std::string kUsageLine = "Usage: tool file.sb0 [outdir]\r\n";
inline const std::string kVersionMessage = "Bad sb0 file\r\n";
inline const std::string kFailureMessage =
    "\r\nSomething really wrong. Check the files and try again.\r\n";
inline const std::string kBannerTitle = "Morvane Sound Decoder v0.5b 7-dec-2k4";
inline const std::string kBannerSeparator = " \xFE ";
// The whole banner line; its credit and contact texts are the tool's own choice, and
// BannerLine() checks that the tool's choice has the banner's shape.
const std::string& BannerLine();
std::string Prefix(const std::string& bankPath);

// True when the tool under test follows the Windows path rules.
bool ToolIsWindows();
// An expectation that differs between the two platforms' path rules.
struct PerPlatform {
  std::string Posix;
  std::string Windows;
  const std::string& Get() const { return ToolIsWindows() ? Windows : Posix; }
};

// The Wine prefix the launcher runs the tool in: the WINEPREFIX it sets, else the environment's,
// else ~/.wine. Empty when the tool does not run under Wine.
std::string WinePrefix();

// Why a test that sets a file-size limit (setrlimit) runs only for the tool as a native POSIX
// process: under Wine the limit's SIGXFSZ ends the Windows process instead of refusing the write.
inline const std::string kNeedsFileSizeLimit =
    "needs a file-size limit that refuses writes: the tool as a native POSIX process (under Wine "
    "SIGXFSZ ends it)";

// Under Wine a Windows program's file that its end removes (a staged file marked for removal,
// whose last handle the end closes) may go a moment after the parent saw the program end; on
// Windows, as on POSIX, it is gone by then. Waits, under Wine only and for at most two seconds,
// until no name ending in ".part" is left below `dir`.
void SettleWindowsEnd(const std::string& dir);

// True when the tool is built with sanitizers, which need address space no limit may cut.
bool ToolIsSanitized();

// True when the tool runs as a native POSIX process without a launcher, so that rlimits and
// descriptor set-up in the child apply to the tool itself.
bool ToolRunsDirectly();

// The command line that runs the tool (through the launcher, when one is set).
std::vector<std::string> ToolCommand(const std::vector<std::string>& args);

// Runs the tool (through the launcher, when one is set) with the arguments as given.
ProcessResult RunTool(const std::vector<std::string>& args, const std::string& workingDirectory,
                      ProcessOptions options = {});

// The companion's executable file, as the host sees it.
std::string CompanionFile();

// The command line that runs the companion (through the launcher, when one is set).
std::vector<std::string> CompanionCommand(const std::vector<std::string>& args);

// Runs the companion (sb0) the same way, built for the same platform as the tool.
ProcessResult RunCompanion(const std::vector<std::string>& args,
                           const std::string& workingDirectory, ProcessOptions options = {});

// A host path as the tool sees it: itself on POSIX; under Wine the same place on drive Z:.
std::string ToolPath(const std::string& hostPath);

// A relative path written with '/' in the tool's own separator ('\' for a Windows tool), and
// the same as the companion prints it: a backslash as two on POSIX, where it is a byte of a name,
// and as one on Windows, where it is the separator.
std::string NativePath(const std::string& path);
std::string ShownPath(const std::string& path);

// A test with its own directory, which is also the tool's working directory.
class ToolTest : public ::testing::Test {
 protected:
  ProcessResult Run(const std::vector<std::string>& args, ProcessOptions options = {}) {
    return RunTool(args, dir_.Path(), std::move(options));
  }
  std::string At(const std::string& relative) const { return dir_ / relative; }

  testing::TempDir dir_;
};

// The run ended normally with exit status 0, printed exactly `stdoutBytes` and nothing on
// standard error.
void ExpectRun(const ProcessResult& result, const std::string& stdoutBytes);

// The file holds exactly these bytes.
void ExpectFile(const std::string& path, const Bytes& bytes);

}  // namespace sb0::e2e
