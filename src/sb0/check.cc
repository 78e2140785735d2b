// sb0 check: the inspection of a bank, its findings printed one a line on standard error and a
// summary on standard output.
#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>

#include "sb0/command.h"
#include "sb0/diagnostic.h"
#include "unpack/inspect.h"

namespace sb0 {

namespace {

// "N output files: A in-bank sounds, B groups of C streamed parts; S entries skipped;
// W warnings; E errors", then "; nothing to extract" when N is 0, and a line end.
std::string FormatSummary(const unpack::InspectionReport& report) {
  const unpack::OutputCounts& c = report.Counts;
  std::string out = std::to_string(c.OutputFiles()) +
                    " output files: " + std::to_string(c.InBankSounds) + " in-bank sounds, " +
                    std::to_string(c.Groups) + " groups of " + std::to_string(c.StreamedParts) +
                    " streamed parts; " + std::to_string(c.Skipped) + " entries skipped; " +
                    std::to_string(report.Warnings()) + " warnings; " +
                    std::to_string(report.Errors()) + " errors";
  if (c.OutputFiles() == 0) out += "; nothing to extract";
  return out + "\n";
}

}  // namespace

void AddCheckCommand(CLI::App& app, CommandContext& context) {
  struct Options {
    std::string Bank;
    std::string OutDir;
  };
  const auto options = std::make_shared<Options>();
  CLI::App* check = app.add_subcommand("check", "Check a bank before extracting it");
  check->footer(
      "Reads everything `sb0decode BANK [OUTDIR]` would read and writes nothing; reports\n"
      "every problem on standard error, then a summary line.\n");
  check->add_option("BANK", options->Bank, "The bank to check")->required();
  CLI::Option* outDir =
      check->add_option("OUTDIR", options->OutDir, "The output directory the extraction uses");
  check->callback([options, outDir, &context] {
    const unpack::InspectionReport report = unpack::CheckBank(
        options->Bank, outDir->count() > 0 ? std::optional(options->OutDir) : std::nullopt);
    for (const unpack::Finding& finding : report.Findings) {
      context.Err.Print(FormatDiagnostic({finding.Level, finding.File, finding.Text}));
    }
    context.Out.Print(FormatSummary(report));
    context.Status = report.ExitStatus();
  });
}

}  // namespace sb0
