// sb0 find: its options, the search of each bank's listing walk, and the rows of the matches.
#include "sb0/find.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <vector>

#include "platform/error_text.h"
#include "sb0/command.h"
#include "sb0/diagnostic.h"
#include "sb0/json.h"
#include "sb0/messages.h"
#include "sb0/output_buffer.h"
#include "sb0/seconds.h"
#include "sb0/text.h"
#include "unpack/listing.h"
#include "unpack/select.h"
#include "unpack/sound_survey.h"

namespace sb0 {

namespace {

using unpack::Duration;
using unpack::WalkEntry;

Json JsonMatch(const std::string& bankPath, const WalkEntry& e, const Duration& length) {
  Json match = Json::object();
  match["bank"] = JsonBytes(bankPath);
  match["index"] = e.Index;
  match["name"] = JsonBytes(e.Name);
  match["output_file"] =
      e.Plan.Role == bank::EntryRole::Skipped ? Json() : JsonBytes(e.Plan.FileName);
  match["frames"] = length.Frames ? Json(*length.Frames) : Json();
  match["duration_seconds"] = JsonSeconds(length);
  return match;
}

std::string TextMatch(const std::string& bankPath, const WalkEntry& e, const Duration& length) {
  return TsvField(bankPath) + "\t" + std::to_string(e.Index) + "\t" + TsvField(e.Name) + "\t" +
         TsvField(e.Plan.FileName) + "\t" + FormatSeconds(length, 3) + "\n";
}

const char* KindName(const unpack::OutputFile& file, bool partFiles) {
  return file.InBank ? "in_bank" : partFiles ? "part" : "group";
}

}  // namespace

int FindSameSamplesInBanks(const std::string& wavPath, std::span<const std::string> bankPaths,
                           bool partFiles, bool json, platform::Console& out,
                           platform::Console& err) {
  unpack::SoundSurvey sought;
  try {
    sought = unpack::SurveyWavFile(wavPath);
  } catch (const platform::IoError& failure) {
    err.Print(FormatDiagnostic(
        Error(wavPath, "cannot read the file: " + platform::FailureReason(failure))));
    return 2;
  } catch (const unpack::WavFormatError& failure) {
    err.Print(FormatDiagnostic(
        Error(wavPath, std::string("its samples cannot be compared: ") + failure.what())));
    return 2;
  }
  OutputBuffer buffer(out);
  JsonWriter writer([&buffer](std::string_view text) { buffer.Add(text); });
  bool unusable = false;
  std::int64_t matches = 0;
  if (json) writer.BeginArray(JsonWriter::Form::Lines);
  for (const std::string& bankPath : bankPaths) {
    unpack::SameSamplesSearch search;
    try {
      search = unpack::FindSameSamples(bankPath, sought, partFiles);
    } catch (const unpack::BankReadFailure& failure) {
      buffer.Flush();
      err.Print(FormatDiagnostic(
          Error(bankPath, "cannot read the bank: " + platform::FailureReason(failure.Failure))));
      unusable = true;
      continue;
    } catch (const platform::IoError& failure) {
      buffer.Flush();
      err.Print(FormatDiagnostic(
          Error(bankPath, "cannot read the bank: " + platform::FailureReason(failure))));
      unusable = true;
      continue;
    }
    if (search.RefusedVersion) {
      buffer.Flush();
      err.Print(FormatDiagnostic(Error(bankPath, VersionNotAccepted(*search.RefusedVersion))));
      unusable = true;
      continue;
    }
    for (const unpack::SameSamplesMatch& match : search.Matches) {
      const unpack::Duration length{match.Frames, match.SampleRate};
      for (std::size_t p = 0; p < match.File.Pieces.size(); ++p) {
        const std::int32_t index = match.File.Pieces[p].Index;
        if (json) {
          Json row = Json::object();
          row["bank"] = JsonBytes(bankPath);
          row["index"] = index;
          row["name"] = JsonBytes(match.Names[p]);
          row["output_file"] = JsonBytes(match.File.Name);
          row["kind"] = KindName(match.File, partFiles);
          row["frames"] = match.Frames;
          row["duration_seconds"] = JsonSeconds(length);
          writer.Value(row);
        } else {
          buffer.Add(TsvField(bankPath) + "\t" + std::to_string(index) + "\t" +
                     TsvField(match.Names[p]) + "\t" + TsvField(match.File.Name) + "\t" +
                     FormatSeconds(length, 3) + "\n");
        }
        ++matches;
      }
    }
    if (search.CutShort) {
      buffer.Flush();
      err.Print(FormatDiagnostic(
          Warning(bankPath, TableCutShort(search.EntryCount, search.EntriesRead))));
    }
  }
  if (json) writer.End();
  buffer.Flush();
  if (unusable) return 2;
  return matches > 0 ? 0 : 1;
}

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
      while (const WalkEntry* e = walk.Next()) {
        if (!unpack::EntryMatches(pattern, *e)) continue;
        if (json) {
          writer.Value(JsonMatch(bankPath, *e, walk.Length()));
        } else {
          buffer.Add(TextMatch(bankPath, *e, walk.Length()));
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
    bool PartFiles = false;
    std::string SameAs;
    std::string Pattern;
    std::vector<std::string> Banks;
  };
  const auto options = std::make_shared<Options>();
  CLI::App* find = app.add_subcommand("find", "Find entries by name or output file, or by samples");
  find->footer(
      "One tab-separated row per entry whose name or output file matches PATTERN: bank,\n"
      "index, name, output file, duration. With --same-as, one row per entry whose output file\n"
      "(an in-bank sound, a group file or with --parts a part) holds the samples of FILE.wav,\n"
      "whatever its name; its output file as extract names it. Exit status 0 with matches, 1\n"
      "without, 2 when a bank or FILE.wav is unusable.\n");
  find->add_flag("--json", options->Json, "Print one JSON array of the matches");
  CLI::Option* sameAs = find->add_option(
      "--same-as", options->SameAs,
      "The entries whose output file holds the same samples as this WAV file (the samples, not "
      "the header; the sample rate does not count)");
  CLI::Option* parts = find->add_flag("--parts", options->PartFiles,
                                      "With --same-as: each streamed part alone, not group files");
  parts->needs(sameAs);
  find->add_option("PATTERN", options->Pattern,
                   "A part of the name; with '*' (any run of bytes) or '?' (any one byte) the "
                   "whole name; ASCII letters in either case (not with --same-as)")
      ->required();
  find->add_option("BANK", options->Banks, "The banks to search");
  find->callback([options, sameAs, &context] {
    if (sameAs->count() > 0) {
      // The first operand is a bank then: there is no pattern.
      std::vector<std::string> banks{options->Pattern};
      banks.insert(banks.end(), options->Banks.begin(), options->Banks.end());
      context.Status = FindSameSamplesInBanks(options->SameAs, banks, options->PartFiles,
                                              options->Json, context.Out, context.Err);
      return;
    }
    if (options->Banks.empty()) throw CLI::RequiredError("BANK");
    context.Status =
        FindInBanks(options->Pattern, options->Banks, options->Json, context.Out, context.Err);
  });
}

}  // namespace sb0
