// Running a program as a child process (POSIX): exact stdout bytes, exit status or signal.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace sb0::testing {

struct ProcessOptions {
  // The child's working directory; empty keeps the parent's.
  std::string WorkingDirectory;
  // Runs in the child after its standard streams are set up and before the program starts
  // (rlimits, a closed stdout, another descriptor in place of stdout). Only async-signal-safe
  // calls belong here.
  std::function<void()> ChildSetup;
  // After this many bytes of stdout the parent closes its end of the pipe, so that later writes
  // of the child find it closed.
  std::optional<std::size_t> StdoutReadLimit;
  // The child is killed when it runs longer.
  std::chrono::seconds Timeout{60};
};

struct ProcessResult {
  std::string Stdout;  // every byte, unchanged
  std::string Stderr;
  bool Exited = false;       // ended by exit; otherwise by a signal
  int ExitStatus = -1;       // when Exited
  int Signal = 0;            // when not Exited
  bool TimedOut = false;     // killed after the timeout
  bool StartFailed = false;  // the program could not be started (exit status 127)
};

// Runs `command[0]` with the rest of `command` as its arguments (byte strings, passed as they
// are); standard input is /dev/null.
ProcessResult RunProcess(const std::vector<std::string>& command,
                         const ProcessOptions& options = {});

// Splits a command line on blanks (no quoting), as launcher settings are given.
std::vector<std::string> SplitOnBlanks(const std::string& text);

}  // namespace sb0::testing
