// sb0 extract: every bank planned first (names, collisions), then written by a pool of workers,
// reported by the main thread in the order the banks were given.
#include "sb0/extract.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

#include "audio/sample_appender.h"
#include "audio/wav_writer.h"
#include "bank/bank_reader.h"
#include "bank/stream_part.h"
#include "platform/aligned_buffer.h"
#include "platform/error_text.h"
#include "platform/file_status.h"
#include "platform/interrupt.h"
#include "platform/io_error.h"
#include "platform/path_rules.h"
#include "platform/staged_file.h"
#include "platform/terminal.h"
#include "sb0/command.h"
#include "sb0/json.h"
#include "sb0/messages.h"
#include "sb0/text.h"
#include "unpack/names.h"
#include "unpack/output_dir.h"
#include "unpack/planner.h"
#include "unpack/select.h"
#include "unpack/transfer.h"

namespace sb0::companion {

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
  command->add_option("-j,--jobs", options.Jobs, "Banks worked on at once (default: processors)")
      ->check(CLI::PositiveNumber);
  command->add_flag("--no-clobber", options.NoClobber, "Leaves existing files alone");
  command->add_option("--manifest", options.Manifest,
                      "Writes a JSON document with one object per output file");
  command->add_flag("-q,--quiet", options.Quiet, "No progress line");
  command->add_flag("--allow-outside-streams", options.AllowOutsideStreams,
                    "Reads stream files whose names leave the bank's directory");
  command->add_option("BANK", options.Banks, "The banks")->required();
  command->callback(
      [shared, &context] { context.Status = RunExtract(*shared, context.Out, context.Err); });
}

namespace {

using Clock = std::chrono::steady_clock;

// Thrown out of a transfer when an interrupt has come, so that the file's staged name is removed.
struct Interrupted {};

constexpr std::size_t kCopyChunk = 1 << 20;

enum class Outcome { NotRun, Complete, Failed, SkippedExisting };

struct PlannedPiece {
  std::uint32_t Index = 0;
  bank::BankEntry Entry;
};

// One output file: an in-bank sound, a group file, or with --parts one streamed part.
struct PlannedFile {
  std::string Name;       // within the bank's output directory
  std::string GroupName;  // a part's group file name (--parts), for --select
  bool InBank = false;
  std::vector<PlannedPiece> Pieces;
  std::string Refusal;  // set: the file fails before anything is written, for this reason
};

struct Diagnostic {
  bool IsError = false;
  std::string Text;  // the whole line
};

struct BankPlan {
  std::string Path;
  std::string DirText;     // what PrepareOutputDir is given
  std::string Normalised;  // the directory text the names are appended to
  bool Usable = false;
  std::uint32_t DataAreaStart = 0;
  std::vector<PlannedFile> Files;
  std::vector<Diagnostic> Diagnostics;
  bool OutOfMemory = false;  // the planning ran out of memory: the bank is not extracted
};

struct FileResult {
  Outcome Status = Outcome::NotRun;
  std::uint64_t Bytes = 0;
  audio::WaveHeader Header;
};

struct BankResult {
  std::vector<FileResult> Files;
  std::vector<Diagnostic> Diagnostics;
  // The bank's work ran out of memory: its files that are not complete failed. Said by the main
  // thread, since a worker out of memory may not manage the line.
  bool OutOfMemory = false;
};

std::string BankLabel(const std::string& path) { return EscapeBytes(path); }

Diagnostic Error(const std::string& bankPath, const std::string& text) {
  return {true, BankLabel(bankPath) + ": error: " + text + "\n"};
}
Diagnostic Warning(const std::string& bankPath, const std::string& text) {
  return {false, BankLabel(bankPath) + ": warning: " + text + "\n"};
}

std::string Quoted(std::string_view text) { return "\"" + EscapeBytes(text) + "\""; }

// An in-bank name with the bytes the file system refuses made '_', as with separators. The names
// that name no file stay as they are, so that creating them fails as it does for sb0decode.
std::string MendName(std::string name) {
  if (unpack::NamesNoFile(name)) return name;
  for (char& c : name) {
    if (platform::IsRefusedInFileName(c)) c = '_';
  }
  for (auto it = name.rbegin(); it != name.rend() && platform::IsDroppedAtFileNameEnd(*it); ++it) {
    *it = '_';
  }
  return name;
}

bool Selected(const ExtractOptions& options, const PlannedFile& file) {
  if (options.Select.empty()) return true;
  for (const std::string& pattern : options.Select) {
    if (unpack::GlobMatches(pattern, file.Name)) return true;
    if (!file.GroupName.empty() && unpack::GlobMatches(pattern, file.GroupName)) return true;
    for (const PlannedPiece& piece : file.Pieces) {
      if (unpack::GlobMatches(pattern, bank::EntryFileName(piece.Entry))) return true;
    }
  }
  return false;
}

void AddInput(std::vector<platform::FileIdentity>& inputs, const std::string& name) {
  const std::optional<platform::FileStatus> status = platform::QueryFileStatus(name);
  if (status && status->Identity && !platform::IsOneOf(*status->Identity, inputs)) {
    inputs.push_back(*status->Identity);
  }
}

// Reads the bank's header and entry table and decides every output file, writing nothing.
BankPlan PlanBank(const std::string& path, const ExtractOptions& options,
                  std::vector<platform::FileIdentity>& inputs) {
  BankPlan plan;
  plan.Path = path;
  const std::string base = unpack::BankBaseName(path);
  plan.DirText = options.Flat ? options.OutDir : unpack::NormalisedOutputDir(options.OutDir) + base;
  plan.Normalised = unpack::NormalisedOutputDir(plan.DirText);
  try {
    bank::Bank bank = bank::Bank::OpenBank(path);
    AddInput(inputs, path);
    const bank::BankHeader header = bank.ReadBankHeader();
    if (!bank::IsAcceptedVersion(header.Version)) {
      plan.Diagnostics.push_back(Error(path, VersionNotAccepted(header.Version)));
      return plan;
    }
    plan.Usable = true;
    if (header.EntryCount <= 0) return plan;
    plan.DataAreaStart = bank.SeekEntryTable(header);
    unpack::EntryPlanner planner(base);
    // The open group file, without --parts: the planner starts a group before any part joins one.
    std::size_t group = 0;
    int partInGroup = 0;
    std::uint32_t index = 0;
    while (const bank::BankEntry* entry = bank.ReadBankEntry()) {
      const unpack::EntryPlan entryPlan = planner.Plan(*entry);
      const PlannedPiece piece{index, *entry};
      if (entryPlan.Role == bank::EntryRole::InBankSound) {
        PlannedFile file;
        file.Name = MendName(entryPlan.FileName);
        if (file.Name != entryPlan.FileName) {
          plan.Diagnostics.push_back(Warning(
              path, "entry " + std::to_string(index) + ": the name " + Quoted(entryPlan.FileName) +
                        " holds bytes the system refuses: " + "written as " + Quoted(file.Name)));
        }
        file.InBank = true;
        file.Pieces.push_back(piece);
        plan.Files.push_back(std::move(file));
      } else if (entryPlan.Role == bank::EntryRole::StreamedPart) {
        const std::string streamName = bank::EntryFileName(*entry);
        std::string refusal;
        if (!options.AllowOutsideStreams && platform::LeavesDirectory(streamName)) {
          refusal = "entry " + std::to_string(index) + ": the stream file " + Quoted(streamName) +
                    " lies outside the bank's directory (--allow-outside-streams reads it)";
        } else {
          AddInput(inputs, bank::StreamFilePath(path, *entry));
        }
        partInGroup = entryPlan.StartsGroup ? 1 : partInGroup + 1;
        if (options.PartFiles || entryPlan.StartsGroup) {
          PlannedFile file;
          file.Name = options.PartFiles ? unpack::PartFileName(entryPlan.FileName, partInGroup)
                                        : entryPlan.FileName;
          if (options.PartFiles) file.GroupName = entryPlan.FileName;
          plan.Files.push_back(std::move(file));
          if (!options.PartFiles) group = plan.Files.size() - 1;
        }
        PlannedFile& file = options.PartFiles ? plan.Files.back() : plan.Files[group];
        file.Pieces.push_back(piece);
        if (file.Refusal.empty()) file.Refusal = refusal;
      }
      ++index;
    }
    if (bank.TableCutShort()) {
      plan.Diagnostics.push_back(
          Warning(path, TableCutShort(header.EntryCount, bank.EntriesRead())));
    }
    bank.CloseBank();
  } catch (const platform::IoError& failure) {
    plan.Usable = false;
    plan.Files.clear();
    plan.Diagnostics.push_back(
        Error(path, "cannot read the bank: " + platform::FailureReason(failure)));
  }
  std::erase_if(plan.Files, [&](const PlannedFile& file) { return !Selected(options, file); });
  return plan;
}

// What the workers share: read-only inputs, and counters the progress line reads.
struct RunState {
  const ExtractOptions& Options;
  const std::vector<platform::FileIdentity>& Inputs;
  std::atomic<std::uint64_t> Bytes{0};
  std::atomic<std::uint64_t> FilesDone{0};
};

bool IsInput(const RunState& state, const std::string& name) {
  return platform::NamesOneOf(name, state.Inputs);
}

// What a worker thread keeps from bank to bank: allocating the buffers again for every bank
// would map and unmap memory in every thread at once, which the kernel serialises. The buffer
// and the writer thread are made by the first bank that needs them, within its work, so that
// running out of memory or threads fails that bank and not the worker.
struct WorkerTools {
  audio::WaveWriter Writer;
  platform::PageAlignedArray<std::uint8_t> Buffer;
  // The worker's writer thread for streamed parts, started by its first one.
  std::optional<audio::SampleAppender> Appender;

  std::span<std::uint8_t> CopyBuffer() {
    if (!Buffer) Buffer = platform::AllocatePageAligned<std::uint8_t>(kCopyChunk);
    return {Buffer.get(), kCopyChunk};
  }
  // Throws std::system_error when the thread cannot start, std::bad_alloc.
  audio::SampleAppender& AppenderForParts() {
    if (!Appender) Appender.emplace(unpack::kChunkSamples);
    return *Appender;
  }
};

class BankWorker {
 public:
  BankWorker(const BankPlan& plan, RunState& state, WorkerTools& tools)
      : plan_(plan), state_(state), tools_(tools), writer_(tools.Writer) {}

  // Out of memory, the bank fails and the run goes on: the files being written are discarded as
  // the failure unwinds, and the memory of the bank's work is given back.
  BankResult Run() noexcept {
    try {
      return RunBank();
    } catch (const std::bad_alloc&) {
      result_.OutOfMemory = true;
      for (FileResult& file : result_.Files) {
        if (file.Status != Outcome::Complete && file.Status != Outcome::SkippedExisting) {
          file.Status = Outcome::Failed;
        }
      }
      return std::move(result_);
    }
  }

 private:
  BankResult RunBank() {
    result_.Files.resize(plan_.Files.size());
    if (!plan_.Usable || plan_.Files.empty()) return std::move(result_);
    try {
      dir_ = unpack::PrepareSharedOutputDir(plan_.DirText);
    } catch (const platform::IoError& failure) {
      return FailAll("cannot create the output directory " + Quoted(plan_.Normalised) + ": " +
                     platform::FailureReason(failure));
    }
    std::optional<bank::Bank> bank;
    try {
      bank.emplace(bank::Bank::OpenBank(plan_.Path));
    } catch (const platform::IoError& failure) {
      return FailAll("cannot read the bank: " + platform::FailureReason(failure));
    }
    for (std::size_t i = 0; i < plan_.Files.size(); ++i) {
      if (platform::InterruptExitStatus() != 0) break;
      WriteFile(*bank, plan_.Files[i], result_.Files[i]);
      if (result_.Files[i].Status == Outcome::NotRun) break;  // interrupted
      ++state_.FilesDone;
    }
    return std::move(result_);
  }

  BankResult FailAll(const std::string& text) {
    result_.Diagnostics.push_back(Error(plan_.Path, text));
    for (FileResult& file : result_.Files) file.Status = Outcome::Failed;
    return std::move(result_);
  }

  void CountChunk(std::size_t bytes) {
    state_.Bytes += bytes;
    if (platform::InterruptExitStatus() != 0) throw Interrupted{};
  }

  void WriteFile(bank::Bank& bank, const PlannedFile& file, FileResult& result) {
    const std::string path = dir_ + file.Name;
    if (!file.Refusal.empty()) {
      result.Status = Outcome::Failed;
      result_.Diagnostics.push_back(
          Error(plan_.Path, file.Refusal + ": " + Quoted(path) + " is not written"));
      return;
    }
    if (state_.Options.NoClobber && platform::QueryFileStatus(path)) {
      result.Status = Outcome::SkippedExisting;
      result_.Diagnostics.push_back(
          Warning(plan_.Path, Quoted(path) + " exists: left alone (--no-clobber)"));
      return;
    }
    const unpack::ChunkDone chunkDone = [this](std::size_t bytes) { CountChunk(bytes); };
    try {
      const std::span<std::uint8_t> buffer = tools_.CopyBuffer();
      // A streamed file's writer thread is started before its file is made.
      audio::SampleAppender* const partWriter = file.InBank ? nullptr : &tools_.AppenderForParts();
      // Written under a temporary name of its own, which a failure, an interrupt or the exit
      // removes: another run writing the same name has its own.
      std::optional<platform::StagedFile> staged;
      {
        audio::WaveFile wave;
        // The writer thread may still hold chunks for `wave` when a piece fails: it is given up
        // before `wave` goes away.
        audio::SampleAppender* appender = nullptr;
        struct GiveUp {
          audio::SampleAppender*& Appender;
          bool Done = false;
          ~GiveUp() {
            if (Appender && !Done) Appender->Abandon();
          }
        } giveUp{appender};
        for (std::size_t k = 0; k < file.Pieces.size(); ++k) {
          const bank::BankEntry& entry = file.Pieces[k].Entry;
          if (file.InBank) {
            bank.BeginInBankData(plan_.DataAreaStart, entry);
            staged = platform::StagedFile::Create(path);
            wave = writer_.OpenWave(std::move(staged->Handle()), entry.BitsPerSample,
                                    entry.Channels, entry.SampleRate);
            unpack::CopyInBankData(bank, wave, buffer, chunkDone);
            bank.EndInBankData();
            continue;
          }
          // As in sb0decode: the first part is read before its file is created, which may be
          // none of the run's inputs; a later part may not come from the file being written.
          const platform::FileIdentity writing =
              k == 0 ? platform::FileIdentity{} : wave.Identity();
          bank::StreamPart part = bank::StreamPart::ReadStreamPart(
              plan_.Path, entry,
              k == 0 ? std::span<const platform::FileIdentity>() : std::span(&writing, 1));
          if (k == 0) {
            staged = platform::StagedFile::Create(path);
            wave = writer_.OpenWave(std::move(staged->Handle()), entry.BitsPerSample,
                                    entry.Channels, entry.SampleRate);
            appender = partWriter;
            appender->Begin(wave);
          }
          unpack::AppendPart(part, *appender, buffer, chunkDone);
          part.ReleaseStreamPart();
        }
        if (appender) appender->Drain();
        giveUp.Done = true;
        writer_.CloseWave(wave);
        result.Bytes = wave.Length();
        result.Header = writer_.Header();
      }
      if (IsInput(state_, path)) {
        throw platform::IoError::Refusal("the name is a file the run reads");
      }
      staged->Commit();
      result.Status = Outcome::Complete;
    } catch (const platform::IoError& failure) {
      result.Status = Outcome::Failed;
      result_.Diagnostics.push_back(Error(
          plan_.Path, "cannot write " + Quoted(path) + ": " + platform::FailureReason(failure)));
    } catch (const std::system_error& failure) {
      result.Status = Outcome::Failed;
      result_.Diagnostics.push_back(
          Error(plan_.Path, "cannot write " + Quoted(path) +
                                ": cannot start its writer thread: " + failure.code().message()));
    } catch (const Interrupted&) {
      result.Status = Outcome::NotRun;
    }
  }

  const BankPlan& plan_;
  RunState& state_;
  WorkerTools& tools_;
  BankResult result_;
  std::string dir_;
  audio::WaveWriter& writer_;
};

// Two banks of one base name share a directory; under --flat two banks may not share a name.
std::vector<std::string> FindCollisions(const ExtractOptions& options,
                                        const std::vector<BankPlan>& plans) {
  std::vector<std::string> problems;
  std::map<std::string, std::size_t> owners;
  for (std::size_t b = 0; b < plans.size(); ++b) {
    const BankPlan& plan = plans[b];
    if (plan.OutOfMemory) continue;  // nothing of it is written
    if (!options.Flat) {
      const auto [it, fresh] = owners.try_emplace(platform::FileNameKey(plan.Normalised), b);
      if (!fresh) {
        problems.push_back("sb0: error: " + Quoted(plans[it->second].Path) + " and " +
                           Quoted(plan.Path) + " have one base name: both would write into " +
                           Quoted(plan.Normalised) + "\n");
      }
      continue;
    }
    std::map<std::string, bool> own;
    for (const PlannedFile& file : plan.Files) own.emplace(platform::FileNameKey(file.Name), true);
    for (const auto& [key, unused] : own) {
      const auto [it, fresh] = owners.try_emplace(key, b);
      if (!fresh) {
        problems.push_back("sb0: error: " + Quoted(plans[it->second].Path) + " and " +
                           Quoted(plan.Path) + " both write " + Quoted(plan.Normalised + key) +
                           " under --flat\n");
      }
    }
  }
  return problems;
}

const char* StatusName(Outcome status) {
  switch (status) {
    case Outcome::Complete:
      return "complete";
    case Outcome::SkippedExisting:
      return "skipped_existing";
    default:
      return "failed";
  }
}

// A bank whose work ran out of memory before it had room for its results failed every file.
const FileResult& ResultOf(const BankResult& bank, std::size_t file) {
  static const FileResult failed{Outcome::Failed, 0, {}};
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
      const FileResult& result = ResultOf(results[b], f);
      // Member by member: no value that holds others is built, since destroying one asks for
      // memory, and running short of it must not end the run here.
      writer.BeginObject(JsonWriter::Form::Inline);
      BytesMember(writer, "bank", plans[b].Path);
      writer.Key("entries");
      writer.BeginArray(JsonWriter::Form::Inline);
      for (const auto& piece : file.Pieces) writer.Value(piece.Index);
      writer.End();
      BytesMember(writer, "path", plans[b].Normalised + file.Name);
      writer.Member("status", StatusName(result.Status));
      Json bytes = nullptr, frames = nullptr, seconds = nullptr;
      if (result.Status == Outcome::Complete) {
        const audio::WaveHeader& h = result.Header;
        bytes = result.Bytes;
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

// Where a file lies, as far as the file system can tell before the run has made anything: the
// identity of the innermost level of its directory that exists, then the levels below it and
// the file's name as the file system compares names. Two spellings of one place give one
// ('wav/./b', 'wav//b', letter case where the system folds it, a level reached by a link).
struct Place {
  bool Known = false;  // false: not even the current directory answered
  platform::FileIdentity Base;
  std::vector<std::string> Below;
  friend bool operator==(const Place&, const Place&) = default;
};

// The separators of a name that is handed to the file system as it is.
bool SeparatesLevels(char c) { return platform::IsForbiddenInOutputName(c); }

// The place of a directory text (empty: the current directory; else it ends in a separator).
Place DirectoryPlace(const std::string& dir) {
  Place place;
  std::size_t base = dir.size();
  for (;;) {
    const std::optional<platform::FileStatus> status =
        platform::QueryFileStatus(base == 0 ? std::string(".") : dir.substr(0, base));
    if (status && status->Kind == platform::FileKind::Directory && status->Identity) {
      place.Known = true;
      place.Base = *status->Identity;
      break;
    }
    if (base == 0) break;
    // The level before: the text up to the separator before the last level.
    std::size_t at = base - 1;
    while (at > 0 && !SeparatesLevels(dir[at - 1])) --at;
    base = at;
  }
  std::size_t start = base;
  for (std::size_t i = base; i <= dir.size(); ++i) {
    if (i < dir.size() && !SeparatesLevels(dir[i])) continue;
    const std::string level = dir.substr(start, i - start);
    start = i + 1;
    if (level.empty() || level == ".") continue;
    if (level == ".." && !place.Below.empty()) {
      place.Below.pop_back();  // a level the run makes, then its parent again
    } else {
      place.Below.push_back(platform::FileNameKey(level));
    }
  }
  return place;
}

// True when `name` (a name key) has the form of a staged file of `output` (a name key): the
// output's name, a dot, 8 hex digits and ".part", as StagedFile::Create makes them.
bool IsStagedNameOf(const std::string& name, const std::string& output) {
  const std::string suffix = platform::FileNameKey(".part");
  constexpr std::size_t kDigits = 8;
  if (name.size() != output.size() + 1 + kDigits + suffix.size()) return false;
  if (!name.starts_with(output) || name[output.size()] != '.' || !name.ends_with(suffix)) {
    return false;
  }
  const std::string_view digits = std::string_view(name).substr(output.size() + 1, kDigits);
  return std::all_of(digits.begin(), digits.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

// Why the manifest may not be written at `manifest`: it is a file the run reads, one of its
// outputs, or a temporary file of one; nothing when it may. Asked before anything is written.
std::optional<std::string> ManifestRefusal(const std::string& manifest,
                                           const std::vector<BankPlan>& plans,
                                           const std::vector<platform::FileIdentity>& inputs) {
  const std::optional<platform::FileStatus> status = platform::QueryFileStatus(manifest);
  const bool exists = status && status->Identity;
  const platform::FileIdentity identity = exists ? *status->Identity : platform::FileIdentity{};
  if (exists && platform::IsOneOf(identity, inputs)) {
    return std::string("it is a file the run reads");
  }
  std::size_t split = manifest.size();
  while (split > 0 && !SeparatesLevels(manifest[split - 1])) --split;
  const Place manifestDir = DirectoryPlace(manifest.substr(0, split));
  const std::string manifestKey = platform::FileNameKey(manifest.substr(split));
  std::map<std::string, Place> places;  // by directory text: banks of one directory (--flat)
  for (const BankPlan& plan : plans) {
    if (plan.Files.empty()) continue;
    auto it = places.find(plan.Normalised);
    if (it == places.end()) {
      it = places.emplace(plan.Normalised, DirectoryPlace(plan.Normalised)).first;
    }
    const bool sameDir = it->second == manifestDir;
    for (const PlannedFile& file : plan.Files) {
      const std::string path = plan.Normalised + file.Name;
      if (sameDir) {
        const std::string key = platform::FileNameKey(file.Name);
        if (key == manifestKey) return "it is an output of the run, " + Quoted(path);
        if (IsStagedNameOf(manifestKey, key)) {
          return "it has the form of a temporary file of the output " + Quoted(path);
        }
      }
      // An existing file reached by another name: a hard link, another spelling of a level.
      if (exists) {
        const std::optional<platform::FileStatus> output = platform::QueryFileStatus(path);
        if (output && output->Identity && *output->Identity == identity) {
          return "it is an output of the run, " + Quoted(path);
        }
      }
    }
  }
  return std::nullopt;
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
  std::uint64_t Complete = 0, FailedFiles = 0, Skipped = 0;
};

BankReport ReportBank(const BankPlan& plan, const BankResult& result, const std::string& bankPath) {
  BankReport report;
  for (const auto* list : {&plan.Diagnostics, &result.Diagnostics}) {
    for (const Diagnostic& line : *list) {
      report.Err += line.Text;
      (line.IsError ? report.Failed : report.Warned) = true;
    }
  }
  if (plan.OutOfMemory || result.OutOfMemory) {
    report.Err += Error(bankPath, plan.OutOfMemory ? "out of memory while reading the entry table"
                                                   : "out of memory: its files that are not "
                                                     "complete are not written")
                      .Text;
    report.Failed = true;
  }
  for (std::size_t f = 0; f < plan.Files.size(); ++f) {
    const FileResult& file = ResultOf(result, f);
    report.Complete += file.Status == Outcome::Complete;
    report.FailedFiles += file.Status == Outcome::Failed;
    report.Skipped += file.Status == Outcome::SkippedExisting;
  }
  if (!plan.Usable) report.Failed = true;
  report.Out = BankLabel(bankPath) + ": " +
               (plan.Usable ? std::to_string(report.Complete) + " complete, " +
                                  std::to_string(report.FailedFiles) + " failed, " +
                                  std::to_string(report.Skipped) + " skipped\n"
                            : std::string("not extracted\n"));
  return report;
}

}  // namespace

int RunExtract(const ExtractOptions& options, platform::Console& out, platform::Console& err) {
  platform::InstallInterruptHandlers(platform::InterruptAction::Flag);
  const bool progress =
      !options.Quiet && platform::IsTerminal(platform::StandardStream::Which::Error);

  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t jobs =
      std::min<std::size_t>(options.Jobs ? options.Jobs : processors, options.Banks.size());

  // Planning reads only the entry tables, but of every bank: the pool shares it out too. Each
  // bank's inputs are kept apart and joined in order, so the result is the same for any N.
  std::vector<BankPlan> plans(options.Banks.size());
  std::vector<std::vector<platform::FileIdentity>> bankInputs(plans.size());
  ForEachBank(jobs, plans.size(), [&](std::size_t b) noexcept {
    try {
      plans[b] = PlanBank(options.Banks[b], options, bankInputs[b]);
    } catch (const std::bad_alloc&) {
      plans[b] = BankPlan{};
      plans[b].OutOfMemory = true;
    }
  });
  std::vector<platform::FileIdentity> inputs;
  for (const auto& own : bankInputs) {
    for (const platform::FileIdentity& identity : own) {
      if (!platform::IsOneOf(identity, inputs)) inputs.push_back(identity);
    }
  }
  std::vector<BankResult> results(plans.size());

  if (!options.Manifest.empty()) {
    if (const auto refusal = ManifestRefusal(options.Manifest, plans, inputs)) {
      err.Print("sb0: error: cannot write the manifest " + Quoted(options.Manifest) + ": " +
                *refusal + "\nsb0: error: nothing is written\n");
      return 2;
    }
  }

  const std::vector<std::string> collisions = FindCollisions(options, plans);
  if (!collisions.empty()) {
    for (const std::string& line : collisions) err.Print(line);
    err.Print("sb0: error: nothing is written\n");
    for (std::size_t b = 0; b < plans.size(); ++b) results[b].Files.resize(plans[b].Files.size());
    if (!options.Manifest.empty()) {
      if (auto problem = WriteManifest(options.Manifest, FormatManifest({}, {}), inputs)) {
        err.Print(*problem);
      }
    }
    return 2;
  }

  // The levels the banks share are made once, here: workers making them at once would race.
  if (!options.OutDir.empty()) {
    try {
      unpack::PrepareSharedOutputDir(options.OutDir);
    } catch (const platform::IoError& failure) {
      err.Print("sb0: error: cannot create the output directory " + Quoted(options.OutDir) + ": " +
                platform::FailureReason(failure) + "\n");
      // The manifest is written even so: every file of the run failed.
      if (!options.Manifest.empty()) {
        for (std::size_t b = 0; b < plans.size(); ++b) {
          results[b].Files.assign(plans[b].Files.size(), FileResult{Outcome::Failed, 0, {}});
        }
        if (auto problem =
                WriteManifest(options.Manifest, FormatManifest(plans, results), inputs)) {
          err.Print(*problem);
        }
      }
      return 2;
    }
  }

  RunState state{options, inputs};
  std::mutex mutex;
  std::condition_variable finished;
  std::vector<bool> done(plans.size(), false);
  std::atomic<std::size_t> next{0};
  const auto work = [&] {
    WorkerTools tools;
    for (std::size_t b = next++; b < plans.size(); b = next++) {
      BankResult result = BankWorker(plans[b], state, tools).Run();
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
  std::uint64_t complete = 0, failures = 0, skipped = 0;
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
        const double bytes = static_cast<double>(state.Bytes.load());
        err.Print("\rbanks " + std::to_string(doneNow) + "/" + std::to_string(plans.size()) +
                  ", files " + std::to_string(state.FilesDone.load()) + ", " + Megabytes(bytes) +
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
    out.Print(report.Out);
    failed = failed || report.Failed;
    warned = warned || report.Warned;
    complete += report.Complete;
    failures += report.FailedFiles;
    skipped += report.Skipped;
  }
  joinWorkers();
  clearProgress();

  const int interrupt = platform::InterruptExitStatus();
  out.Print(std::to_string(banksDone) + " banks: " + std::to_string(complete) + " complete, " +
            std::to_string(failures) + " failed, " + std::to_string(skipped) + " skipped existing" +
            (interrupt ? ", interrupted" : "") + "\n");
  if (!options.Manifest.empty()) {
    if (auto problem = WriteManifest(options.Manifest, FormatManifest(plans, results), inputs)) {
      err.Print(*problem);
      failed = true;
    }
  }
  if (interrupt != 0) return interrupt;
  return failed ? 2 : warned ? 1 : 0;
}

}  // namespace sb0::companion
