// The command line of sb0.
#include "sb0/command.h"

#include <optional>
#include <vector>

#include "sb0/check.h"
#include "sb0/listing.h"
#include "sb0/replace.h"
#include "sb0/text.h"
#include "platform/error_text.h"
#include "platform/io_error.h"

#ifndef SB0_VERSION
#define SB0_VERSION "unknown"
#endif

namespace sb0::companion {

namespace {

constexpr std::string_view kHelp =
    "\n"
    "  list   one row per entry of BANK, in table order: what `sb0decode BANK` does with it\n"
    "         (in-bank sound, streamed part or skipped), its fields, its stream file and the\n"
    "         output file it goes to; --json prints the same as one JSON document\n"
    "  check  reads everything `sb0decode BANK [OUTDIR]` would read and writes nothing;\n"
    "         reports every problem on standard error, then a summary line\n"
    "\n"
    "Exit status: 0 all good, 1 warnings only, 2 an extraction would fail or the bank is\n"
    "unusable.\n";

int UsageError(platform::Console& err, const std::string& problem) {
  err.Print("sb0: " + problem + "\n");
  err.Print(kInfoUsage);
  return 2;
}

// Splits the arguments after the command into options and operands; "--" ends the options.
struct Operands {
  std::vector<std::string> Values;
  bool Json = false;
  std::optional<std::string> Unknown;
};

Operands SplitOperands(std::span<const std::string> args, bool takesJson) {
  Operands result;
  bool optionsDone = false;
  for (const std::string& arg : args) {
    if (!optionsDone && arg == "--") {
      optionsDone = true;
    } else if (!optionsDone && takesJson && arg == "--json") {
      result.Json = true;
    } else if (!optionsDone && arg.size() > 1 && arg[0] == '-') {
      if (!result.Unknown) result.Unknown = arg;
    } else {
      result.Values.push_back(arg);
    }
  }
  return result;
}

int RunList(const std::string& bankPath, bool json, platform::Console& out,
            platform::Console& err) {
  BankListing listing;
  try {
    listing = ListBank(bankPath);
  } catch (const platform::IoError& failure) {
    err.Print(EscapeBytes(bankPath) +
              ": error: cannot read the bank: " + platform::FailureReason(failure) + "\n");
    return 2;
  }
  out.Print(json ? FormatListingJson(bankPath, listing) : FormatListing(bankPath, listing));
  if (!listing.VersionAccepted) {
    err.Print(EscapeBytes(bankPath) + ": error: version " + Hex32(listing.Header.Version) +
              " is not accepted: the extraction prints \"Bad sb0 file\" and writes nothing\n");
    return 2;
  }
  if (listing.CutShort) {
    err.Print(EscapeBytes(bankPath) + ": warning: the entry table is cut short: EntryCount is " +
              std::to_string(listing.Header.EntryCount) + ", the file holds " +
              std::to_string(listing.Entries.size()) + " whole entries\n");
    return 1;
  }
  return 0;
}

int RunCheck(const std::string& bankPath, const std::optional<std::string>& outDir,
             platform::Console& out, platform::Console& err) {
  const CheckReport report = CheckBank(bankPath, outDir);
  for (const Finding& finding : report.Findings) err.Print(FormatFinding(finding));
  out.Print(FormatSummary(report));
  return report.ExitStatus();
}

}  // namespace

int RunInfo(std::span<const std::string> args, platform::Console& out, platform::Console& err) {
  if (args.empty()) return UsageError(err, "no command given");
  const std::string& command = args[0];
  if (command == "--help" || command == "-h") {
    out.Print(kInfoUsage);
    out.Print(kHelp);
    return 0;
  }
  if (command == "--version") {
    out.Print("sb0 " SB0_VERSION "\n");
    return 0;
  }
  if (command == "replace") return RunReplaceCommandLine(args.subspan(1), out, err);
  const bool isList = command == "list";
  if (!isList && command != "check") {
    return UsageError(err, "unknown command \"" + EscapeBytes(command) + "\"");
  }
  const Operands operands = SplitOperands(args.subspan(1), isList);
  if (operands.Unknown) {
    return UsageError(err, "unknown option \"" + EscapeBytes(*operands.Unknown) + "\"");
  }
  const std::vector<std::string>& values = operands.Values;
  if (isList) {
    if (values.size() != 1) return UsageError(err, "list takes one BANK");
    return RunList(values[0], operands.Json, out, err);
  }
  if (values.empty() || values.size() > 2) return UsageError(err, "check takes BANK [OUTDIR]");
  return RunCheck(values[0], values.size() == 2 ? std::optional(values[1]) : std::nullopt, out,
                  err);
}

}  // namespace sb0::companion
