// sb0 extract: many banks at once, each output file complete under its final name or not there.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/console.h"
#include "sb0/format_options.h"

namespace sb0 {

struct ExtractOptions {
  std::string OutDir;  // empty: the current directory
  bool Flat = false;
  bool PartFiles = false;  // --parts: each streamed part to a file of its own
  std::vector<std::string> Select;
  unsigned Jobs = 0;  // 0: the number of processors
  bool NoClobber = false;
  std::string Manifest;  // empty: none
  bool Quiet = false;
  bool AllowOutsideStreams = false;
  bool DryRun = false;   // plans and reports, writes nothing
  bool Index = false;    // also the index page
  FormatOptions Output;  // --format, --compression-level
  std::vector<std::string> Banks;
  bool Recursive = false;  // -r: the banks of a folder's subfolders too
  // Reported before the run, counted in its summary: operands that named no bank, an output
  // directory written under the name the system stores.
  std::uint64_t EarlierErrors = 0, EarlierWarnings = 0;
};

// Runs the extraction (under DryRun only its plan and its findings): diagnostics to err, the
// summary to out. Gives 0 when every file is
// complete, 1 for warnings only, 2 when a bank or file failed, 130, 143 or 129 when interrupted.
// Throws platform::IoError only when out or err fails.
int RunExtract(const ExtractOptions& options, platform::Console& out, platform::Console& err);

}  // namespace sb0
