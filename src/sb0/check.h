// sb0 check: everything an extraction would read, read and judged, with nothing written.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "unpack/listing.h"

namespace sb0::companion {

enum class Severity { Warning, Error };

// One problem: the file it concerns (the bank, a stream file or an output path) and what an
// extraction would do about it.
struct Finding {
  Severity Level = Severity::Warning;
  std::string File;
  std::string Text;
};

struct CheckReport {
  std::vector<Finding> Findings;
  unpack::OutputCounts Counts;

  std::int64_t Warnings() const noexcept;
  std::int64_t Errors() const noexcept;
  // 0 when nothing was found, 1 for warnings only, 2 when an extraction would fail or the bank is
  // unusable.
  int ExitStatus() const noexcept;
};

// Reads the bank, its sound data and every stream part as `sb0decode BANK [OUTDIR]` would, and
// looks at OUTDIR without creating or writing anything. Warnings are values the extraction mends
// or files it replaces; errors are what makes it fail or write nothing. Goes on after every
// problem. Throws only std::bad_alloc.
CheckReport CheckBank(const std::string& bankPath, const std::optional<std::string>& outDir);

// "<file>: warning: <text>" or "<file>: error: <text>", with a line end.
std::string FormatFinding(const Finding& finding);

// "N output files: A in-bank sounds, B groups of C streamed parts; S entries skipped;
// W warnings; E errors", then "; nothing to extract" when N is 0, and a line end.
std::string FormatSummary(const CheckReport& report);

}  // namespace sb0::companion
