// sb0 check: the inspection of each bank, its findings printed one a line on standard error and a
// summary on standard output.
#include <CLI/CLI.hpp>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sb0/command.h"
#include "sb0/diagnostic.h"
#include "sb0/format_options.h"
#include "sb0/text.h"
#include "unpack/inspect.h"

namespace sb0 {

namespace {

// "N output files: A in-bank sounds, B groups of C streamed parts; S entries skipped;
// W warnings; E errors" (each noun singular for 1), then "; nothing to extract" when N is 0, and
// a line end.
std::string FormatSummary(const unpack::InspectionReport& report) {
  const unpack::OutputCounts& c = report.Counts;
  const auto n = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
  std::string out = Counted(n(c.OutputFiles()), "output file", "output files") + ": " +
                    Counted(n(c.InBankSounds), "in-bank sound", "in-bank sounds") + ", " +
                    Counted(n(c.Groups), "group", "groups") + " of " +
                    Counted(n(c.StreamedParts), "streamed part", "streamed parts") + "; " +
                    Counted(n(c.Skipped), "entry", "entries") + " skipped; " +
                    Counted(n(report.Warnings()), "warning", "warnings") + "; " +
                    Counted(n(report.Errors()), "error", "errors");
  if (c.OutputFiles() == 0) out += "; nothing to extract";
  return out + "\n";
}

// A name ending in ".sb0" (in any letter case) is a bank; any other last argument after a bank
// is the output directory. The rule reads the name only, so that a bank that is missing or
// unreadable is reported as a bank, and a directory is never opened as one; an output directory
// ending in ".sb0" is given as "DIR.sb0/" or "./DIR.sb0".
bool NamesABank(const std::string& argument) {
  constexpr std::string_view kSuffix = ".sb0";
  if (argument.size() < kSuffix.size()) return false;
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    const char c = argument[argument.size() - kSuffix.size() + i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != kSuffix[i]) return false;
  }
  return true;
}

}  // namespace

void AddCheckCommand(CLI::App& app, CommandContext& context) {
  struct Options {
    std::vector<std::string> Arguments;
    FormatOptions Output;
  };
  const auto options = std::make_shared<Options>();
  CLI::App* check = app.add_subcommand("check", "Check a bank before extracting it");
  check->footer(
      "Reads everything `sb0decode BANK [OUTDIR]` would read and writes nothing; reports\n"
      "every problem on standard error, then a summary line. Several banks are checked one by\n"
      "one, each summary line led by its bank; the last argument is OUTDIR when it follows a\n"
      "bank and does not end in .sb0. The exit status is the worst of the banks'. With\n"
      "--format flac it judges the files extract --format flac writes, and names each file\n"
      "FLAC cannot hold exactly, which is written as WAV.\n");
  AddFormatOptions(*check, options->Output, false);
  check->add_option("BANK", options->Arguments, "The banks to check, then the output directory")
      ->required();
  check->callback([options, &context] {
    std::vector<std::string> banks = options->Arguments;
    std::optional<std::string> outDir;
    if (banks.size() >= 2 && !NamesABank(banks.back())) {
      outDir = banks.back();
      banks.pop_back();
    }
    for (const std::string& bank : banks) {
      const unpack::InspectionReport report =
          unpack::CheckBank(bank, outDir, options->Output.Format());
      for (const unpack::Finding& finding : report.Findings) {
        context.Err.Print(FormatDiagnostic({finding.Level, finding.File, finding.Text}));
      }
      context.Out.Print((banks.size() > 1 ? EscapeBytes(bank) + ": " : std::string()) +
                        FormatSummary(report));
      context.Status = std::max(context.Status, report.ExitStatus());
    }
  });
}

}  // namespace sb0
