// sb0 find: its options, the search of each bank's listing walk, and the rows of the matches.
#include "sb0/find.h"

#include <CLI/CLI.hpp>

#include <algorithm>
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
#include "unpack/output_names.h"
#include "unpack/select.h"
#include "unpack/sound_survey.h"

namespace sb0 {

namespace {

using unpack::Duration;
using unpack::WalkEntry;

// One row of find's output.
struct FoundEntry {
  const std::string& Bank;
  std::int32_t Index = 0;
  const std::string& Name;
  const std::string* OutputFile = nullptr;  // the file sb0decode writes; none for a skipped entry
  Duration Length;
  const std::string& ExtractFile;  // the file extract writes; empty for a skipped entry
  const char* Kind = nullptr;      // the rows of --same-as say what the file is
  // The name's bytes as the bank holds them, where they may differ from its text (Windows).
  const std::string* NameBytes = nullptr;
};

// The frame of find's output over its banks: the rows as they are found (one JSON array, or a
// text line each), each bank's problems on err between them, and find's exit status.
class MatchReport {
 public:
  MatchReport(bool json, platform::Console& out, platform::Console& err)
      : json_(json),
        buffer_(out),
        err_(err),
        writer_([this](std::string_view text) { buffer_.Add(text); }) {
    if (json_) writer_.BeginArray(JsonWriter::Form::Lines);
  }

  void Add(const FoundEntry& e) {
    ++matches_;
    if (!json_) {
      buffer_.Add(TsvField(e.Bank) + "\t" + std::to_string(e.Index) + "\t" + TsvField(e.Name) +
                  "\t" + (e.OutputFile ? TsvField(*e.OutputFile) : std::string()) + "\t" +
                  FormatSeconds(e.Length, 3) + "\t" + TsvField(e.ExtractFile) + "\n");
      return;
    }
    Json match = Json::object();
    match["bank"] = JsonBytes(e.Bank);
    match["index"] = e.Index;
    match["name"] = JsonBytes(e.Name, e.NameBytes ? *e.NameBytes : e.Name);
    match["output_file"] = e.OutputFile ? JsonBytes(*e.OutputFile) : Json();
    if (e.Kind) match["kind"] = e.Kind;
    match["frames"] = e.Length.Frames ? Json(*e.Length.Frames) : Json();
    match["duration_seconds"] = JsonSeconds(e.Length);
    match["extract_file"] = e.ExtractFile.empty() ? Json() : JsonBytes(e.ExtractFile);
    writer_.Value(match);
  }
  // A bank's problem, after the rows before it; an error makes the bank unusable.
  void Problem(const Diagnostic& line) {
    buffer_.Flush();
    err_.Print(FormatDiagnostic(line));
    if (line.Level == Severity::Error) unusable_ = true;
  }
  // Ends the output; gives 2 when a bank was unusable, else 0 with matches and 1 without.
  int Finish() {
    if (json_) writer_.End();
    buffer_.Flush();
    if (unusable_) return 2;
    return matches_ > 0 ? 0 : 1;
  }

 private:
  bool json_;
  OutputBuffer buffer_;
  platform::Console& err_;
  JsonWriter writer_;
  bool unusable_ = false;
  std::int64_t matches_ = 0;
};

// Searches each bank in turn with search(bankPath, report); a bank that cannot be read is a
// problem of its own, and the next bank is searched.
template <typename Search>
int SearchBanks(std::span<const std::string> bankPaths, bool json, platform::Console& out,
                platform::Console& err, const Search& search) {
  MatchReport report(json, out, err);
  for (const std::string& bankPath : bankPaths) {
    try {
      search(bankPath, report);
    } catch (const unpack::BankReadFailure& failure) {
      report.Problem(
          Error(bankPath, "cannot read the bank: " + platform::FailureReason(failure.Failure)));
    } catch (const platform::IoError& failure) {
      report.Problem(Error(bankPath, "cannot read the bank: " + platform::FailureReason(failure)));
    }
  }
  return report.Finish();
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
  return SearchBanks(bankPaths, json, out, err, [&](const std::string& bankPath, auto& report) {
    const unpack::SameSamplesSearch search = unpack::FindSameSamples(bankPath, sought, partFiles);
    if (search.RefusedVersion) {
      return report.Problem(Error(bankPath, VersionNotAccepted(*search.RefusedVersion)));
    }
    for (const unpack::SameSamplesMatch& match : search.Matches) {
      for (std::size_t p = 0; p < match.File.Pieces.size(); ++p) {
        report.Add({bankPath, match.File.Pieces[p].Index, match.Names[p], &match.FileNames[p],
                    Duration{match.Frames, match.SampleRate}, match.File.Name,
                    KindName(match.File, partFiles)});
      }
    }
    if (search.CutShort) {
      report.Problem(Warning(bankPath, TableCutShort(search.EntryCount, search.EntriesRead)));
    }
  });
}

int FindInBanks(const std::string& pattern, std::span<const std::string> bankPaths, bool json,
                platform::Console& out, platform::Console& err) {
  return SearchBanks(bankPaths, json, out, err, [&](const std::string& bankPath, auto& report) {
    unpack::ListingWalk walk(bankPath);
    if (!walk.VersionAccepted()) {
      return report.Problem(Error(bankPath, VersionNotAccepted(walk.Header().Version)));
    }
    const unpack::RenamedFiles renamed(bankPath);
    while (const WalkEntry* e = walk.Next()) {
      // The name extract writes the file under is searched too ("dup~2.wav").
      const std::string extract = renamed.NameOf(*e);
      if (!unpack::EntryMatches(pattern, *e) &&
          (extract.empty() || !unpack::NameMatches(pattern, extract))) {
        continue;
      }
      const bool skipped = e->Plan.Role == bank::EntryRole::Skipped;
      const std::string nameBytes = bank::EntryNameBytes(e->Entry);
      report.Add({bankPath, e->Index, e->Name, skipped ? nullptr : &e->Plan.FileName, walk.Length(),
                  extract, nullptr, &nameBytes});
    }
    if (walk.CutShort()) {
      report.Problem(
          Warning(bankPath, TableCutShort(walk.Header().EntryCount, walk.EntriesRead())));
    }
  });
}

void AddFindCommand(CLI::App& app, CommandContext& context) {
  struct Options {
    bool Json = false;
    bool PartFiles = false;
    std::string SameAs;
    std::string Pattern;
    bool Recursive = false;
    std::vector<std::string> Banks;
  };
  const auto options = std::make_shared<Options>();
  CLI::App* find = app.add_subcommand("find", "Find entries by name or output file, or by samples");
  find->footer(
      "One tab-separated row per entry whose name or output file matches PATTERN: bank,\n"
      "index, name, output file, duration, and the file extract writes it to. With --same-as,\n"
      "one row per entry whose output file (an in-bank sound, a group file or with --parts a\n"
      "part, the last column) holds the samples of FILE.wav, whatever its name. Exit status 0\n"
      "with matches, 1 without, 2 when a bank or FILE.wav is unusable.\n");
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
  AddRecursiveFlag(*find, options->Recursive);
  find->add_option("BANK", options->Banks,
                   "The banks to search; a folder stands for the banks in it");
  find->callback([options, sameAs, &context] {
    if (sameAs->count() > 0) {
      // The first operand is a bank then: there is no pattern.
      std::vector<std::string> operands{options->Pattern};
      operands.insert(operands.end(), options->Banks.begin(), options->Banks.end());
      const ExpandedBanks banks = ExpandBanks(operands, options->Recursive, context);
      if (banks.Banks.empty()) return;
      context.Status = std::max(
          context.Status, FindSameSamplesInBanks(options->SameAs, banks.Banks, options->PartFiles,
                                                 options->Json, context.Out, context.Err));
      return;
    }
    if (options->Banks.empty()) throw CLI::RequiredError("BANK");
    const ExpandedBanks banks = ExpandBanks(options->Banks, options->Recursive, context);
    if (banks.Banks.empty()) return;
    context.Status = std::max(context.Status, FindInBanks(options->Pattern, banks.Banks,
                                                          options->Json, context.Out, context.Err));
  });
}

}  // namespace sb0
