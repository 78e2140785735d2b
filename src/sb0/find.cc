// sb0 find: its options, the search of each bank's listing walk, and the rows of the matches.
#include "sb0/find.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/error_text.h"
#include "platform/io_error.h"
#include "sb0/command.h"
#include "sb0/diagnostic.h"
#include "sb0/json.h"
#include "sb0/messages.h"
#include "sb0/output_buffer.h"
#include "sb0/seconds.h"
#include "sb0/text.h"
#include "unpack/listing.h"
#include "unpack/output_names.h"
#include "unpack/select.h"

namespace sb0 {

namespace {

using unpack::Duration;
using unpack::WalkEntry;

Json JsonMatch(const std::string& bankPath, const WalkEntry& e, const Duration& length,
               const std::string& extract) {
  Json match = Json::object();
  match["bank"] = JsonBytes(bankPath);
  match["index"] = e.Index;
  match["name"] = JsonBytes(e.Name);
  match["output_file"] =
      e.Plan.Role == bank::EntryRole::Skipped ? Json() : JsonBytes(e.Plan.FileName);
  match["frames"] = length.Frames ? Json(*length.Frames) : Json();
  match["duration_seconds"] = JsonSeconds(length);
  match["extract_file"] = extract.empty() ? Json() : JsonBytes(extract);
  return match;
}

std::string TextMatch(const std::string& bankPath, const WalkEntry& e, const Duration& length,
                      const std::string& extract) {
  return TsvField(bankPath) + "\t" + std::to_string(e.Index) + "\t" + TsvField(e.Name) + "\t" +
         TsvField(e.Plan.FileName) + "\t" + FormatSeconds(length, 3) + "\t" + TsvField(extract) +
         "\n";
}

}  // namespace

int FindInBanks(const std::string& pattern, std::span<const std::string> bankPaths, bool json,
                platform::Console& out, platform::Console& err) {
  OutputBuffer buffer(out);
  JsonWriter writer([&buffer](std::string_view text) { buffer.Add(text); });
  bool unusable = false;
  std::int64_t matches = 0;
  if (json) writer.BeginArray(JsonWriter::Form::Lines);
  for (const std::string& bankPath : bankPaths) {
    try {
      unpack::ListingWalk walk(bankPath);
      if (!walk.VersionAccepted()) {
        buffer.Flush();
        err.Print(FormatDiagnostic(Error(bankPath, VersionNotAccepted(walk.Header().Version))));
        unusable = true;
        continue;
      }
      std::optional<unpack::RenamedFiles> renamed;
      try {
        renamed.emplace(bankPath);
      } catch (const platform::IoError& failure) {
        throw unpack::BankReadFailure{failure};
      }
      while (const WalkEntry* e = walk.Next()) {
        // The name extract writes the file under is searched too ("dup~2.wav").
        const std::string extract = renamed->NameOf(*e);
        if (!unpack::EntryMatches(pattern, *e) &&
            (extract.empty() || !unpack::NameMatches(pattern, extract))) {
          continue;
        }
        if (json) {
          writer.Value(JsonMatch(bankPath, *e, walk.Length(), extract));
        } else {
          buffer.Add(TextMatch(bankPath, *e, walk.Length(), extract));
        }
        ++matches;
      }
      if (walk.CutShort()) {
        buffer.Flush();
        err.Print(FormatDiagnostic(
            Warning(bankPath, TableCutShort(walk.Header().EntryCount, walk.EntriesRead()))));
      }
    } catch (const unpack::BankReadFailure& failure) {
      buffer.Flush();
      err.Print(FormatDiagnostic(
          Error(bankPath, "cannot read the bank: " + platform::FailureReason(failure.Failure))));
      unusable = true;
    }
  }
  if (json) writer.End();
  buffer.Flush();
  if (unusable) return 2;
  return matches > 0 ? 0 : 1;
}

void AddFindCommand(CLI::App& app, CommandContext& context) {
  struct Options {
    bool Json = false;
    std::string Pattern;
    std::vector<std::string> Banks;
  };
  const auto options = std::make_shared<Options>();
  CLI::App* find = app.add_subcommand("find", "Find entries by name or output file");
  find->footer(
      "One tab-separated row per entry whose name or output file matches PATTERN: bank,\n"
      "index, name, output file, duration, and the file extract writes it to. Exit status 0\n"
      "with matches, 1 without, 2 when a bank is unusable.\n");
  find->add_flag("--json", options->Json, "Print one JSON array of the matches");
  find->add_option("PATTERN", options->Pattern,
                   "A part of the name; with '*' (any run of bytes) or '?' (any one byte) the "
                   "whole name; ASCII letters in either case")
      ->required();
  find->add_option("BANK", options->Banks, "The banks to search")->required();
  find->callback([options, &context] {
    context.Status =
        FindInBanks(options->Pattern, options->Banks, options->Json, context.Out, context.Err);
  });
}

}  // namespace sb0
