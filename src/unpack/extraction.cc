// The extraction's plans, collisions and bank writing.
#include "unpack/extraction.h"

#include <algorithm>
#include <map>
#include <new>
#include <set>
#include <utility>

#include "bank/records.h"
#include "bank/stream_part.h"
#include "platform/error_text.h"
#include "platform/file_size.h"
#include "platform/file_status.h"
#include "platform/io_error.h"
#include "platform/path_rules.h"
#include "platform/staged_file.h"
#include "unpack/bank_walk.h"
#include "unpack/inspect.h"
#include "unpack/names.h"
#include "unpack/output_dir.h"
#include "unpack/select.h"

namespace sb0::unpack {

namespace {

void AddInput(std::vector<platform::FileIdentity>& inputs, const std::string& name) {
  const std::optional<platform::FileStatus> status = platform::QueryFileStatus(name);
  if (status && status->Identity && !platform::IsOneOf(*status->Identity, inputs)) {
    inputs.push_back(*status->Identity);
  }
}

// A file is selected by a pattern that matches its name, its group file's name or an entry's
// name.
bool SelectedBy(const std::string& pattern, const OutputFile& file) {
  if (NameMatches(pattern, file.Name)) return true;
  if (!file.GroupName.empty() && NameMatches(pattern, file.GroupName)) return true;
  for (const OutputPiece& piece : file.Pieces) {
    if (NameMatches(pattern, bank::EntryFileName(piece.Entry))) return true;
  }
  return false;
}

// A file is kept when no pattern is given, or one selects it.
bool Selected(const ExtractionSettings& settings, const OutputFile& file) {
  if (settings.Select.empty()) return true;
  return std::any_of(settings.Select.begin(), settings.Select.end(),
                     [&file](const std::string& pattern) { return SelectedBy(pattern, file); });
}

// The plan of a bank that memory ran out for: nothing of it is extracted, its inputs are kept.
BankPlan OutOfMemoryPlan(std::vector<platform::FileIdentity> inputs) noexcept {
  BankPlan failed;
  failed.OutOfMemory = true;
  failed.Inputs = std::move(inputs);
  return failed;
}

void Keep(std::vector<Finding>& found, std::vector<Finding> more) {
  for (Finding& f : more) found.push_back(std::move(f));
}

// Each planned file under the name the plan's table gives it, in its container.
void ApplyNames(BankPlan& plan) {
  for (PlannedFile& file : plan.Files) {
    if (const OutputNameTable::File* named = plan.Names.FileOf(file.File.Pieces.front().Index)) {
      file.File.Name = named->Name;
      file.File.Format = named->Format;
    }
  }
}

// The findings of files that share a name: the inspection's, and the plan's own.
bool IsRenaming(const Finding& finding) {
  switch (finding.Code) {
    case FindingCode::BothNamed:
    case FindingCode::NamedAsGroupFile:
    case FindingCode::BothWrittenAs:
    case FindingCode::LetterCase:
    case FindingCode::NameTaken:
      return true;
    default:
      return false;
  }
}

void AddRenamings(const BankPlan& plan, std::vector<Finding>& found) {
  for (const Renaming& renaming : plan.Names.Renamings()) {
    found.push_back(RenamingFinding(renaming, plan.Normalised));
  }
}

// "entry 3", "group file 1 (entries 4 to 6)", "part 2 of group file 1 (entry 5)".
std::string FileWords(const OutputFile& file, const OutputNameTable& names) {
  const std::int32_t first = file.Pieces.front().Index;
  const OutputNameTable::File* named = names.FileOf(first);
  if (file.InBank || named == nullptr) return "entry " + std::to_string(first);
  const std::string group = "group file " + std::to_string(named->Given.Group);
  if (named->Given.Kind == OutputKind::PartFile) {
    return "part " + std::to_string(named->Given.Part) + " of " + group + " (entry " +
           std::to_string(first) + ")";
  }
  if (file.Pieces.size() == 1) return group + " (entry " + std::to_string(first) + ")";
  return group + " (entries " + std::to_string(first) + " to " +
         std::to_string(file.Pieces.back().Index) + ")";
}

// The files the run's format cannot hold, each written as WAV instead.
void AddFallbacks(const BankPlan& plan, const ExtractionSettings& settings,
                  std::vector<Finding>& found) {
  for (const PlannedFile& file : plan.Files) {
    if (!file.Misfit || file.Refusal || file.TooLong) continue;
    found.push_back(
        FallbackFinding(file.File.Pieces.front().Index, plan.Normalised + file.File.Name,
                        FileWords(file.File, plan.Names), settings.Format, *file.Misfit));
  }
}

// Keeps the findings the extraction reports as they are (ReportedFinding), in order.
void KeepReported(BankPlan& plan, std::vector<Finding>& found, const ExtractionSettings& settings) {
  std::map<std::int32_t, WrittenAs> written;
  for (const PlannedFile& file : plan.Files) {
    if (file.Refusal) continue;
    const bool part = settings.PartFiles && !file.File.InBank;
    for (const OutputPiece& piece : file.File.Pieces) {
      written[piece.Index] = part ? WrittenAs::PartFile : WrittenAs::File;
    }
  }
  const auto isWritten = [&written](std::int32_t entry) {
    const auto at = written.find(entry);
    return at == written.end() ? WrittenAs::Nothing : at->second;
  };
  for (Finding& finding : found) {
    if (ReportedFinding(finding, settings, isWritten)) plan.Findings.push_back(std::move(finding));
  }
}

// Entries walked between two polls of the cancel.
constexpr std::int32_t kEntriesPerPoll = 4096;

void WalkTable(BankWalk& walk, const ExtractionSettings& settings, Inspector& inspector,
               std::vector<Finding>& found, BankPlan& plan, const CancelToken* cancel) {
  walk.Start();
  plan.DataAreaStart = walk.DataAreaStart();
  plan.Names = OutputNameTable(settings.PartFiles, settings.Format);
  // The open group file, without PartFiles: a group starts before any part joins one.
  std::size_t group = 0;
  while (const WalkEntry* entry = walk.Next()) {
    if (cancel && entry->Index % kEntriesPerPoll == 0 && cancel->Cancelled()) {
      plan.Cancelled = true;
      return;
    }
    if (inspector.Walking()) Keep(found, inspector.Inspect(walk, *entry));
    const OutputPiece piece(entry->Index, entry->Entry,
                            inspector.Walking() ? inspector.PartRead() : KnownPart{});
    plan.Names.Add(*entry);
    if (entry->IsInBank()) {
      if (entry->OutputName != entry->Plan.FileName) {
        plan.Mended.push_back(
            {entry->Index, entry->Name, GivenFileName(*entry, false, settings.Format)});
      }
      PlannedFile file;
      file.File.Name = GivenFileName(*entry, false, settings.Format);
      file.File.InBank = true;
      file.File.Pieces.push_back(piece);
      plan.Files.push_back(std::move(file));
    } else if (entry->IsStreamed()) {
      std::optional<OutsideStream> refusal;
      if (!settings.AllowOutsideStreams && platform::LeavesDirectory(entry->Name)) {
        refusal = OutsideStream{entry->Index, entry->Name};
      } else {
        AddInput(plan.Inputs, entry->StreamFile);
      }
      if (settings.PartFiles || entry->Plan.StartsGroup) {
        PlannedFile file;
        file.File.Name = GivenFileName(*entry, settings.PartFiles, settings.Format);
        if (settings.PartFiles) file.File.GroupName = GivenFileName(*entry, false, settings.Format);
        plan.Files.push_back(std::move(file));
        if (!settings.PartFiles) group = plan.Files.size() - 1;
      }
      PlannedFile& file = settings.PartFiles ? plan.Files.back() : plan.Files[group];
      file.File.Pieces.push_back(piece);
      if (!file.Refusal) file.Refusal = std::move(refusal);
    }
  }
  plan.CutShort = walk.CutShort();
  plan.EntryCount = walk.Header().EntryCount;
  plan.EntriesRead = walk.EntriesRead();
  // Each file's container, from its data's length as planning read it: a file the format cannot
  // hold exactly stays WAV. A file that would grow past what its container holds fails up
  // front, not once that much is written.
  const std::uint64_t bankSize = platform::QueryFileSize(walk.BankPath()).value_or(0);
  for (PlannedFile& file : plan.Files) {
    const std::optional<std::uint64_t> bytes =
        KnownDataBytes(file.File, plan.DataAreaStart, bankSize);
    const OutputPiece& first = file.File.Pieces.front();
    const SampleFormat samples = SampleFormatOf(first.Entry);
    file.Misfit = FormatMisfit(settings.Format, samples, bytes);
    plan.Names.DecideFormat(first.Index, samples, bytes);
    const OutputFormat container = file.Misfit ? OutputFormat::Wav : settings.Format;
    if (bytes && *bytes > DescriptorOf(container).MaxDataBytes) file.TooLong = bytes;
  }
  plan.Names.Decide();
  ApplyNames(plan);
}

}  // namespace

bool ReportedFinding(const Finding& finding, const ExtractionSettings& settings,
                     const std::function<WrittenAs(std::int32_t)>& written) {
  if (finding.Level == Severity::Error && !settings.DryRun) return false;
  const WrittenAs as = finding.Entry ? written(*finding.Entry) : WrittenAs::File;
  if (as == WrittenAs::Nothing) return false;
  switch (finding.Code) {
    case FindingCode::TableCutShort:
    case FindingCode::OutputDirIsQuietSwitch:
    case FindingCode::ToolReadsBankPathOtherwise:
    case FindingCode::OutputPathRefusedForTool:
      return false;
    case FindingCode::OutputExists:
      // Replacing what stands at an output's name is what an extraction does (--no-clobber keeps
      // it): said only by a dry run, so that running an extraction again over its own outputs
      // stays quiet.
      if (settings.NoClobber || !settings.DryRun) return false;
      break;
    case FindingCode::StreamNameLeavesDirectory:
      if (!settings.AllowOutsideStreams) return false;
      break;
    default:
      break;
  }
  switch (finding.Code) {
    case FindingCode::OutputExists:
    case FindingCode::OutputIsDirectory:
    case FindingCode::OutputIsLink:
    case FindingCode::OutputIsNotRegular:
    case FindingCode::OutputCannotBeWritten:
      return as != WrittenAs::PartFile;
    default:
      return true;
  }
}

BankPlan PlanBank(const std::string& bankPath, const ExtractionSettings& settings,
                  const PlanningContext& context) noexcept {
  BankPlan plan;
  try {
    plan.Path = bankPath;
    plan.DirText = settings.Flat ? settings.OutDir
                                 : NormalisedOutputDir(settings.OutDir) + BankBaseName(bankPath);
    plan.Normalised = NormalisedOutputDir(plan.DirText);
    // The data is read when the files are written, which report their own read failures.
    // The plan names the files and reports the names it mends itself.
    Inspector inspector(
        bankPath, plan.DirText,
        {Inspector::DataReads::Predicted, true, context.KeepStreamFiles, settings.Format});
    std::vector<Finding> found = inspector.Begin();
    std::optional<BankWalk> walk;
    try {
      walk.emplace(bankPath);
      AddInput(plan.Inputs, bankPath);
      Keep(found, inspector.Start(*walk));
      if (!walk->VersionAccepted()) {
        plan.RefusedVersion = walk->Header().Version;
        return plan;
      }
      plan.Usable = true;
      WalkTable(*walk, settings, inspector, found, plan, context.Cancel);
      if (plan.Cancelled) return plan;
    } catch (const platform::IoError& failure) {
      plan.Usable = false;
      plan.Files.clear();
      plan.ReadFailure = platform::FailureReason(failure);
    }
    plan.SelectMatched.assign(settings.Select.size(), false);
    for (const PlannedFile& file : plan.Files) {
      for (std::size_t p = 0; p < settings.Select.size(); ++p) {
        if (!plan.SelectMatched[p])
          plan.SelectMatched[p] = SelectedBy(settings.Select[p], file.File);
      }
    }
    std::erase_if(plan.Files,
                  [&](const PlannedFile& file) { return !Selected(settings, file.File); });
    if (!plan.Usable) return plan;
    Keep(found, inspector.Finish(walk ? &*walk : nullptr));
    plan.InOrder = std::any_of(found.begin(), found.end(), [](const Finding& f) {
      switch (f.Code) {
        case FindingCode::WritesBank:
        case FindingCode::WritesOwnStreamFile:
        case FindingCode::ReplacesStreamFile:
        case FindingCode::ReadsGroupFileBeingWritten:
        case FindingCode::StreamFileWrittenBefore:
        case FindingCode::ReadsOwnOutput:
          return true;
        default:
          return false;
      }
    });
    // The files that share a name are reported from the plan's names, which know the part
    // files and the numbered names (the inspection, told so, reports none of them).
    AddRenamings(plan, found);
    AddFallbacks(plan, settings, found);
    KeepReported(plan, found, settings);
    return plan;
  } catch (const std::bad_alloc&) {
    return OutOfMemoryPlan(std::move(plan.Inputs));
  }
}

std::string EntryName(const OutputPiece& piece) { return bank::EntryFileName(piece.Entry); }

std::string StreamFileOf(const BankPlan& plan, const OutputPiece& piece) {
  return bank::StreamFilePath(plan.Path, piece.Entry);
}

std::uint32_t DataOffsetOf(const OutputPiece& piece) noexcept { return piece.Entry.DataOffset; }

void ReleaseStreamFiles(BankPlan& plan) noexcept {
  for (PlannedFile& file : plan.Files) {
    for (OutputPiece& piece : file.File.Pieces) {
      piece.Known.Stream.reset();
    }
  }
}

std::vector<platform::FileIdentity> JoinInputs(const std::vector<BankPlan>& plans) {
  std::vector<platform::FileIdentity> inputs;
  for (const BankPlan& plan : plans) {
    for (const platform::FileIdentity& identity : plan.Inputs) {
      if (!platform::IsOneOf(identity, inputs)) inputs.push_back(identity);
    }
  }
  return inputs;
}

void NameAcrossBanks(std::vector<BankPlan>& plans, const ExtractionSettings& settings) {
  // The name keys each directory's files have, by the directory's key.
  std::map<std::string, std::set<std::string>> taken;
  for (BankPlan& plan : plans) {
    if (plan.OutOfMemory || !plan.Usable) continue;  // nothing of it is written
    std::set<std::string>* names = nullptr;
    std::vector<std::set<std::string>::iterator> added;
    try {
      names = &taken[platform::FileNameKey(plan.Normalised)];
      if (!names->empty()) {
        plan.Names.Decide([names](const std::string& key) { return names->contains(key); });
        ApplyNames(plan);
        std::vector<Finding> found;
        AddRenamings(plan, found);
        AddFallbacks(plan, settings, found);
        std::erase_if(plan.Findings, [](const Finding& f) {
          return IsRenaming(f) || f.Code == FindingCode::WrittenAsWav;
        });
        KeepReported(plan, found, settings);
      }
      added.reserve(plan.Files.size());
      for (const PlannedFile& file : plan.Files) {
        if (file.Refusal || file.TooLong) continue;
        const auto [at, fresh] = names->insert(platform::FileNameKey(file.File.Name));
        if (fresh) added.push_back(at);
      }
    } catch (const std::bad_alloc&) {
      // Not extracted, as a bank whose planning ran out of memory: the banks after it then
      // need no name of it, and have none taken from them.
      for (const auto& at : added) names->erase(at);
      plan = OutOfMemoryPlan(std::move(plan.Inputs));
    }
  }
}

namespace {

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
// output's name (or the start of a long one), a dot, 8 hex digits and ".part", as
// StagedFile::Create makes them.
bool IsStagedNameOf(const std::string& name, const std::string& output) {
  const std::string suffix = platform::FileNameKey(".part");
  const std::string stem = platform::StagedNameStem(output);
  constexpr std::size_t kDigits = 8;
  if (name.size() != stem.size() + 1 + kDigits + suffix.size()) return false;
  if (!name.starts_with(stem) || name[stem.size()] != '.' || !name.ends_with(suffix)) {
    return false;
  }
  const std::string_view digits = std::string_view(name).substr(stem.size() + 1, kDigits);
  return std::all_of(digits.begin(), digits.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
}

}  // namespace

std::optional<SideFileRefusal> RefuseSideFile(const std::string& name,
                                              const std::vector<BankPlan>& plans,
                                              const std::vector<platform::FileIdentity>& inputs) {
  const std::optional<platform::FileStatus> status = platform::QueryFileStatus(name);
  switch (const AtOutputName found = WhatStandsAt(status, inputs)) {
    case AtOutputName::Input:
      return SideFileRefusal{SideFileRefusal::Why::Input, {}, found};
    case AtOutputName::Directory:
    case AtOutputName::Link:
    case AtOutputName::NotRegular:
      return SideFileRefusal{SideFileRefusal::Why::NotAFile, {}, found};
    case AtOutputName::Free:
    case AtOutputName::Replaced:
      break;
  }
  const bool exists = status && status->Identity;
  const platform::FileIdentity identity = exists ? *status->Identity : platform::FileIdentity{};
  std::size_t split = name.size();
  while (split > 0 && !SeparatesLevels(name[split - 1])) --split;
  const Place nameDir = DirectoryPlace(name.substr(0, split));
  const std::string nameKey = platform::FileNameKey(name.substr(split));
  std::map<std::string, Place> places;  // by directory text: banks of one directory (--flat)
  for (const BankPlan& plan : plans) {
    if (plan.Files.empty()) continue;
    auto it = places.find(plan.Normalised);
    if (it == places.end()) {
      it = places.emplace(plan.Normalised, DirectoryPlace(plan.Normalised)).first;
    }
    const bool sameDir = it->second == nameDir;
    for (const PlannedFile& file : plan.Files) {
      const std::string path = plan.Normalised + file.File.Name;
      if (sameDir) {
        const std::string key = platform::FileNameKey(file.File.Name);
        if (key == nameKey)
          return SideFileRefusal{SideFileRefusal::Why::Output, path, AtOutputName::Free};
        if (IsStagedNameOf(nameKey, key)) {
          return SideFileRefusal{SideFileRefusal::Why::TemporaryOfOutput, path, AtOutputName::Free};
        }
      }
      // An existing file reached by another name: a hard link, another spelling of a level.
      if (exists) {
        const std::optional<platform::FileStatus> output = platform::QueryFileStatus(path);
        if (output && output->Identity && *output->Identity == identity) {
          return SideFileRefusal{SideFileRefusal::Why::Output, path, AtOutputName::Free};
        }
      }
    }
  }
  return std::nullopt;
}

}  // namespace sb0::unpack
