// The inspection of a bank: everything an extraction would read, read and judged entry by entry
// over the one walk, with nothing written.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/io_error.h"
#include "unpack/bank_walk.h"
#include "unpack/finding.h"
#include "unpack/output_counts.h"
#include "unpack/output_format.h"
#include "unpack/probe.h"

namespace sb0::unpack {

// The findings of a whole bank and what its extraction writes.
struct InspectionReport {
  std::vector<Finding> Findings;
  OutputCounts Counts;

  std::int64_t Warnings() const noexcept;
  std::int64_t Errors() const noexcept;
  // 0 when nothing was found, 1 for warnings only, 2 when an extraction would fail or the bank is
  // unusable.
  int ExitStatus() const noexcept;
};

// Judges a bank as `sb0decode BANK [OUTDIR]` reads it, and OUTDIR without creating or writing
// anything. Warnings are values the extraction mends or files it replaces; errors are what makes
// it fail or write nothing. It goes on after every problem, and each step hands back the
// findings it made, so that a consumer of the walk has an entry's findings before it asks for
// the next entry. The steps, in order: Begin; then, with the walk open, Start, Inspect for each
// entry while Walking, and Finish. A walk that cannot be opened or read goes to BankUnreadable or
// EntryUnreadable instead. Nothing throws but std::bad_alloc.
class Inspector {
 public:
  // How the sound data is judged: read through (every in-bank sound's data read, every part
  // decoded), so that a read the platform refuses is found too; or from the file sizes and the
  // parts' headers alone, with the same bytes predicted as the extraction writes, for a caller
  // that reads the data itself afterwards and reports its own read failures.
  enum class DataReads { Whole, Predicted };

  // What a caller that goes on to extract asks of the inspection.
  struct Options {
    DataReads Reads = DataReads::Whole;
    // The caller names the files itself (the extraction's numbered names) and reports the
    // names it mends for bytes the system refuses: the inspection reports neither.
    bool NamesByCaller = false;
    // With a budget, the stream files the parts were read through are handed on, open, with
    // PartRead, while the budget allows.
    std::shared_ptr<OpenFileBudget> KeepStreamFiles;
    // The files' container, which their names follow; a file it cannot hold exactly is judged
    // as the WAV file it is written as instead (reported, unless NamesByCaller).
    OutputFormat Format = OutputFormat::Wav;
  };

  Inspector(std::string bankPath, std::optional<std::string> outDir,
            DataReads reads = DataReads::Whole);
  Inspector(std::string bankPath, std::optional<std::string> outDir, const Options& options);
  ~Inspector();
  Inspector(const Inspector&) = delete;
  Inspector& operator=(const Inspector&) = delete;

  // The output directory and the bank path, before the bank is read.
  std::vector<Finding> Begin();
  // The bank could not be opened or its header read.
  std::vector<Finding> BankUnreadable(const platform::IoError& failure);
  // The walk as opened: its version and where its table starts; moves it to the table.
  std::vector<Finding> Start(BankWalk& walk);
  // True once Start reached a table whose entries are to be inspected.
  bool Walking() const noexcept;
  // One entry as the walk handed it out; its data is read through the walk. The findings of a
  // group file arrive with the entry that closes the group, or with Finish.
  std::vector<Finding> Inspect(BankWalk& walk, const WalkEntry& entry);
  // The walk failed to read the next entry record.
  std::vector<Finding> EntryUnreadable(const BankWalk& walk, const platform::IoError& failure);
  // What only the end knows: the last group, a table cut short, the files that share a name
  // with a later one (and the name each is written under), stream files that did not open,
  // outputs that exist, and a directory where none of the new files can be made. The walk is
  // null when the bank could not be opened.
  std::vector<Finding> Finish(const BankWalk* walk);

  // The outputs of the entries inspected so far.
  const OutputCounts& Counts() const noexcept;
  // What the last Inspect read of its streamed part (its header, and the stream file while the
  // budget allows); nothing for another entry, or a part that could not be read.
  const KnownPart& PartRead() const noexcept;

 private:
  class State;
  std::unique_ptr<State> state_;
};

// The inspection of a whole bank over one walk. Nothing throws but std::bad_alloc.
InspectionReport CheckBank(const std::string& bankPath, const std::optional<std::string>& outDir,
                           OutputFormat format = OutputFormat::Wav);

}  // namespace sb0::unpack
