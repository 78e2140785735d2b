// sb0 extract: the engine's run over the banks, each bank's lines printed as the engine hands it
// back, in the order the banks were given; then the manifest and the summary.
#include "sb0/extract.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "platform/error_text.h"
#include "platform/file_status.h"
#include "platform/interrupt.h"
#include "platform/io_error.h"
#include "platform/terminal.h"
#include "sb0/command.h"
#include "sb0/diagnostic.h"
#include "sb0/extract_index.h"
#include "sb0/json.h"
#include "sb0/messages.h"
#include "sb0/sha256_tap.h"
#include "sb0/text.h"
#include "unpack/close_names.h"
#include "unpack/engine.h"
#include "unpack/names.h"
#include "unpack/output_dir.h"
#include "unpack/probe.h"
#include "unpack/sound_survey.h"

namespace sb0 {

void AddExtractCommand(CLI::App& app, CommandContext& context) {
  const auto shared = std::make_shared<ExtractOptions>();
  ExtractOptions& options = *shared;
  CLI::App* command = app.add_subcommand(
      "extract",
      "Write the files sb0decode writes for each BANK, each complete under its final name or "
      "not at all");
  command->footer(
      "Each file is written as NAME.<8 hex digits>.part beside NAME, a new file of the run's own,\n"
      "and renamed to NAME when complete: an existing NAME.part is left alone, and two runs\n"
      "writing one name at once each leave a whole file of one bank.\n" +
      std::string(platform::InterruptsInWords()) +
      " remove the temporary files (exit 130, 143, 129);\n"
      "only a run killed outright leaves them.\n"
      "Files that would land on one file (one name, or names the file system takes for one) are\n"
      "all kept: the last written keeps the name, each other one is written as NAME~2.EXT,\n"
      "NAME~3.EXT, ... with a warning (exit 1).\n"
      "A --manifest FILE that is an input, an output or a temporary name of the run is refused.\n");
  command->add_option("-o,--output", options.OutDir,
                      "The directory the banks' directories go to (default: the current one)");
  command->add_flag("--flat", options.Flat,
                    "Writes every bank's files straight into the output directory");
  command->add_flag("--parts", options.PartFiles,
                    "Writes each streamed part to its own file, <base>_<group>.<k>.wav, instead "
                    "of the group files");
  command
      ->add_option("--select", options.Select,
                   "Keeps the entries whose name or output file name matches (case-insensitive, "
                   "* and ?); may be repeated")
      ->allow_extra_args(false);
  CLI::Option* jobs = command->add_option("-j,--jobs", options.Jobs,
                                          "Banks worked on at once (default: processors)");
  command->add_flag("--no-clobber", options.NoClobber, "Leaves existing files alone");
  CLI::Option* manifest = command->add_option(
      "--manifest", options.Manifest, "Writes a JSON document with one object per output file");
  command->add_flag("-q,--quiet", options.Quiet,
                    "Prints only warnings and errors: no progress line, no summary");
  command->add_flag("--allow-outside-streams", options.AllowOutsideStreams,
                    "Reads stream files whose names leave the bank's directory");
  command->add_flag("--index", options.Index,
                    "Also writes index.html into the output directory: one page to find, see and "
                    "play every file of the run");
  command->add_flag("--dry-run", options.DryRun,
                    "Prints the files extract would write and every finding; writes nothing");
  AddFormatOptions(*command, options.Output, true);
  AddRecursiveFlag(*command, options.Recursive);
  command->add_option("BANK", options.Banks, "The banks; a folder stands for the banks in it")
      ->required();
  command->callback([shared, jobs, manifest, &context] {
    shared->Output.Validate();
    // Checked here rather than by a validator, whose text CLI11 leads with the option's name.
    if (jobs->count() > 0 && shared->Jobs == 0) {
      throw CLI::ValidationError("--jobs must be at least 1");
    }
    if (manifest->count() > 0 && shared->Manifest.empty()) {
      throw CLI::ValidationError("--manifest must name a file");
    }
    for (const std::string* path : {&shared->OutDir, &shared->Manifest}) {
      if (const std::string hint = ClosingQuoteHint(*path); !hint.empty()) {
        context.Err.Print(FormatDiagnostic(Error(*path, hint)));
        context.Status = 2;
        return;
      }
    }
    ExpandedBanks banks = ExpandBanks(shared->Banks, shared->Recursive, context);
    if (banks.Banks.empty()) return;
    shared->Banks = std::move(banks.Banks);
    shared->EarlierErrors = banks.Errors;
    // A level named with trailing dots or blanks is made without them (Windows): the files go
    // where the level is, under the name the system stores, as check says.
    if (const std::string stored = unpack::StoredOutputDir(shared->OutDir);
        stored != shared->OutDir) {
      context.Err.Print(FormatDiagnostic(
          Warning(shared->OutDir,
                  "the output directory: " + unpack::NameWrittenAsText(shared->OutDir, stored))));
      shared->OutDir = stored;
      ++shared->EarlierWarnings;
    }
    context.Status = std::max(context.Status, RunExtract(*shared, context.Out, context.Err));
  });
}

namespace {

using Clock = std::chrono::steady_clock;

using unpack::BankPlan;
using unpack::BankResult;
using unpack::OutputResult;
using unpack::OutputStatus;
using unpack::PlannedFile;

std::string Quoted(std::string_view text) { return "\"" + EscapeBytes(text) + "\""; }

unpack::ExtractionSettings SettingsOf(const ExtractOptions& options) {
  unpack::ExtractionSettings settings;
  settings.OutDir = options.OutDir;
  settings.Flat = options.Flat;
  settings.PartFiles = options.PartFiles;
  settings.Select = options.Select;
  settings.AllowOutsideStreams = options.AllowOutsideStreams;
  settings.NoClobber = options.NoClobber;
  settings.DryRun = options.DryRun;
  settings.Format = options.Output.Format();
  // Encoding FLAC costs far more than copying: a bank's files are shared out over the workers.
  settings.SpreadFiles = settings.Format != unpack::OutputFormat::Wav;
  settings.Jobs = options.Jobs;
  // Threads asked for with --jobs, up to the cores, are shared out over the banks worked on at
  // once, and each worker decodes a long streamed part on its share. Without --jobs a part is
  // decoded on one thread: a split waits for its slowest thread at every pass, which on a busy
  // machine (other runs of this tool among them) made it slower than one thread.
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  settings.DecodeThreads = options.Jobs ? std::min(options.Jobs, processors) : 1;
  return settings;
}

// In check's words.
Diagnostic MendedLine(const unpack::MendedName& name, const std::string& bankPath) {
  return Warning(bankPath, "entry " + std::to_string(name.Index) + ": " +
                               unpack::NameWrittenAsText(name.Given, name.Written));
}

// The lines of a bank's plan: the names mended, then why it is not extracted or is cut short.
void AddPlanDiagnostics(const BankPlan& plan, const std::string& bankPath,
                        std::vector<Diagnostic>& lines) {
  for (const unpack::MendedName& name : plan.Mended) lines.push_back(MendedLine(name, bankPath));
  if (plan.RefusedVersion) {
    lines.push_back(Error(bankPath, VersionNotAccepted(*plan.RefusedVersion)));
  }
  if (plan.CutShort) {
    lines.push_back(Warning(bankPath, TableCutShort(plan.EntryCount, plan.EntriesRead)));
  }
  if (plan.ReadFailure) {
    lines.push_back(Error(bankPath, "cannot read the bank: " + *plan.ReadFailure));
  }
  for (const unpack::Finding& finding : plan.Findings) {
    lines.push_back({finding.Level, finding.File, finding.Text});
  }
}

Diagnostic RefusalLine(const unpack::OutsideStream& refusal, const std::string& bankPath,
                       const std::string& quotedPath) {
  return Error(bankPath, "entry " + std::to_string(refusal.Index) + ": the stream file " +
                             Quoted(refusal.StreamName) +
                             " lies outside the bank's directory (--allow-outside-streams reads "
                             "it): " +
                             quotedPath + " is not written");
}

Diagnostic KeptLine(const std::string& bankPath, const std::string& quotedPath) {
  return Warning(bankPath, quotedPath + " exists: left alone (--no-clobber)");
}

// The line of a file's result: why it failed or was left alone; nothing when it is complete.
std::optional<Diagnostic> FileResultLine(const BankPlan& plan, const OutputResult& file,
                                         std::size_t f, const std::string& bankPath) {
  const std::string path = Quoted(plan.Normalised + plan.Files[f].File.Name);
  if (file.Status == OutputStatus::SkippedExisting) return KeptLine(bankPath, path);
  if (file.Status == OutputStatus::Complete && file.Written.Renamed) {
    return Warning(bankPath, path + " is the short name of " +
                                 Quoted(file.Written.Renamed->AliasOf) +
                                 " there, which the system would replace: entry " +
                                 std::to_string(plan.Files[f].File.Pieces.front().Index) +
                                 "'s file is written as " +
                                 Quoted(file.Written.Renamed->RenamedTo) + " instead");
  }
  switch (file.Cause) {
    case unpack::FailureCause::None:
      break;
    case unpack::FailureCause::Refused:
      if (const auto& tooLong = plan.Files[f].TooLong) {
        return Error(bankPath, "cannot write " + path + ": its data would take " +
                                   std::to_string(*tooLong) +
                                   " bytes, more than the file can hold: it is not written");
      }
      return RefusalLine(*plan.Files[f].Refusal, bankPath, path);
    case unpack::FailureCause::Write: {
      const std::string entry = "entry " + std::to_string(file.FailedEntry);
      if (file.FailedInput.empty()) {
        return Error(bankPath, "cannot write " + path + ": " + file.Reason);
      }
      if (file.FailedInput == plan.Path) {
        return Error(bankPath, entry + ": cannot read its data: " + file.Reason + ": " + path +
                                   " is not written");
      }
      // Several files whose names differ from it only in letter case: none is chosen, and
      // each is named.
      std::string others;
      const std::vector<std::string> variants = unpack::CaseVariants(file.FailedInput);
      for (std::size_t i = 0; variants.size() >= 2 && i < variants.size(); ++i) {
        others += (i == 0 ? " (" : i + 1 == variants.size() ? " and " : ", ") + Quoted(variants[i]);
        if (i + 1 == variants.size()) others += " differ from it only in letter case)";
      }
      return Error(file.FailedInput, "cannot open the stream file of " + entry + ": " +
                                         file.Reason + others + ": " + path + " is not written");
    }
    case unpack::FailureCause::WriterThread:
      return Error(bankPath,
                   "cannot write " + path + ": cannot start its writer thread: " + file.Reason);
  }
  return std::nullopt;
}

// The lines of a bank's writing: why the bank wrote nothing, or each file's problem in order.
// The line of a bank that wrote nothing as a whole; nothing for one that wrote its files.
std::optional<Diagnostic> BankFailureLine(const BankPlan& plan, const BankResult& result,
                                          const std::string& bankPath) {
  switch (result.Failure) {
    case unpack::BankFailure::OutputDirectory:
      return Error(result.FailedFile, "cannot create the output directory " +
                                          Quoted(plan.Normalised) + ": " + result.Reason);
    case unpack::BankFailure::Bank:
      return Error(bankPath, "cannot read the bank: " + result.Reason);
    case unpack::BankFailure::None:
      break;
  }
  return std::nullopt;
}

void AddResultDiagnostics(const BankPlan& plan, const BankResult& result,
                          const std::string& bankPath, std::vector<Diagnostic>& lines) {
  if (auto line = BankFailureLine(plan, result, bankPath)) {
    lines.push_back(std::move(*line));
    return;
  }
  for (std::size_t f = 0; f < result.Files.size() && f < plan.Files.size(); ++f) {
    if (auto line = FileResultLine(plan, result.Files[f], f, bankPath)) {
      lines.push_back(std::move(*line));
    }
  }
}

const char* StatusName(OutputStatus status) {
  switch (status) {
    case OutputStatus::Complete:
      return "complete";
    case OutputStatus::SkippedExisting:
      return "skipped_existing";
    default:
      return "failed";
  }
}

// A bank whose work ran out of memory before it had room for its results failed every file.
const OutputResult& ResultOf(const BankResult& bank, std::size_t file) {
  static const OutputResult failed{OutputStatus::Failed, {}, {}, {}, {}, 0};
  return file < bank.Files.size() ? bank.Files[file] : failed;
}

// A byte string's text and hex forms as the member `key`.
void BytesMember(JsonWriter& writer, std::string_view key, std::string_view bytes) {
  writer.Key(key);
  writer.BeginObject(JsonWriter::Form::Inline);
  writer.Member("text", JsonText(bytes));
  writer.Member("hex", HexBytes(bytes));
  writer.End();
}

const char* KindName(const unpack::OutputFile& file) {
  if (file.InBank) return "in_bank";
  return file.GroupName.empty() ? "group" : "part";
}

std::string HexDigest(const std::array<std::uint8_t, 32>& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const std::uint8_t byte : digest) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0xF];
  }
  return hex;
}

// The format a complete file was written in, as its header holds it.
void FormatMember(JsonWriter& writer, const unpack::WrittenFile& written) {
  writer.Key("format");
  writer.BeginObject(JsonWriter::Form::Inline);
  writer.Member("container", std::string(unpack::DescriptorOf(written.Format).Name));
  // A format tag is a WAV header's; other containers have none.
  writer.Member("format_tag", written.Format == unpack::OutputFormat::Wav ? Json(written.FormatTag)
                                                                          : Json(nullptr));
  writer.Member("sample_rate", written.Samples.SampleRate);
  writer.Member("channels", written.Samples.Channels);
  writer.Member("bits_per_sample", written.Samples.BitsPerSample);
  writer.End();
}

// A finding or a result line about one file, as the run printed it.
void FindingValue(JsonWriter& writer, const Diagnostic& line) {
  writer.BeginObject(JsonWriter::Form::Inline);
  writer.Member("level", line.Level == unpack::Severity::Error ? "error" : "warning");
  BytesMember(writer, "file", line.File);
  writer.Member("message", line.Text);
  writer.End();
}

// The files a bank's plan writes, by entry: the place of the file each entry goes to.
std::vector<std::size_t> FileOfEntries(const BankPlan& plan) {
  std::vector<std::size_t> fileOf;
  for (std::size_t f = 0; f < plan.Files.size(); ++f) {
    for (const unpack::OutputPiece& piece : plan.Files[f].File.Pieces) {
      const auto entry = static_cast<std::size_t>(piece.Index);
      if (fileOf.size() <= entry) fileOf.resize(entry + 1, plan.Files.size());
      fileOf[entry] = f;
    }
  }
  return fileOf;
}

// The rows of one bank's files in the manifest, each an object on a line of its own, joined as
// the document's array joins them.
std::string ManifestRows(const BankPlan& plan, const BankResult& bankResult) {
  std::string rows;
  const std::vector<std::size_t> fileOf = FileOfEntries(plan);
  for (std::size_t f = 0; f < plan.Files.size(); ++f) {
    const PlannedFile& file = plan.Files[f];
    const OutputResult& result = ResultOf(bankResult, f);
    if (f > 0) rows += ",\n  ";
    {
      // Member by member: no value that holds others is built, since destroying one asks for
      // memory, and running short of it must not end the run here.
      JsonWriter writer([&rows](std::string_view text) { rows += text; });
      writer.BeginObject(JsonWriter::Form::Inline);
      BytesMember(writer, "bank", plan.Path);
      writer.Key("entries");
      writer.BeginArray(JsonWriter::Form::Inline);
      for (const auto& piece : file.File.Pieces) writer.Value(piece.Index);
      writer.End();
      // Under the name it got: another, where its own was another file's short alias.
      BytesMember(writer, "path",
                  plan.Normalised + (result.Written.Renamed ? result.Written.Renamed->RenamedTo
                                                            : file.File.Name));
      writer.Member("status", StatusName(result.Status));
      Json bytes = nullptr, frames = nullptr, seconds = nullptr;
      const bool complete = result.Status == OutputStatus::Complete;
      if (complete) {
        const unpack::WrittenFile& w = result.Written;
        bytes = w.Bytes;
        if (w.Frames) frames = *w.Frames;
        if (w.Seconds) seconds = *w.Seconds;
      }
      writer.Member("bytes", bytes);
      writer.Member("frames", frames);
      writer.Member("duration_seconds", seconds);
      writer.Key("names");
      writer.BeginArray(JsonWriter::Form::Inline);
      for (const auto& piece : file.File.Pieces) {
        writer.BeginObject(JsonWriter::Form::Inline);
        writer.Member("text", JsonText(unpack::EntryName(piece)));
        writer.Member("hex", HexBytes(unpack::EntryName(piece)));
        writer.End();
      }
      writer.End();
      writer.Member("kind", KindName(file.File));
      writer.Key("streams");
      if (file.File.InBank) {
        writer.Value(nullptr);
      } else {
        writer.BeginArray(JsonWriter::Form::Inline);
        for (const auto& piece : file.File.Pieces) {
          writer.BeginObject(JsonWriter::Form::Inline);
          BytesMember(writer, "stream_file", unpack::StreamFileOf(plan, piece));
          writer.Member("data_offset", unpack::DataOffsetOf(piece));
          writer.End();
        }
        writer.End();
      }
      if (complete) {
        FormatMember(writer, result.Written);
      } else {
        writer.Member("format", nullptr);
      }
      writer.Member("sha256", complete && result.Written.Sha256
                                  ? Json(HexDigest(*result.Written.Sha256))
                                  : Json(nullptr));
      // What the run found about the file: the plan's findings of its entries, then its result.
      writer.Key("findings");
      writer.BeginArray(JsonWriter::Form::Inline);
      for (const unpack::Finding& finding : plan.Findings) {
        if (!finding.Entry) continue;
        const auto entry = static_cast<std::size_t>(*finding.Entry);
        if (entry < fileOf.size() && fileOf[entry] == f) {
          FindingValue(writer, {finding.Level, finding.File, finding.Text});
        }
      }
      if (auto line = BankFailureLine(plan, bankResult, plan.Path)) {
        FindingValue(writer, *line);
      } else if (f < bankResult.Files.size()) {
        if (auto line = FileResultLine(plan, result, f, plan.Path)) FindingValue(writer, *line);
      }
      writer.End();
      writer.End();
    }
    rows.pop_back();  // the line end the writer puts after its outermost object
  }
  return rows;
}

// The manifest, in pieces written one after the other: one object whose "files" hold every
// bank's rows, one a line.
std::vector<std::string> ManifestDocument(std::vector<std::string> bankRows) {
  std::erase_if(bankRows, [](const std::string& rows) { return rows.empty(); });
  std::vector<std::string> pieces;
  pieces.reserve(2 * bankRows.size() + 2);
  pieces.emplace_back("{\"files\": [");
  for (std::size_t b = 0; b < bankRows.size(); ++b) {
    pieces.emplace_back(b == 0 ? "\n  " : ",\n  ");
    pieces.push_back(std::move(bankRows[b]));
  }
  pieces.emplace_back(bankRows.empty() ? "]}\n" : "\n]}\n");
  return pieces;
}

std::vector<std::string> FormatManifest(const std::vector<BankPlan>& plans,
                                        const std::vector<BankResult>& results) {
  std::vector<std::string> rows;
  for (std::size_t b = 0; b < plans.size(); ++b) rows.push_back(ManifestRows(plans[b], results[b]));
  return ManifestDocument(std::move(rows));
}

// Staged and renamed, like every output file; never over one of the run's inputs.
std::optional<std::string> WriteManifest(const std::string& name,
                                         const std::vector<std::string>& pieces,
                                         const std::vector<platform::FileIdentity>& inputs) {
  try {
    unpack::WriteSideFile(name, pieces, inputs);
    return std::nullopt;
  } catch (const platform::IoError& failure) {
    return "sb0: error: cannot write the manifest " + Quoted(name) + ": " +
           platform::FailureReason(failure) + "\n";
  }
}

std::string ManifestRefusalText(const unpack::SideFileRefusal& refusal) {
  switch (refusal.Reason) {
    case unpack::SideFileRefusal::Why::Input:
      break;
    case unpack::SideFileRefusal::Why::Output:
      return "it is an output of the run, " + Quoted(refusal.Output);
    case unpack::SideFileRefusal::Why::TemporaryOfOutput:
      return "it has the form of a temporary file of the output " + Quoted(refusal.Output);
    case unpack::SideFileRefusal::Why::NotAFile:
      switch (refusal.Found) {
        case unpack::AtOutputName::Directory:
          return "it is a directory";
        case unpack::AtOutputName::Link:
          return "it is a link, which is neither followed nor replaced";
        default:
          return "it is not a regular file (a FIFO or a device)";
      }
  }
  return "it is a file the run reads";
}

std::string Megabytes(double bytes) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", bytes / 1e6);
  return text;
}

// What the main thread prints for one bank, and what it counts.
struct BankReport {
  std::string Err;  // its diagnostics
  std::string Out;  // its summary line
  bool Failed = false;
  bool Warned = false;
  std::uint64_t Warnings = 0, Errors = 0;
  std::uint64_t Complete = 0, FailedFiles = 0, Skipped = 0;
};

BankReport ReportBank(const BankPlan& plan, const BankResult& result, const std::string& bankPath) {
  BankReport report;
  std::vector<Diagnostic> lines;
  AddPlanDiagnostics(plan, bankPath, lines);
  AddResultDiagnostics(plan, result, bankPath, lines);
  if (plan.OutOfMemory || result.OutOfMemory) {
    lines.push_back(Error(bankPath, plan.OutOfMemory ? "out of memory while reading the entry "
                                                       "table"
                                                     : "out of memory: its files that are not "
                                                       "complete are not written"));
  }
  for (const Diagnostic& line : lines) {
    report.Err += FormatDiagnostic(line);
    (line.Level == unpack::Severity::Error ? report.Failed : report.Warned) = true;
    ++(line.Level == unpack::Severity::Error ? report.Errors : report.Warnings);
  }
  for (std::size_t f = 0; f < plan.Files.size(); ++f) {
    const OutputResult& file = ResultOf(result, f);
    report.Complete += file.Status == OutputStatus::Complete;
    report.FailedFiles += file.Status == OutputStatus::Failed;
    report.Skipped += file.Status == OutputStatus::SkippedExisting;
  }
  if (!plan.Usable) report.Failed = true;
  report.Out = EscapeBytes(bankPath) + ": " +
               (plan.Usable ? std::to_string(report.Complete) + " complete, " +
                                  std::to_string(report.FailedFiles) + " failed, " +
                                  std::to_string(report.Skipped) + " skipped\n"
                            : std::string("not extracted\n"));
  return report;
}

// Each --select pattern that selects no file of any bank, as a warning that offers the closest
// names the files answer to; gives how many.
std::uint64_t ReportUnmatchedSelections(const std::vector<BankPlan>& plans,
                                        const std::vector<std::string>& patterns,
                                        platform::Console& err) {
  std::uint64_t warnings = 0;
  for (std::size_t p = 0; p < patterns.size(); ++p) {
    const bool matched = std::any_of(plans.begin(), plans.end(), [p](const BankPlan& plan) {
      return p < plan.SelectMatched.size() && plan.SelectMatched[p];
    });
    if (matched) continue;
    unpack::CloseNames close(patterns[p]);
    for (const BankPlan& plan : plans) {
      for (const unpack::OutputNameTable::File& file : plan.Names.Files()) {
        close.Offer(file.Name);
        if (!file.Given.RawName.empty()) close.Offer(file.Given.RawName);
      }
    }
    err.Print("sb0: warning: --select " + Quoted(patterns[p]) + " selects no file" +
              unpack::DidYouMean(close.Names(), EscapeBytes) + "\n");
    ++warnings;
  }
  return warnings;
}

// A dry run: each bank's findings and refusals on err, the files it would write on out, one a
// line, then its line and the run's.
int ReportDryRun(const std::vector<BankPlan>& plans, const ExtractOptions& options,
                 std::uint64_t earlierWarnings, const std::optional<PagePlace>& page,
                 platform::Console& out, platform::Console& err) {
  const std::vector<std::string>& banks = options.Banks;
  const bool quiet = options.Quiet;
  const bool noClobber = options.NoClobber;
  bool failed = options.EarlierErrors > 0, warned = earlierWarnings > 0;
  std::uint64_t files = 0, warnings = earlierWarnings, errors = options.EarlierErrors;
  for (std::size_t b = 0; b < plans.size(); ++b) {
    const BankPlan& plan = plans[b];
    std::vector<Diagnostic> lines;
    AddPlanDiagnostics(plan, banks[b], lines);
    std::string written;
    std::uint64_t count = 0;
    for (const PlannedFile& file : plan.Files) {
      const std::string path = plan.Normalised + file.File.Name;
      if (file.Refusal) {
        lines.push_back(RefusalLine(*file.Refusal, banks[b], Quoted(path)));
        continue;
      }
      // The inspection's error says why it would not be written.
      if (file.TooLong) continue;
      if (noClobber && unpack::KeptUnderNoClobber(path)) {
        lines.push_back(KeptLine(banks[b], Quoted(path)));
        continue;
      }
      written += EscapeBytes(path) + "\n";
      ++count;
    }
    if (plan.OutOfMemory)
      lines.push_back(Error(banks[b], "out of memory while reading the entry table"));
    for (const Diagnostic& line : lines) {
      err.Print(FormatDiagnostic(line));
      (line.Level == unpack::Severity::Error ? failed : warned) = true;
      ++(line.Level == unpack::Severity::Error ? errors : warnings);
    }
    if (!plan.Usable) failed = true;
    if (!quiet) {
      out.Print(written);
      out.Print(EscapeBytes(banks[b]) + ": " +
                (plan.Usable ? Counted(count, "file", "files") + " to write\n"
                             : std::string("not extracted\n")));
    }
    files += count;
  }
  // The index page: its path, after the banks' files.
  if (page && page->Moved) {
    err.Print(FormatDiagnostic(*page->Moved));
    warned = true;
    ++warnings;
  }
  if (page && !quiet) out.Print(EscapeBytes(page->Path) + "\n");
  if (quiet) return failed ? 2 : warned ? 1 : 0;
  out.Print(Counted(plans.size(), "bank", "banks") + ": " + Counted(files, "file", "files") +
            " to write, nothing written; " + Counted(warnings, "warning", "warnings") + "; " +
            Counted(errors, "error", "errors") + "\n");
  return failed ? 2 : warned ? 1 : 0;
}

}  // namespace

std::vector<std::vector<Diagnostic>> FileLines(const BankPlan& plan, const BankResult& result,
                                               const std::string& bankPath) {
  std::vector<std::vector<Diagnostic>> lines(plan.Files.size());
  const std::vector<std::size_t> fileOf = FileOfEntries(plan);
  const auto add = [&](std::int32_t entry, Diagnostic line) {
    const auto at = static_cast<std::size_t>(entry);
    if (at < fileOf.size() && fileOf[at] < lines.size()) {
      lines[fileOf[at]].push_back(std::move(line));
    }
  };
  for (const unpack::MendedName& name : plan.Mended) add(name.Index, MendedLine(name, bankPath));
  for (const unpack::Finding& finding : plan.Findings) {
    if (finding.Entry) add(*finding.Entry, {finding.Level, finding.File, finding.Text});
  }
  for (std::size_t f = 0; f < lines.size(); ++f) {
    if (auto line = BankFailureLine(plan, result, bankPath)) {
      lines[f].push_back(*line);
    } else if (f < result.Files.size()) {
      if (auto line = FileResultLine(plan, result.Files[f], f, bankPath)) {
        lines[f].push_back(std::move(*line));
      }
    }
  }
  return lines;
}

namespace {

// The run; `planned` is set once every bank is planned, before anything is written.
int Extract(const ExtractOptions& options, platform::Console& out, platform::Console& err,
            bool& planned) {
  platform::InstallInterruptHandlers(platform::InterruptAction::Flag);
  const bool progress =
      !options.Quiet && platform::IsTerminal(platform::StandardStream::Which::Error);
  const unpack::ExtractionSettings settings = SettingsOf(options);
  const unpack::CancelToken interrupted([] { return platform::InterruptExitStatus() != 0; });

  const Clock::time_point start = Clock::now();
  bool progressShown = false;
  const auto clearProgress = [&] {
    if (progressShown) err.Print("\r\x1b[K");
    progressShown = false;
  };
  bool failed = options.EarlierErrors > 0, warned = options.EarlierWarnings > 0;
  std::uint64_t complete = 0, failures = 0, skipped = 0, warnings = options.EarlierWarnings,
                errors = options.EarlierErrors;
  std::optional<int> ended;  // the status of a run that ends before anything is written

  unpack::ExtractionHooks hooks;
  hooks.Cancel = &interrupted;
  // The manifest records each file's SHA-256, and the index page each file's peaks and samples'
  // digest, worked out from the bytes as they go out.
  if (!options.Manifest.empty() || options.Index || settings.Format != unpack::OutputFormat::Wav) {
    hooks.MakeSink = [&options, &settings](std::span<const platform::FileIdentity> inputs) {
      const unpack::DirectorySink::Options files{options.NoClobber, inputs};
      std::unique_ptr<unpack::OutputSink> sink;
      if (settings.Format == unpack::OutputFormat::Flac) {
        sink = std::make_unique<unpack::FlacDirectorySink>(files, options.Output.Flac());
      } else {
        sink = std::make_unique<unpack::DirectorySink>(files);
      }
      std::vector<std::unique_ptr<unpack::OutputTap>> taps;
      if (!options.Manifest.empty()) taps.push_back(MakeSha256Tap());
      if (options.Index) taps.push_back(std::make_unique<unpack::SurveyTap>());
      if (taps.size() == 1) {
        sink->SetTap(std::move(taps.front()));
      } else if (!taps.empty()) {
        sink->SetTap(std::make_unique<unpack::TapsInTurn>(std::move(taps)));
      }
      return sink;
    };
  }
  std::optional<PagePlace> page;  // where the index page goes
  hooks.Planned = [&](const std::vector<BankPlan>& plans,
                      const std::vector<platform::FileIdentity>& inputs) {
    planned = true;
    const std::uint64_t selectWarnings = ReportUnmatchedSelections(plans, options.Select, err);
    warned = warned || selectWarnings > 0;
    warnings += selectWarnings;
    if (!options.Manifest.empty()) {
      if (const auto refusal = unpack::RefuseSideFile(options.Manifest, plans, inputs)) {
        err.Print("sb0: error: cannot write the manifest " + Quoted(options.Manifest) + ": " +
                  ManifestRefusalText(*refusal) + "\nsb0: error: nothing is written\n");
        ended = 2;
        return false;
      }
    }
    if (options.Index) page = PlaceIndexPage(options, plans, inputs);
    if (options.DryRun) {
      ended = ReportDryRun(plans, options, warnings, page, out, err);
      return false;
    }
    return true;
  };
  hooks.Waiting = [&](const unpack::ExtractionProgress& p) {
    if (!progress) return;
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const auto bytes = static_cast<double>(p.BytesDone);
    err.Print("\rbanks " + std::to_string(p.BanksDone) + "/" + std::to_string(p.Banks) +
              ", files " + std::to_string(p.FilesDone) + ", " + Megabytes(bytes) + " MB, " +
              Megabytes(seconds > 0 ? bytes / seconds : 0) + " MB/s\x1b[K");
    progressShown = true;
  };
  // The manifest's rows of each bank, made as the bank is handed back, while the workers go on.
  std::vector<std::string> manifestRows(options.Manifest.empty() ? 0 : options.Banks.size());
  // The index page's rows of each bank, made the same way.
  std::vector<PageRows> pageRows(options.Index ? options.Banks.size() : 0);
  hooks.BankDone = [&](std::size_t b, const BankPlan& plan, const BankResult& result) {
    // The bank's lines and rows are made before any is printed: when memory runs short here, the
    // engine waits for its workers, which gives theirs back, and asks for them once more.
    std::string rows = manifestRows.empty() ? std::string() : ManifestRows(plan, result);
    PageRows page = pageRows.empty() ? PageRows{} : BankPageRows(options, plan, result);
    const BankReport report = ReportBank(plan, result, options.Banks[b]);
    // The line is rewritten in place; it only makes way for a diagnostic.
    if (!report.Err.empty()) {
      clearProgress();
      err.Print(report.Err);
    }
    if (!options.Quiet) out.Print(report.Out);
    failed = failed || report.Failed;
    warned = warned || report.Warned;
    complete += report.Complete;
    failures += report.FailedFiles;
    skipped += report.Skipped;
    warnings += report.Warnings;
    errors += report.Errors;
    if (!manifestRows.empty()) {
      rows.shrink_to_fit();
      manifestRows[b] = std::move(rows);
    }
    if (!pageRows.empty()) {
      page.Json.shrink_to_fit();
      pageRows[b] = std::move(page);
    }
  };

  const unpack::ExtractionOutcome outcome = unpack::ExtractBanks(options.Banks, settings, hooks);
  clearProgress();
  if (ended) return *ended;
  const int interrupt = platform::InterruptExitStatus();
  if (outcome.OutputDir) {
    err.Print(FormatDiagnostic(Error(
        outcome.OutputDir->Level, "cannot create the output directory " + Quoted(options.OutDir) +
                                      ": " + outcome.OutputDir->Reason)));
    // The manifest is written even so: every file of the run failed.
    if (!options.Manifest.empty()) {
      if (auto problem = WriteManifest(
              options.Manifest, FormatManifest(outcome.Plans, outcome.Results), outcome.Inputs)) {
        err.Print(*problem);
      }
    }
    return 2;
  }

  // The manifest is written before the summary, which counts its failure; a run interrupted
  // while it planned wrote nothing and has none.
  if (!options.Manifest.empty() && !outcome.Stopped) {
    if (auto problem = WriteManifest(options.Manifest, ManifestDocument(std::move(manifestRows)),
                                     outcome.Inputs)) {
      err.Print(*problem);
      failed = true;
      ++errors;
    }
  }
  // The index page, of a run that was not interrupted: its rows are every planned file's.
  if (page && !outcome.Stopped && interrupt == 0) {
    std::vector<Diagnostic> lines;
    if (page->Moved) lines.push_back(*page->Moved);
    try {
      if (auto line = WritePageFile(
              page->Path, IndexPageOf(outcome.Plans, outcome.Results, std::move(pageRows)),
              outcome.Inputs, options.NoClobber, options.Manifest)) {
        lines.push_back(std::move(*line));
      }
    } catch (const std::bad_alloc&) {
      lines.push_back(Error(page->Path, "cannot write the index page: out of memory"));
    }
    for (const Diagnostic& line : lines) {
      err.Print(FormatDiagnostic(line));
      (line.Level == unpack::Severity::Error ? failed : warned) = true;
      ++(line.Level == unpack::Severity::Error ? errors : warnings);
    }
  }
  if (!options.Quiet) {
    out.Print(Counted(outcome.BanksDone, "bank", "banks") + ": " + std::to_string(complete) +
              " complete, " + std::to_string(failures) + " failed, " + std::to_string(skipped) +
              " skipped existing" + (interrupt ? ", interrupted" : "") + "; " +
              Counted(warnings, "warning", "warnings") + "; " + Counted(errors, "error", "errors") +
              "\n");
  }
  if (interrupt != 0) return interrupt;
  return failed ? 2 : warned ? 1 : 0;
}

// A run that memory ran out for before a bank was planned wrote nothing: each bank is not
// extracted, and a manifest asked for records no file, written only where nothing stands at its
// name (what stands there may be a stream file, which only planning could tell).
int ReportShortBeforePlanning(const ExtractOptions& options, platform::Console& out,
                              platform::Console& err) {
  try {
    err.Print(
        "sb0: error: out of memory before the banks could be planned: nothing is extracted\n");
    if (!options.Quiet) {
      for (const std::string& bank : options.Banks) {
        out.Print(EscapeBytes(bank));
        out.Print(": not extracted\n");
      }
      out.Print(Counted(options.Banks.size(), "bank", "banks"));
      out.Print(": 0 complete, 0 failed, 0 skipped existing; 0 warnings; 1 error\n");
    }
    if (!options.Manifest.empty() && !platform::QueryFileStatus(options.Manifest)) {
      if (auto problem = WriteManifest(options.Manifest, ManifestDocument({}), {})) {
        err.Print(*problem);
      }
    }
  } catch (const std::bad_alloc&) {
  }
  return 2;
}

}  // namespace

int RunExtract(const ExtractOptions& options, platform::Console& out, platform::Console& err) {
  bool planned = false;
  try {
    return Extract(options, out, err, planned);
  } catch (const std::bad_alloc&) {
    if (planned) throw;
  }
  return ReportShortBeforePlanning(options, out, err);
}

}  // namespace sb0
