// Fuzz target: the companion's readers of a bank, carved from the input with its stream files:
// the listing, the inspection, the extraction plan and the output writer into a directory and
// into memory. Beyond the sanitizers it checks that they agree with each other, and that a
// hostile bank never makes them write outside the output directory or touch their inputs.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bank/bank_reader.h"
#include "fuzz_input.h"
#include "platform/io_error.h"
#include "unpack/engine.h"
#include "unpack/inspect.h"
#include "unpack/listing.h"
#include "unpack/output_writer.h"

namespace {

using sb0::fuzz::Holds;

constexpr const char* kTarget = "fuzz_bank_walk";
using sb0::fuzz::Check;

// The counts of the listing's walk, or nothing when it could not read the bank.
std::optional<sb0::unpack::OutputCounts> ListingCounts(const std::string& bankPath) {
  try {
    sb0::unpack::ListingWalk walk(bankPath);
    while (walk.Next() != nullptr) {
    }
    return walk.Counts();
  } catch (const sb0::unpack::BankReadFailure&) {
    return std::nullopt;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const sb0::fuzz::CarvedInput in = sb0::fuzz::CarveInput({data, size});
  static sb0::fuzz::Scratch dir;
  dir.Fill(in);
  const std::string bankPath = dir.At("bank.sb0");
  const std::string outDir = dir.At("out");

  // Two consumers of the one walk count the same outputs.
  const std::optional<sb0::unpack::OutputCounts> listed = ListingCounts(bankPath);
  const sb0::unpack::InspectionReport report = sb0::unpack::CheckBank(bankPath, outDir);
  if (listed) {
    Check(listed->InBankSounds == report.Counts.InBankSounds &&
              listed->Groups == report.Counts.Groups &&
              listed->StreamedParts == report.Counts.StreamedParts &&
              listed->Skipped == report.Counts.Skipped,
          kTarget, "the listing and the inspection count different outputs");
  }
  Check(!dir.Has("out"), kTarget, "the inspection created the output directory");

  sb0::unpack::ExtractionSettings settings;
  settings.OutDir = outDir;
  settings.Flat = true;
  settings.AllowOutsideStreams = false;
  const sb0::unpack::BankPlan plan = sb0::unpack::PlanBank(bankPath, settings);
  if (plan.Usable && listed) {
    Check(static_cast<std::int64_t>(plan.Files.size()) == listed->OutputFiles(), kTarget,
          "the plan and the listing disagree on the output files");
  }

  // Each file written into memory, as a stream sink would send it, next to the directory's.
  std::map<std::string, std::vector<std::uint8_t>> inMemory;
  if (plan.Usable) {
    try {
      sb0::bank::Bank bank = sb0::bank::Bank::OpenBank(bankPath);
      // Kept from input to input, as a worker keeps it from bank to bank.
      static sb0::unpack::OutputWriter writer;
      sb0::unpack::MemorySink memory;
      for (const sb0::unpack::PlannedFile& file : plan.Files) {
        if (file.Refusal) continue;
        const sb0::unpack::OutputResult result =
            writer.Write({bankPath, bank, plan.DataAreaStart}, file.File, memory);
        if (result.Status == sb0::unpack::OutputStatus::Complete) {
          Check(!memory.Files().empty(), kTarget, "a complete file the memory sink does not hold");
          inMemory[file.File.Name] = memory.Files().back().Bytes;
        }
      }
    } catch (const sb0::platform::IoError&) {
      // The bank is unreadable now: nothing to compare.
    }
  }

  // The writer and the sink are kept from input to input, as a worker keeps them from bank to
  // bank (the sink's writer thread and buffers cost more to make than the rest of the writing).
  // The sink sees the run's inputs through a span made once, filled up with identities no file
  // has: the bank, the stream files it reads and its directory when a stream file name reaches
  // it. A plan that reads more than that gets a sink of its own.
  const std::vector<sb0::platform::FileIdentity> joined = sb0::unpack::JoinInputs({plan});
  static std::array<sb0::platform::FileIdentity, 4> inputs;
  static sb0::unpack::OutputWriter writer;
  static sb0::unpack::DirectorySink kept({false, inputs});
  std::optional<sb0::unpack::DirectorySink> own;
  sb0::unpack::DirectorySink* sink = &kept;
  if (joined.size() <= inputs.size()) {
    inputs.fill({});
    std::copy(joined.begin(), joined.end(), inputs.begin());
  } else {
    sink = &own.emplace(sb0::unpack::DirectorySink::Options{false, joined});
  }
  sb0::unpack::BankResult result;
  sb0::unpack::ExtractBank(plan, writer, *sink, {}, result);
  for (std::size_t f = 0; f < result.Files.size() && f < plan.Files.size(); ++f) {
    if (result.Files[f].Status != sb0::unpack::OutputStatus::Complete) continue;
    const std::string& name = plan.Files[f].File.Name;
    const auto memory = inMemory.find(name);
    // A later file of the same name replaces an earlier one on disk; compare the last only.
    const bool last = std::none_of(
        plan.Files.begin() + static_cast<std::ptrdiff_t>(f) + 1, plan.Files.end(),
        [&](const sb0::unpack::PlannedFile& later) { return later.File.Name == name; });
    if (memory != inMemory.end() && last) {
      Check(Holds(outDir + "/" + name, memory->second), kTarget,
            "the directory and the memory sink wrote different bytes");
    }
  }

  for (const sb0::fuzz::DirEntry& item : dir.List()) {
    Check(item.Name == "bank.sb0" || item.Name == "a" || item.Name == "b" || item.Name == "out",
          kTarget, "a file was written outside the output directory");
  }
  for (const sb0::fuzz::DirEntry& item : dir.List("out")) {
    Check(item.Regular, kTarget, "the output directory holds something but files");
    // A staged file left behind, or any other, is no file of the plan.
    Check(std::any_of(
              plan.Files.begin(), plan.Files.end(),
              [&](const sb0::unpack::PlannedFile& file) { return file.File.Name == item.Name; }),
          kTarget, "the output directory holds a file the plan does not write");
  }
  Check(Holds(bankPath, in.Bank), kTarget, "the bank was changed");
  if (in.HasA) Check(Holds(dir.At("a"), in.A), kTarget, "a stream file was changed");
  if (in.HasB) Check(Holds(dir.At("b"), in.B), kTarget, "a stream file was changed");
  return 0;
}
