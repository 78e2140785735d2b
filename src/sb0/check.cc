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
#include "unpack/bank_operands.h"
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

}  // namespace

void AddCheckCommand(CLI::App& app, CommandContext& context) {
  struct Options {
    bool Recursive = false;
    bool Quiet = false;
    std::vector<std::string> Arguments;
    FormatOptions Output;
  };
  const auto options = std::make_shared<Options>();
  CLI::App* check = app.add_subcommand("check", "Check a bank before extracting it");
  check->footer(
      "Reads everything `sb0decode BANK [OUTDIR]` would read and writes nothing; reports\n"
      "every problem on standard error, then a summary line. Several banks are checked one by\n"
      "one, each summary line led by its bank, then a total line; the last argument is OUTDIR\n"
      "when it follows a bank and does not end in .sb0. The exit status is the worst of the\n"
      "banks'. With --format flac it judges the files extract --format flac writes, and names\n"
      "each file FLAC cannot hold exactly, which is written as WAV.\n");
  AddFormatOptions(*check, options->Output, false);
  AddRecursiveFlag(*check, options->Recursive);
  check->add_flag("-q,--quiet", options->Quiet,
                  "Prints only the warnings and errors: no summary lines");
  check
      ->add_option("BANK", options->Arguments,
                   "The banks to check (a folder stands for the banks in it), then the output "
                   "directory")
      ->required();
  check->callback([options, &context] {
    // A name ending in ".sb0" (in any letter case) is a bank; any other last argument after a
    // bank is the output directory. The rule reads the name only, so that a bank that is
    // missing or unreadable is reported as a bank, and a directory is never opened as one; an
    // output directory ending in ".sb0" is given as "DIR.sb0/" or "./DIR.sb0".
    std::vector<std::string> operands = options->Arguments;
    std::optional<std::string> outDir;
    if (operands.size() >= 2 && !unpack::HasBankSuffix(operands.back())) {
      outDir = operands.back();
      operands.pop_back();
      if (const std::string hint = ClosingQuoteHint(*outDir); !hint.empty()) {
        context.Err.Print(FormatDiagnostic(Error(*outDir, hint)));
        context.Status = 2;
        return;
      }
    }
    const ExpandedBanks expanded = ExpandBanks(operands, options->Recursive, context);
    const std::vector<std::string>& banks = expanded.Banks;
    std::uint64_t files = 0, warnings = 0, errors = expanded.Errors;
    for (const std::string& bank : banks) {
      const unpack::InspectionReport report =
          unpack::CheckBank(bank, outDir, options->Output.Format());
      for (const unpack::Finding& finding : report.Findings) {
        context.Err.Print(FormatDiagnostic({finding.Level, finding.File, finding.Text}));
      }
      if (!options->Quiet) {
        context.Out.Print((banks.size() > 1 ? EscapeBytes(bank) + ": " : std::string()) +
                          FormatSummary(report));
      }
      context.Status = std::max(context.Status, report.ExitStatus());
      files += static_cast<std::uint64_t>(report.Counts.OutputFiles());
      warnings += static_cast<std::uint64_t>(report.Warnings());
      errors += static_cast<std::uint64_t>(report.Errors());
    }
    // Many banks end with what they come to together.
    if (banks.size() > 1 && !options->Quiet) {
      context.Out.Print(Counted(banks.size(), "bank", "banks") + ": " +
                        Counted(files, "output file", "output files") + "; " +
                        Counted(warnings, "warning", "warnings") + "; " +
                        Counted(errors, "error", "errors") + "\n");
    }
  });
}

}  // namespace sb0
