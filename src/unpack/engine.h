// The extraction engine: many banks planned, named across one another and written by a pool of
// workers through sinks, each bank's plan and results handed back in the order given. What a
// front end (a command, a page, a binding) calls; it prints nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/file.h"
#include "unpack/extraction.h"
#include "unpack/output_writer.h"

namespace sb0::unpack {

// Why the bank as a whole wrote nothing.
enum class BankFailure { None, OutputDirectory, Bank };

struct BankResult {
  std::vector<OutputResult> Files;  // one per planned file (empty when out of memory early)
  BankFailure Failure = BankFailure::None;
  std::string Reason;
  std::string FailedFile;  // the level of the output directory that could not be made, or the bank
  // The work ran out of memory: its files that are not complete failed.
  bool OutOfMemory = false;
};

// Writes the planned bank's files from `first` on through the sink, in order, until the
// control's cancel stops it (the file being written is abandoned, the rest are not run), into
// `result`, which holds a result for every file of the plan. `fileEnded` is called after each
// file that ran. Out of memory, the bank fails and nothing is thrown.
void ExtractBank(const BankPlan& plan, OutputWriter& writer, OutputSink& sink,
                 const WriteControl& control, BankResult& result,
                 const std::function<void()>& fileEnded = {}) noexcept;

// The counters a front end shows while the run writes; read from the calling thread.
struct ExtractionProgress {
  std::size_t BanksDone = 0, Banks = 0;
  std::uint64_t FilesDone = 0;
  std::uint64_t BytesDone = 0;  // the data bytes written so far
};

// The output directory that every bank's directory lies in could not be made.
struct OutputDirFailure {
  std::string Level;  // the level that could not be made (the directory when none is missing)
  std::string Reason;
};

// What a run of the engine asks of its caller. Every member may be left empty.
struct ExtractionHooks {
  // Makes the sink of one worker, which keeps it from bank to bank; called on the worker's
  // thread, with the files the run reads (a sink that writes files must never write over one).
  // Empty: a DirectorySink, with ExtractionSettings::NoClobber. A sink must write the
  // settings' Format, which the names were planned in (else std::invalid_argument).
  std::function<std::unique_ptr<OutputSink>(std::span<const platform::FileIdentity> inputs)>
      MakeSink;
  // Polled in every long phase, planning included: once cancelled, the file being written is
  // abandoned, and nothing more is planned or written.
  const CancelToken* Cancel = nullptr;
  // Once every bank is planned and named, before anything is written (also under DryRun): false
  // ends the run there.
  std::function<bool(const std::vector<BankPlan>& plans,
                     const std::vector<platform::FileIdentity>& inputs)>
      Planned;
  // Each bank's plan and results, in the order the banks were given, on the calling thread, as
  // soon as the bank and every bank before it are done. When it throws std::bad_alloc, the
  // workers are waited for (their memory is given back) and it is called once more.
  std::function<void(std::size_t bank, const BankPlan& plan, const BankResult& result)> BankDone;
  // Called on the calling thread about five times a second while it waits for a bank.
  std::function<void(const ExtractionProgress&)> Waiting;
};

// What the run did, for what a front end writes after it (a summary, a manifest).
struct ExtractionOutcome {
  std::vector<BankPlan> Plans;                 // one per bank, in the order given
  std::vector<BankResult> Results;             // one per bank; empty results when nothing ran
  std::vector<platform::FileIdentity> Inputs;  // every bank's and stream file's, each once
  bool Stopped = false;                        // Planned ended the run before any writing
  std::optional<OutputDirFailure> OutputDir;   // then every file failed, and no bank ran
  std::size_t BanksDone = 0;                   // the banks handed to BankDone
};

// Plans every bank (PlanBank, on up to Jobs threads), names them across one another
// (NameAcrossBanks), asks Planned, and unless DryRun makes the output directory once and writes
// the banks on up to Jobs workers, each bank by one worker, handing each to BankDone in order.
// A worker that cannot get a thread, the memory of its sink or its sink's writer thread hands
// its bank back and ends, and the rest is left to fewer workers; when none is left, the calling
// thread does the work itself, and only there does such a shortage fail a file. Part decodes are
// split over ExtractionSettings::DecodeThreads shared out over the workers. Throws what the hooks
// throw; nothing else but std::bad_alloc while the plans' room is made.
ExtractionOutcome ExtractBanks(const std::vector<std::string>& banks,
                               const ExtractionSettings& settings, const ExtractionHooks& hooks);

// Writes the pieces, one after the other, as the file `name` beside the run's outputs (a
// manifest): staged and renamed like every output file, never over one of the run's inputs.
// Throws platform::IoError.
void WriteSideFile(const std::string& name, std::span<const std::string> pieces,
                   std::span<const platform::FileIdentity> inputs);

}  // namespace sb0::unpack
