// An extraction of many banks into directories: each bank's plan of output files (names,
// selection, refusals, the files it reads), the collisions between banks, and the writing of one
// planned bank through the directory sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.h"
#include "unpack/finding.h"
#include "unpack/output_format.h"
#include "unpack/output_names.h"
#include "unpack/output_writer.h"

namespace sb0::unpack {

struct ExtractionSettings {
  std::string OutDir;               // empty: the current directory
  bool Flat = false;                // every bank's files straight into OutDir
  bool PartFiles = false;           // each streamed part to a file of its own
  std::vector<std::string> Select;  // patterns; none: every file
  bool AllowOutsideStreams = false;
  bool NoClobber = false;  // an existing file is left alone
  bool DryRun = false;     // nothing is written: the inspection's errors are reported too
  OutputFormat Format = OutputFormat::Wav;  // the files' container, which their names follow
  std::size_t Jobs = 0;  // banks planned and written at once; 0: one per processor
  // The files of a bank are shared out over the workers too, each file taken by the next free
  // one (a bank whose files read or write over one another stays with one worker): for a
  // format whose encoding costs far more than reading the data.
  bool SpreadFiles = false;
  // The threads the run's part decodes may use in all, shared out over the banks written at
  // once; 1 decodes each part on its worker's thread alone.
  unsigned DecodeThreads = 1;
};

// An in-bank name the companion writes under another than sb0decode: the file system refuses
// some of its bytes, or drops its trailing dots and blanks.
struct MendedName {
  std::int32_t Index = 0;
  std::string Given;    // the entry's name
  std::string Written;  // the name the file gets, in the run's format
};

// A stream file whose name leaves the bank's directory, which the run does not read.
struct OutsideStream {
  std::int32_t Index = 0;
  std::string StreamName;
};

struct PlannedFile {
  OutputFile File;
  std::optional<OutsideStream> Refusal;  // set: the file fails before anything is written
  // Set: the data the file would take, more than one file of the format holds (as planning read
  // it); the file fails before anything is written.
  std::optional<std::uint64_t> TooLong;
  // Set: why the run's format cannot hold the file's samples exactly, so that it is written as
  // WAV (File.Format) instead.
  std::optional<std::string> Misfit;
};

// Everything decided about a bank before anything is written.
struct BankPlan {
  std::string Path;
  std::string DirText;     // the output directory as given to the sink
  std::string Normalised;  // the directory text the names are appended to
  bool Usable = false;     // the bank could be read and its version is accepted
  std::optional<std::uint32_t> RefusedVersion;
  std::optional<std::string> ReadFailure;  // why the bank could not be read
  bool OutOfMemory = false;  // the planning ran out of memory: the bank is not extracted
  bool Cancelled = false;    // the planning was cancelled: the plan is not whole
  bool CutShort = false;     // the table ends before EntryCount entries
  // An output of the bank is a file it reads (a stream file, the bank itself): its files are
  // written one after the other, in table order, as sb0decode writes them.
  bool InOrder = false;
  std::int64_t EntryCount = 0, EntriesRead = 0;
  std::uint32_t DataAreaStart = 0;
  std::vector<MendedName> Mended;  // every entry's, selected or not, in table order
  // Every output file of the bank, selected or not, under its final name: where files share
  // a name, all but the last written have a numbered name of their own.
  OutputNameTable Names;
  std::vector<PlannedFile> Files;   // the selected files, in table order
  std::vector<bool> SelectMatched;  // by --select pattern: whether it selects a file of the bank
  std::vector<platform::FileIdentity> Inputs;  // the bank and the stream files it reads
  // The inspection's warnings that the extraction reports as they are, in the order found (see
  // ReportedFinding).
  std::vector<Finding> Findings;
};

// Whether the extraction reports an inspection finding in the inspection's words. The
// extraction reports what `check BANK DIR` finds for the bank and the directory it writes to,
// but says some of it in its own words, once:
// - errors foresee a failure: the extraction reports the failure itself when it happens, with
//   the file that failed and the system's reason (a dry run, which meets none, reports them);
// - a table cut short, a name mended for bytes the system refuses, an existing file kept under
//   NoClobber, and a stream file outside the bank's directory that the extraction refuses each
//   have a line of its own;
// - "/q" as the directory is a matter of sb0decode's command line only;
// - an existing file at an output's name is what the extraction replaces by design: only a dry
//   run says so, so that an extraction run again over its own outputs stays quiet;
// - the files that share a name are reported by the plan, from its own names (which hold the
//   names of part files and of earlier banks too), in the words check gives them;
// - a finding about an entry whose file is not selected, or is refused, concerns nothing the
//   extraction writes, and one about a file standing at a group file's name nothing under
//   PartFiles, which writes no group file.
// `written(entry)` tells how the entry is written: not (not selected, or refused), in a file of
// its own or a group file, or alone as a part file.
enum class WrittenAs { Nothing, File, PartFile };
bool ReportedFinding(const Finding& finding, const ExtractionSettings& settings,
                     const std::function<WrittenAs(std::int32_t)>& written);

// Walks the bank's table and decides every output file and its name, writing nothing; inspects
// every entry as it goes, against the bank's output directory as it is before the run. --select
// matches the names the files have within the bank. A bank that cannot be
// read is a plan that says why; out of memory, the plan holds only OutOfMemory and the inputs
// found so far. A cancel (polled every few thousand entries) ends the walk with Cancelled set.
// What the planning reads of each streamed part stays with the part's piece (OutputPiece::Known),
// and with a budget its stream file stays open for the writing, so that the writing opens and
// reads nothing of it again.
struct PlanningContext {
  const CancelToken* Cancel = nullptr;
  std::shared_ptr<OpenFileBudget> KeepStreamFiles;  // none: no stream file is kept open
};
BankPlan PlanBank(const std::string& bankPath, const ExtractionSettings& settings,
                  const PlanningContext& context = {}) noexcept;

// What a record of the files (a manifest) says of a piece: its entry's name (the bytes the table
// holds, up to the first NUL), and for a streamed part the stream file it is read from (the
// bank's directory and the name) and where the part lies in it.
std::string EntryName(const OutputPiece& piece);
std::string StreamFileOf(const BankPlan& plan, const OutputPiece& piece);
std::uint32_t DataOffsetOf(const OutputPiece& piece) noexcept;

// Lets go of the stream files the plan holds open (the writing is done).
void ReleaseStreamFiles(BankPlan& plan) noexcept;

// The inputs of all plans, each once, in the order of the plans.
std::vector<platform::FileIdentity> JoinInputs(const std::vector<BankPlan>& plans);

// Gives the files of each bank the names the banks before it leave free in the same directory
// (under Flat every bank's; else the banks whose directories the system takes for one, as two
// of one base name): a file whose name an earlier bank writes moves to a numbered name, and is
// reported. Plans in the order given; each bank's own names are decided by PlanBank. A bank
// that memory runs out for here becomes a plan of OutOfMemory, as in PlanBank.
void NameAcrossBanks(std::vector<BankPlan>& plans, const ExtractionSettings& settings);

// Why a file the run writes beside its outputs (a manifest) may not be written at its name.
struct SideFileRefusal {
  enum class Why { Input, Output, TemporaryOfOutput, NotAFile } Reason = Why::Input;
  std::string Output;  // the output path it is, or whose temporary file it could be
  // With NotAFile: what stands at the name (a directory, a link, a FIFO or a device), which the
  // writers' rule keeps a file from being written over.
  AtOutputName Found = AtOutputName::Free;
};

// Nothing when `name` may be written: else it is a file the run reads, one of its outputs (also
// by another spelling of a directory, or a hard link), has the form of a temporary file of one,
// or is something no output is written over (WhatStandsAt). Asked of the file system before
// anything is written.
std::optional<SideFileRefusal> RefuseSideFile(const std::string& name,
                                              const std::vector<BankPlan>& plans,
                                              const std::vector<platform::FileIdentity>& inputs);

}  // namespace sb0::unpack
