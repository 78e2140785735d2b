// sb0 extract: every bank planned first (names, collisions), then written by a pool of workers
// through the directory sink, reported by the main thread in the order the banks were given.
#include "sb0/extract.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "platform/error_text.h"
#include "platform/file_status.h"
#include "platform/interrupt.h"
#include "platform/io_error.h"
#include "platform/staged_file.h"
#include "platform/terminal.h"
#include "sb0/command.h"
#include "sb0/diagnostic.h"
#include "sb0/json.h"
#include "sb0/messages.h"
#include "sb0/text.h"
#include "unpack/decode_threads.h"
#include "unpack/extraction.h"
#include "unpack/output_dir.h"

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
      "writing one name at once each leave a whole file of one bank. SIGINT, SIGTERM and SIGHUP\n"
      "remove the temporary files (exit 130, 143, 129); only a run killed outright leaves them.\n"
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
  command->add_option("--manifest", options.Manifest,
                      "Writes a JSON document with one object per output file");
  command->add_flag("-q,--quiet", options.Quiet,
                    "Prints only warnings and errors: no progress line, no summary");
  command->add_flag("--allow-outside-streams", options.AllowOutsideStreams,
                    "Reads stream files whose names leave the bank's directory");
  command->add_flag("--dry-run", options.DryRun,
                    "Prints the files extract would write and every finding; writes nothing");
  command->add_option("BANK", options.Banks, "The banks")->required();
  command->callback([shared, jobs, &context] {
    // Checked here rather than by a validator, whose text CLI11 leads with the option's name.
    if (jobs->count() > 0 && shared->Jobs == 0) {
      throw CLI::ValidationError("--jobs must be at least 1");
    }
    context.Status = RunExtract(*shared, context.Out, context.Err);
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
  return {options.OutDir,
          options.Flat,
          options.PartFiles,
          options.Select,
          options.AllowOutsideStreams,
          options.NoClobber,
          options.DryRun};
}

// The lines of a bank's plan: the names mended, then why it is not extracted or is cut short.
void AddPlanDiagnostics(const BankPlan& plan, const std::string& bankPath,
                        std::vector<Diagnostic>& lines) {
  for (const unpack::MendedName& name : plan.Mended) {
    lines.push_back(Warning(
        bankPath, "entry " + std::to_string(name.Index) + ": the name " + Quoted(name.Given) +
                      " holds bytes the system refuses: written as " + Quoted(name.Written)));
  }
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

// The lines of a bank's writing: why the bank wrote nothing, or each file's problem in order.
void AddResultDiagnostics(const BankPlan& plan, const BankResult& result,
                          const std::string& bankPath, std::vector<Diagnostic>& lines) {
  switch (result.Failure) {
    case unpack::BankFailure::OutputDirectory:
      lines.push_back(Error(result.FailedFile, "cannot create the output directory " +
                                                   Quoted(plan.Normalised) + ": " + result.Reason));
      return;
    case unpack::BankFailure::Bank:
      lines.push_back(Error(bankPath, "cannot read the bank: " + result.Reason));
      return;
    case unpack::BankFailure::None:
      break;
  }
  for (std::size_t f = 0; f < result.Files.size() && f < plan.Files.size(); ++f) {
    const OutputResult& file = result.Files[f];
    const std::string path = Quoted(plan.Normalised + plan.Files[f].File.Name);
    if (file.Status == OutputStatus::SkippedExisting) {
      lines.push_back(Warning(bankPath, path + " exists: left alone (--no-clobber)"));
      continue;
    }
    switch (file.Cause) {
      case unpack::FailureCause::None:
        break;
      case unpack::FailureCause::Refused:
        lines.push_back(RefusalLine(*plan.Files[f].Refusal, bankPath, path));
        break;
      case unpack::FailureCause::Write: {
        const std::string entry = "entry " + std::to_string(file.FailedEntry);
        if (file.FailedInput.empty()) {
          lines.push_back(Error(bankPath, "cannot write " + path + ": " + file.Reason));
        } else if (file.FailedInput == plan.Path) {
          lines.push_back(Error(bankPath, entry + ": cannot read its data: " + file.Reason + ": " +
                                              path + " is not written"));
        } else {
          lines.push_back(Error(file.FailedInput, "cannot open the stream file of " + entry + ": " +
                                                      file.Reason + ": " + path +
                                                      " is not written"));
        }
        break;
      }
      case unpack::FailureCause::WriterThread:
        lines.push_back(Error(
            bankPath, "cannot write " + path + ": cannot start its writer thread: " + file.Reason));
        break;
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
  writer.Member("text", EscapeBytes(bytes));
  writer.Member("hex", HexBytes(bytes));
  writer.End();
}

std::string FormatManifest(const std::vector<BankPlan>& plans,
                           const std::vector<BankResult>& results) {
  std::string json;
  JsonWriter writer([&json](std::string_view text) { json += text; });
  writer.BeginObject(JsonWriter::Form::Inline);
  writer.Key("files");
  writer.BeginArray(JsonWriter::Form::Lines);
  for (std::size_t b = 0; b < plans.size(); ++b) {
    for (std::size_t f = 0; f < plans[b].Files.size(); ++f) {
      const PlannedFile& file = plans[b].Files[f];
      const OutputResult& result = ResultOf(results[b], f);
      // Member by member: no value that holds others is built, since destroying one asks for
      // memory, and running short of it must not end the run here.
      writer.BeginObject(JsonWriter::Form::Inline);
      BytesMember(writer, "bank", plans[b].Path);
      writer.Key("entries");
      writer.BeginArray(JsonWriter::Form::Inline);
      for (const auto& piece : file.File.Pieces) writer.Value(piece.Index);
      writer.End();
      BytesMember(writer, "path", plans[b].Normalised + file.File.Name);
      writer.Member("status", StatusName(result.Status));
      Json bytes = nullptr, frames = nullptr, seconds = nullptr;
      if (result.Status == OutputStatus::Complete) {
        const audio::WaveHeader& h = result.Written.Header;
        bytes = result.Written.Bytes;
        if (h.BlockAlign != 0) {
          const std::uint32_t count = h.DataSize / h.BlockAlign;
          frames = count;
          if (h.SampleRate != 0) seconds = static_cast<double>(count) / h.SampleRate;
        }
      }
      writer.Member("bytes", bytes);
      writer.Member("frames", frames);
      writer.Member("duration_seconds", seconds);
      writer.End();
    }
  }
  writer.End();
  writer.End();
  return json;
}

// Staged and renamed, like every output file; never over one of the run's inputs.
std::optional<std::string> WriteManifest(const std::string& name, const std::string& json,
                                         const std::vector<platform::FileIdentity>& inputs) {
  try {
    platform::StagedFile staged = platform::StagedFile::Create(name);
    platform::File& file = staged.Handle();
    file.WriteStrict({reinterpret_cast<const std::uint8_t*>(json.data()), json.size()});
    file.Close();
    if (platform::NamesOneOf(name, inputs)) {
      throw platform::IoError::Refusal("the name is a file the run reads");
    }
    staged.Commit();
    return std::nullopt;
  } catch (const platform::IoError& failure) {
    return "sb0: error: cannot write the manifest " + Quoted(name) + ": " +
           platform::FailureReason(failure) + "\n";
  }
}

// Starts up to `count` threads running `body`. A thread the system cannot start (threads or
// memory have run out) is no failure: the work is left to fewer threads.
template <typename Body>
std::vector<std::thread> StartThreads(std::size_t count, const Body& body) {
  std::vector<std::thread> threads;
  try {
    threads.reserve(count);
    for (std::size_t j = 0; j < count; ++j) threads.emplace_back(body);
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  return threads;
}

std::string ManifestRefusalText(const unpack::SideFileRefusal& refusal) {
  switch (refusal.Reason) {
    case unpack::SideFileRefusal::Why::Input:
      break;
    case unpack::SideFileRefusal::Why::Output:
      return "it is an output of the run, " + Quoted(refusal.Output);
    case unpack::SideFileRefusal::Why::TemporaryOfOutput:
      return "it has the form of a temporary file of the output " + Quoted(refusal.Output);
  }
  return "it is a file the run reads";
}

// Runs work(b) for every bank on up to `jobs` threads, this one included, and returns when all
// are done.
template <typename Work>
void ForEachBank(std::size_t jobs, std::size_t banks, const Work& work) {
  std::atomic<std::size_t> next{0};
  const auto drain = [&] {
    for (std::size_t b = next++; b < banks; b = next++) work(b);
  };
  std::vector<std::thread> threads = StartThreads(jobs - 1, drain);
  drain();
  for (std::thread& thread : threads) thread.join();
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

// A dry run: each bank's findings and refusals on err, the files it would write on out, one a
// line, then its line and the run's.
int ReportDryRun(const std::vector<BankPlan>& plans, const std::vector<std::string>& banks,
                 bool quiet, platform::Console& out, platform::Console& err) {
  bool failed = false, warned = false;
  std::uint64_t files = 0, warnings = 0, errors = 0;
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
  if (quiet) return failed ? 2 : warned ? 1 : 0;
  out.Print(Counted(plans.size(), "bank", "banks") + ": " + Counted(files, "file", "files") +
            " to write, nothing written; " + Counted(warnings, "warning", "warnings") + "; " +
            Counted(errors, "error", "errors") + "\n");
  return failed ? 2 : warned ? 1 : 0;
}

}  // namespace

int RunExtract(const ExtractOptions& options, platform::Console& out, platform::Console& err) {
  platform::InstallInterruptHandlers(platform::InterruptAction::Flag);
  const bool progress =
      !options.Quiet && platform::IsTerminal(platform::StandardStream::Which::Error);

  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t jobs =
      std::min<std::size_t>(options.Jobs ? options.Jobs : processors, options.Banks.size());
  // Threads asked for with --jobs, up to the cores, are shared out over the banks worked on at
  // once, and each worker decodes a long streamed part on its share. Without --jobs a part is
  // decoded on one thread: a split waits for its slowest thread at every pass, which on a busy
  // machine (other runs of this tool among them) made it slower than one thread.
  const std::size_t threads = options.Jobs ? std::min<std::size_t>(options.Jobs, processors) : 1;
  unpack::SetPartDecodeThreads(
      static_cast<unsigned>(std::max<std::size_t>(1, threads / std::max<std::size_t>(jobs, 1))));

  // Planning reads only the entry tables, but of every bank: the pool shares it out too. Each
  // bank's inputs are kept apart and joined in order, so the result is the same for any N.
  std::vector<BankPlan> plans(options.Banks.size());
  const unpack::ExtractionSettings settings = SettingsOf(options);
  ForEachBank(jobs, plans.size(), [&](std::size_t b) noexcept {
    plans[b] = unpack::PlanBank(options.Banks[b], settings);
  });
  // Banks that write into one directory take names in the order given.
  unpack::NameAcrossBanks(plans, settings);
  const std::vector<platform::FileIdentity> inputs = unpack::JoinInputs(plans);
  std::vector<BankResult> results(plans.size());

  if (!options.Manifest.empty()) {
    if (const auto refusal = unpack::RefuseSideFile(options.Manifest, plans, inputs)) {
      err.Print("sb0: error: cannot write the manifest " + Quoted(options.Manifest) + ": " +
                ManifestRefusalText(*refusal) + "\nsb0: error: nothing is written\n");
      return 2;
    }
  }

  if (options.DryRun) return ReportDryRun(plans, options.Banks, options.Quiet, out, err);

  // The levels the banks share are made once, here: workers making them at once would race.
  if (!options.OutDir.empty()) {
    try {
      unpack::PrepareSharedOutputDir(options.OutDir);
    } catch (const platform::IoError& failure) {
      std::string level = unpack::FirstMissingLevel(options.OutDir);
      if (level.empty()) level = options.OutDir;
      err.Print(FormatDiagnostic(Error(level, "cannot create the output directory " +
                                                  Quoted(options.OutDir) + ": " +
                                                  platform::FailureReason(failure))));
      // The manifest is written even so: every file of the run failed.
      if (!options.Manifest.empty()) {
        for (std::size_t b = 0; b < plans.size(); ++b) {
          results[b].Files.assign(plans[b].Files.size(),
                                  OutputResult{OutputStatus::Failed, {}, {}, {}, {}, 0});
        }
        if (auto problem =
                WriteManifest(options.Manifest, FormatManifest(plans, results), inputs)) {
          err.Print(*problem);
        }
      }
      return 2;
    }
  }

  // What the workers share: the counters the progress line reads, and the interrupt as the
  // writer's cancel.
  std::atomic<std::uint64_t> bytesDone{0}, filesDone{0};
  const unpack::CancelToken interrupted([] { return platform::InterruptExitStatus() != 0; });
  const unpack::WriteControl control{[&bytesDone](std::size_t bytes) { bytesDone += bytes; },
                                     &interrupted};
  const std::function<void()> fileEnded = [&filesDone] { ++filesDone; };
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<bool> done(plans.size(), false);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    unpack::ExtractionTools tools({options.NoClobber, inputs});
    for (std::size_t b = next++; b < plans.size(); b = next++) {
      BankResult result = unpack::ExtractBank(plans[b], tools, control, fileEnded);
      const std::lock_guard lock(mutex);
      results[b] = std::move(result);
      done[b] = true;
      finished.notify_all();
    }
  };
  std::vector<std::thread> workers = StartThreads(jobs, work);
  // Every worker is waited for before the run ends, also when a failure leaves it early: a
  // thread still running then would end the process.
  const auto joinWorkers = [&workers] {
    for (std::thread& worker : workers) {
      if (worker.joinable()) worker.join();
    }
  };
  struct JoinAtEnd {
    const decltype(joinWorkers)& Join;
    ~JoinAtEnd() { Join(); }
  } joinAtEnd{joinWorkers};
  // No worker could start: this thread does the work, then reports it.
  if (workers.empty()) work();

  // The main thread alone prints: each bank's lines once it and every bank before it are done.
  const Clock::time_point start = Clock::now();
  bool progressShown = false;
  const auto clearProgress = [&] {
    if (progressShown) err.Print("\r\x1b[K");
    progressShown = false;
  };
  bool failed = false, warned = false;
  std::uint64_t complete = 0, failures = 0, skipped = 0, warnings = 0, errors = 0;
  std::size_t banksDone = 0;
  for (std::size_t b = 0; b < plans.size(); ++b) {
    {
      std::unique_lock lock(mutex);
      while (!done[b]) {
        finished.wait_for(lock, std::chrono::milliseconds(200));
        if (!progress || done[b]) continue;
        std::size_t doneNow = 0;
        for (const bool d : done) doneNow += d;
        lock.unlock();
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        const double bytes = static_cast<double>(bytesDone.load());
        err.Print("\rbanks " + std::to_string(doneNow) + "/" + std::to_string(plans.size()) +
                  ", files " + std::to_string(filesDone.load()) + ", " + Megabytes(bytes) +
                  " MB, " + Megabytes(seconds > 0 ? bytes / seconds : 0) + " MB/s\x1b[K");
        progressShown = true;
        lock.lock();
      }
    }
    ++banksDone;
    // The bank's lines are made before any is printed: when memory runs short here, the workers
    // are waited for, which gives theirs back, and the lines are made once more.
    BankReport report;
    try {
      report = ReportBank(plans[b], results[b], options.Banks[b]);
    } catch (const std::bad_alloc&) {
      joinWorkers();
      report = ReportBank(plans[b], results[b], options.Banks[b]);
    }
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
  }
  joinWorkers();
  clearProgress();

  const int interrupt = platform::InterruptExitStatus();
  // The manifest is written before the summary, which counts its failure.
  if (!options.Manifest.empty()) {
    if (auto problem = WriteManifest(options.Manifest, FormatManifest(plans, results), inputs)) {
      err.Print(*problem);
      failed = true;
      ++errors;
    }
  }
  if (!options.Quiet) {
    out.Print(Counted(banksDone, "bank", "banks") + ": " + std::to_string(complete) +
              " complete, " + std::to_string(failures) + " failed, " + std::to_string(skipped) +
              " skipped existing" + (interrupt ? ", interrupted" : "") + "; " +
              Counted(warnings, "warning", "warnings") + "; " + Counted(errors, "error", "errors") +
              "\n");
  }
  if (interrupt != 0) return interrupt;
  return failed ? 2 : warned ? 1 : 0;
}

}  // namespace sb0
