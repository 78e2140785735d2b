// sb0 check on the command line.
#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>

#include "sb0/check.h"
#include "sb0/command.h"

namespace sb0::companion {

// Registers the check command, whose callback runs CheckBank during the parse, prints the findings
// on Err, then the summary on Out, and leaves the report's exit status in the context.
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
    // The option's count tells whether OUTDIR was given: "check a.sb0" passes nullopt, "check
    // a.sb0 out" passes "out".
    const CheckReport report = CheckBank(
        options->Bank, outDir->count() > 0 ? std::optional(options->OutDir) : std::nullopt);
    for (const Finding& finding : report.Findings) context.Err.Print(FormatFinding(finding));
    context.Out.Print(FormatSummary(report));
    context.Status = report.ExitStatus();
  });
}

}  // namespace sb0::companion
