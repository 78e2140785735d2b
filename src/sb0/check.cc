// The findings of sb0 check: what the probes found, judged into warnings and errors. Every probe
// holds its own handler, so one problem never hides the next.
#include "sb0/check.h"

#include <algorithm>
#include <map>
#include <vector>

#include "audio/wav_writer.h"
#include "bank/bank_path.h"
#include "bank/records.h"
#include "bank/stream_part.h"
#include "platform/creation.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/file_size.h"
#include "platform/file_status.h"
#include "platform/io_error.h"
#include "platform/path_rules.h"
#include "sb0/messages.h"
#include "sb0/probe.h"
#include "sb0/text.h"
#include "unpack/bank_walk.h"
#include "unpack/names.h"

namespace sb0::companion {

std::int64_t CheckReport::Warnings() const noexcept {
  return std::count_if(Findings.begin(), Findings.end(),
                       [](const Finding& f) { return f.Level == Severity::Warning; });
}

std::int64_t CheckReport::Errors() const noexcept {
  return std::count_if(Findings.begin(), Findings.end(),
                       [](const Finding& f) { return f.Level == Severity::Error; });
}

int CheckReport::ExitStatus() const noexcept {
  if (Errors() > 0) return 2;
  return Warnings() > 0 ? 1 : 0;
}

std::string FormatFinding(const Finding& finding) {
  return EscapeBytes(finding.File) +
         (finding.Level == Severity::Error ? ": error: " : ": warning: ") + finding.Text + "\n";
}

std::string FormatSummary(const CheckReport& report) {
  const unpack::OutputCounts& c = report.Counts;
  std::string out = std::to_string(c.OutputFiles()) +
                    " output files: " + std::to_string(c.InBankSounds) + " in-bank sounds, " +
                    std::to_string(c.Groups) + " groups of " + std::to_string(c.StreamedParts) +
                    " streamed parts; " + std::to_string(c.Skipped) + " entries skipped; " +
                    std::to_string(report.Warnings()) + " warnings; " +
                    std::to_string(report.Errors()) + " errors";
  if (c.OutputFiles() == 0) out += "; nothing to extract";
  return out + "\n";
}

namespace {

// Entries named one by one in a finding about a file many of them share.
constexpr std::size_t kEntriesNamed = 8;

std::string Num(std::int64_t v) { return std::to_string(v); }
std::string Quoted(const std::string& bytes) {
  // Built by appending: g++ 12 takes a literal + text + literal chain for an overlapping copy.
  std::string out(1, '"');
  out += EscapeBytes(bytes);
  out.push_back('"');
  return out;
}
std::string Cause(const platform::IoError& failure) { return platform::FailureReason(failure); }

std::string EntryList(const std::vector<std::int32_t>& entries) {
  std::string out = entries.size() == 1 ? "entry " : "entries ";
  for (std::size_t i = 0; i < entries.size() && i < kEntriesNamed; ++i) {
    if (i > 0) out += ", ";
    out += Num(entries[i]);
  }
  if (entries.size() > kEntriesNamed) {
    out += " and " + Num(static_cast<std::int64_t>(entries.size() - kEntriesNamed)) + " more";
  }
  return out;
}

// An output file as the run writes it.
struct OutputSeen {
  std::string FileName;  // as the file system stores it
  std::string RawName;   // the entry's own name, for an in-bank sound
  std::int32_t Entry = 0;
  std::int32_t Group = 0;  // the group number, 0 for an in-bank sound
  bool IsInput = false;    // reported as one of the run's inputs
};

// An output name as the checker keeps it for the whole walk, in 16 bytes whatever the name: the
// hash of its key, and the last entry written under it. The names themselves are read again
// from the bank when a report needs them.
struct OutputRecord {
  std::uint64_t KeyHash = 0;
  std::uint32_t Entry = 0;
  std::uint32_t Group : 30 = 0;  // the group number, 0 for an in-bank sound
  std::uint32_t IsInput : 1 = 0;
  std::uint32_t Exists : 1 = 0;  // something stands at the name
};
static_assert(sizeof(OutputRecord) == 16);

// FNV-1a, 64 bits.
std::uint64_t KeyHash(std::string_view key) {
  std::uint64_t h = 0xCBF29CE484222325u;
  for (const char c : key) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001B3u;
  }
  return h;
}

// The output names by key: records in the order the names first appear, and an open-addressing
// table of their places.
class OutputTable {
 public:
  void Reserve(std::size_t names) {
    records_.reserve(names);
    std::size_t slots = 16;
    while (slots < 2 * names) slots *= 2;
    if (slots > slots_.size()) Rehash(slots);
  }

  // The record whose key has this hash and which the caller confirms; nothing when none does.
  template <typename Confirm>
  OutputRecord* Find(std::uint64_t hash, Confirm&& confirm) {
    for (std::size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_.empty() || slots_[i] == 0) return nullptr;
      OutputRecord& r = records_[slots_[i] - 1];
      if (r.KeyHash == hash && confirm(r)) return &r;
    }
  }

  OutputRecord& Add(const OutputRecord& record) {
    if (2 * (records_.size() + 1) > slots_.size()) {
      Rehash(std::max<std::size_t>(16, 2 * slots_.size()));
    }
    records_.push_back(record);
    Place(records_.size());
    return records_.back();
  }

  const std::vector<OutputRecord>& Records() const { return records_; }

 private:
  void Place(std::size_t placePlusOne) {
    const std::uint64_t hash = records_[placePlusOne - 1].KeyHash;
    std::size_t i = hash & (slots_.size() - 1);
    while (slots_[i] != 0) i = (i + 1) & (slots_.size() - 1);
    slots_[i] = static_cast<std::uint32_t>(placePlusOne);
  }
  void Rehash(std::size_t slots) {
    slots_.assign(slots, 0);
    for (std::size_t i = 0; i < records_.size(); ++i) Place(i + 1);
  }

  std::vector<OutputRecord> records_;
  std::vector<std::uint32_t> slots_;
};

struct OpenGroup {
  std::string FileName;
  std::int32_t Number = 0;
  std::int32_t FirstEntry = 0;
  std::int32_t LastEntry = 0;
  std::string Path;  // its output path
  Location Where;
  std::uint64_t Length = audio::kWaveHeaderSize;
  bank::BankEntry Format;  // the first part's entry, whose fields the header takes
};

class Checker {
 public:
  Checker(const std::string& bankPath, const std::optional<std::string>& outDir)
      : bankPath_(bankPath), outDir_(outDir) {}

  CheckReport Run() {
    CheckOutputDir();
    CheckBankPathLeaf();
    CheckBankFile();
    ReportNoNewFiles();
    ReportStreamFiles();
    ReportExistingOutputs();
    return std::move(report_);
  }

 private:
  void Warn(const std::string& file, std::string text) {
    report_.Findings.push_back({Severity::Warning, file, std::move(text)});
  }
  void Fail(const std::string& file, std::string text) {
    report_.Findings.push_back({Severity::Error, file, std::move(text)});
  }
  std::string OutputPath(const std::string& fileName) const { return outPrefix_ + fileName; }

  void CheckOutputDir() {
    const OutputDirProbe probe = ProbeOutputDir(outDir_);
    outPrefix_ = probe.Prefix;
    outDirExists_ = probe.Exists;
    if (!probe.NotADirectory.empty()) {
      Fail(probe.NotADirectory,
           "exists and is not a directory: the extraction cannot create the output "
           "directory, and writes nothing");
    }
    if (!probe.RefusedLevel.empty()) {
      Fail(probe.RefusedLevel, "the output directory cannot be created here: " + probe.Refusal +
                                   ": the extraction writes nothing");
    }
    noNewFiles_ = probe.NoNewFiles;
    inBankDir_ = LocationOf(OutputPath("x"));
    const std::string group = platform::StoredFileName(unpack::GroupFileName(baseName_, 1));
    groupDir_ = LocationOf(OutputPath(group));
    std::size_t leafStart = 0;
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (platform::IsForbiddenInOutputName(group[i])) leafStart = i + 1;
    }
    groupPrefix_ = group.substr(0, leafStart);
    if (outDir_ && *outDir_ == "/q") {
      Warn(*outDir_,
           "is the output directory, the directory q at the root of the file system: /q is the "
           "quiet switch only as the third argument (give \"\" as OUTDIR for the current "
           "directory)");
    }
  }

  // The bank path's file name holds a byte the file system separates at although the bank path
  // rule does not: the group files land where that byte leads, and the stream files are looked
  // up in the directory the rule gives, without the part before that byte.
  void CheckBankPathLeaf() {
    const bank::BankPathSplit split = bank::SplitBankPath(bankPath_);
    const bool separates = std::any_of(split.Leaf.begin(), split.Leaf.end(), [](char c) {
      return platform::IsForbiddenInOutputName(c) && !platform::IsBankPathSeparator(c);
    });
    if (!separates) return;
    const std::string groupFile =
        OutputPath(unpack::GroupFileName(unpack::BankBaseName(bankPath_), 1));
    const std::string lookedUp =
        split.Directory.empty() ? std::string("the current directory") : Quoted(split.Directory);
    Warn(bankPath_, "the bank path's name " + Quoted(split.Leaf) +
                        " holds a separator the bank path does not split at: the group files " +
                        "are written as " + Quoted(groupFile) +
                        ", outside the output directory, and stream files are looked up in " +
                        lookedUp);
  }

  void CheckBankFile() {
    BankProbe opened = OpenBankProbe(bankPath_);
    bankIdentity_ = opened.Identity;
    if (opened.Failure) {
      Fail(bankPath_, "cannot read the bank: " + Cause(*opened.Failure));
      return;
    }
    const bank::BankHeader& header = opened.Header;
    if (!bank::IsAcceptedVersion(header.Version)) {
      Fail(bankPath_, VersionNotAccepted(header.Version));
      return;
    }
    if (header.EntryCount <= 0) return;  // nothing to walk, as in the run

    const std::uint32_t tableStart = ProbeEntryTableStart(bankPath_, header);
    if (tableStart >= platform::kSeekLimit) {
      Fail(bankPath_, "the entry table would start at " + Hex32(tableStart) +
                          " (PrefixRecordCount " + Num(header.PrefixRecordCount) +
                          "), 2^31 or more: the extraction fails there");
      return;
    }

    rereader_.emplace(bankPath_, tableStart);
    // One record per entry at most, and no more entries than the file can hold.
    const std::uint64_t bankSize = platform::QueryFileSize(bankPath_).value_or(0);
    const std::uint64_t held =
        bankSize > tableStart ? (bankSize - tableStart) / bank::kBankEntrySize : 0;
    outputs_.Reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(held, static_cast<std::uint64_t>(header.EntryCount))));

    std::optional<unpack::BankWalk> walk;
    try {
      walk.emplace(bankPath_);
      walk->Start();
    } catch (const platform::IoError& failure) {
      Fail(bankPath_, "cannot reach the entry table: " + Cause(failure));
      return;
    }
    for (;;) {
      const unpack::WalkEntry* entry = nullptr;
      try {
        entry = walk->Next();
      } catch (const platform::IoError& failure) {
        Fail(bankPath_, "cannot read entry " + Num(walk->EntriesRead()) + ": " + Cause(failure));
        break;
      }
      if (entry == nullptr) break;
      CheckEntry(walk->Bank(), walk->DataAreaStart(), *entry);
    }
    FinishGroup();
    if (walk->CutShort()) {
      Warn(bankPath_, TableCutShort(header.EntryCount, walk->EntriesRead()));
    }
  }

  void CheckEntry(bank::Bank& bank, std::uint32_t dataAreaStart, const unpack::WalkEntry& entry) {
    report_.Counts.Count(entry.Plan);
    if (entry.Plan.ClosesGroup) FinishGroup();
    switch (entry.Plan.Role) {
      case bank::EntryRole::Skipped:
        break;
      case bank::EntryRole::InBankSound:
        CheckInBankSound(bank, dataAreaStart, entry);
        break;
      case bank::EntryRole::StreamedPart:
        CheckStreamPart(entry);
        break;
    }
  }

  // Header fields that common readers of WAV files reject, though the extraction writes them.
  void CheckFormat(const std::string& file, const std::string& where, const bank::BankEntry& e) {
    const std::string rejected = ": common readers reject such a WAV file";
    if (e.Channels == 0) Warn(file, where + "Channels is 0" + rejected);
    if (e.SampleRate == 0) Warn(file, where + "SampleRate is 0" + rejected);
    if (e.BitsPerSample == 0 || e.BitsPerSample % 8 != 0) {
      Warn(file, where + "BitsPerSample " + Num(e.BitsPerSample) + " is not a positive multiple " +
                     "of 8" + rejected);
    }
  }

  // The data of a WAV file is a whole number of frames for common readers.
  void CheckFrames(const std::string& file, const std::string& where, const bank::BankEntry& e,
                   std::uint64_t dataBytes) {
    if (e.Channels <= 0 || e.BitsPerSample <= 0 || e.BitsPerSample % 8 != 0) return;
    const std::uint64_t frame = std::uint64_t(e.Channels) * std::uint64_t(e.BitsPerSample / 8);
    if (dataBytes % frame == 0) return;
    Warn(file, where + "the data's " + Num(static_cast<std::int64_t>(dataBytes)) +
                   " bytes are not a whole number of " + Num(static_cast<std::int64_t>(frame)) +
                   "-byte frames (Channels " + Num(e.Channels) + ", BitsPerSample " +
                   Num(e.BitsPerSample) + "): common readers reject or cut such a WAV file");
  }

  void ReportNoNewFiles() {
    if (noNewFiles_.empty() || !newOutputs_) return;
    Fail(outPrefix_.empty() ? std::string(".") : outPrefix_,
         "no file can be created in the output directory: " + noNewFiles_ +
             ": the extraction fails at the first output file it creates");
  }

  void FinishGroup() {
    if (!group_) return;
    CheckFrames(OutputPath(group_->FileName),
                "group file " + Num(group_->Number) + " (entries " + Num(group_->FirstEntry) +
                    " to " + Num(group_->LastEntry) + "): ",
                group_->Format, group_->Length - audio::kWaveHeaderSize);
    if (group_->Length > audio::kMaxWaveFileLength) {
      Fail(OutputPath(group_->FileName),
           "group file " + Num(group_->Number) + " (entries " + Num(group_->FirstEntry) + " to " +
               Num(group_->LastEntry) + ") would take " +
               Num(static_cast<std::int64_t>(group_->Length)) +
               " bytes, more than a WAV file can hold: the extraction fails while writing it");
    }
    group_.reset();
  }

  void CheckInBankSound(bank::Bank& bank, std::uint32_t dataAreaStart,
                        const unpack::WalkEntry& entry) {
    const std::string& name = entry.Plan.FileName;
    const std::string where = "entry " + Num(entry.Index) + ": ";
    const std::string stored = platform::StoredFileName(name);
    const bool refusedByte = std::any_of(name.begin(), name.end(), platform::IsRefusedInFileName);
    const bool namesNoFile = unpack::NamesNoFile(name) || stored.empty() || refusedByte;
    if (unpack::NamesNoFile(name) || stored.empty()) {
      Fail(bankPath_, where + "the name " + Quoted(entry.Name) +
                          (stored.empty() && !name.empty() ? " is stored as nothing" : "") +
                          " names no file: the extraction fails when it creates it");
    } else if (refusedByte) {
      Fail(bankPath_, where + "the name " + Quoted(entry.Name) +
                          " holds a byte the file system refuses in a file name: the "
                          "extraction fails when it creates it");
    } else {
      if (stored != entry.Name) {
        Warn(bankPath_, where + "the name " + Quoted(entry.Name) + " is written as " +
                            Quoted(stored) +
                            (stored.size() < name.size()
                                 ? ", since the file system drops trailing dots and blanks"
                                 : ", since the file system would not take it as a "
                                   "file name in the output directory"));
      }
      NoteOutput(entry, 0, kNoStreamFile);
    }
    CheckFormat(OutputPath(stored), where, entry.Entry);

    const std::uint32_t at = dataAreaStart + entry.Entry.DataOffset;
    if (at >= platform::kSeekLimit) {
      Fail(bankPath_, where + "its data would lie at " + Hex32(at) + " (DataAreaStart " +
                          Hex32(dataAreaStart) + " + DataOffset " + Hex32(entry.Entry.DataOffset) +
                          "), 2^31 or more: the extraction fails there");
      return;
    }
    const InBankDataProbe data = ReadInBankData(bank, dataAreaStart, entry.Entry, buffers_);
    if (data.Failure) {
      Fail(bankPath_, where + "cannot read its data: " + Cause(*data.Failure));
      return;
    }
    const std::uint64_t delivered = data.Delivered;
    if (delivered < entry.Entry.DataSize) {
      Warn(bankPath_, where + "its data (DataSize " + Num(entry.Entry.DataSize) + " at " +
                          Hex32(at) + ") reaches past the end of the bank: the extraction " +
                          "writes the " + Num(static_cast<std::int64_t>(delivered)) +
                          " bytes that are there");
    }
    if (!namesNoFile) CheckFrames(OutputPath(stored), where, entry.Entry, delivered);
    if (!namesNoFile && audio::kWaveHeaderSize + delivered > audio::kMaxWaveFileLength) {
      Fail(OutputPath(stored), where + "the sound's " + Num(static_cast<std::int64_t>(delivered)) +
                                   " bytes do not fit in a WAV file: the extraction fails while "
                                   "writing it");
    }
  }

  // Each stream file is probed once, when the first part in it comes.
  StreamFileProbe& StreamFile(const std::string& path, const bank::BankEntry& entry) {
    if (const auto found = streamIndex_.find(path); found != streamIndex_.end()) {
      return streamFiles_[found->second];
    }
    streamIndex_.emplace(path, streamFiles_.size());
    const std::string name = bank::EntryFileName(entry);
    if (platform::LeavesDirectory(name)) {
      Warn(bankPath_, "the stream name " + Quoted(name) + " reads " + Quoted(path) +
                          " outside the bank's directory: the extraction copies what it holds "
                          "into a WAV file");
    }
    StreamFileProbe& probed = streamFiles_.emplace_back(ProbeStreamFile(bankPath_, path, entry));
    FindEarlierOutput(probed);
    return probed;
  }

  void CheckStreamPart(const unpack::WalkEntry& entry) {
    const bank::BankEntry& e = entry.Entry;
    const std::string where = "entry " + Num(entry.Index) + ": ";
    StreamFileProbe& file = StreamFile(entry.StreamFile, e);
    const std::size_t fileIndex = static_cast<std::size_t>(&file - streamFiles_.data());
    // The run reads a part before it creates a new group file, and while the group is open it
    // appends to it: its output must not be where the part comes from.
    if (group_ && !entry.Plan.StartsGroup && IsGroupFileAt(file)) {
      Fail(file.Path, where + "the stream file is group file " + Num(group_->Number) +
                          ", which the extraction is writing: it fails before reading the part");
    } else if (file.WrittenBy) {
      // A stream file that exists is one of the run's inputs, and the earlier output fails; one
      // that the run creates is read back as the part.
      Fail(file.Path, where + "the stream file is the output of entry " + Num(*file.WrittenBy) +
                          ", which the extraction writes earlier: " +
                          (file.Identity ? "it fails there before it would replace the stream file"
                                         : "it would read its own output"));
    }
    if (entry.Plan.StartsGroup) {
      group_ = OpenGroup{entry.Plan.FileName,
                         entry.Plan.GroupNumber,
                         entry.Index,
                         entry.Index,
                         {},
                         {},
                         audio::kWaveHeaderSize,
                         e};
      group_->Path = NoteOutput(entry, entry.Plan.GroupNumber, fileIndex);
      group_->Where = LocationOf(group_->Path);
      CheckFormat(OutputPath(entry.Plan.FileName), where, e);
    }
    if (group_) group_->LastEntry = entry.Index;
    if (e.DataSize < bank::kStreamHeaderSize) {
      Warn(bankPath_, where + "DataSize " + Num(e.DataSize) + " is below " +
                          Num(bank::kStreamHeaderSize) +
                          ", the size of a part's header: the part adds no samples");
    }
    file.Entries.push_back(entry.Index);
    if (!file.Opened) return;  // reported once per file, after the walk
    if (e.DataOffset >= platform::kSeekLimit) {
      Fail(file.Path, where + "the part would lie at DataOffset " + Hex32(e.DataOffset) +
                          ", 2^31 or more: the extraction fails there");
      return;
    }

    const StreamPartProbe read = ReadStreamPartProbe(bankPath_, e, buffers_);
    if (read.Failure) {
      Fail(file.Path, where + "cannot read the part: " + Cause(*read.Failure));
      return;
    }
    const bank::StreamHeader& header = read.Header;
    const std::uint32_t bodyBytes = read.BodyBytes;
    if (group_) group_->Length += read.PcmBytes;

    const std::uint64_t partEnd =
        std::uint64_t{e.DataOffset} + std::max<std::uint64_t>(e.DataSize, bank::kStreamHeaderSize);
    if (file.Size && partEnd > *file.Size) {
      Warn(file.Path, where + "the part (DataOffset " + Num(e.DataOffset) + ", " +
                          Num(std::max<std::uint32_t>(e.DataSize, bank::kStreamHeaderSize)) +
                          " bytes with its header) reaches past the end of the stream file, "
                          "which holds " +
                          Num(static_cast<std::int64_t>(*file.Size)) +
                          " bytes: the extraction uses only the bytes that are there");
    }
    // The extraction's own size and state rules tell what it mends: the lead-in as the header
    // asks for it against what the body allows, the step indexes as stored against as used.
    const std::uint32_t leadInAsked = bank::PartLeadInBytes(header, 0xFFFFFFFFu);
    if (bank::PartLeadInBytes(header, bodyBytes) < leadInAsked) {
      Warn(file.Path, where + "LeadInSamples " + Num(header.LeadInSamples) + " (" +
                          Num(leadInAsked) + " bytes) is more than the " + Num(bodyBytes) +
                          " bytes after the part's header: the lead-in is cut to them");
    }
    const audio::AdpcmState state = bank::InitialAdpcmState(header);
    if (state.Channels[0].StepIndex != header.StepIndex0) {
      Warn(file.Path, where + "StepIndex0 " + Num(header.StepIndex0) + " is above 88: the " +
                          "extraction takes it as " + Num(state.Channels[0].StepIndex));
    }
    // Channel 1 of a mono part is never decoded.
    if (header.Stereo == 1 && state.Channels[1].StepIndex != header.StepIndex1) {
      Warn(file.Path, where + "StepIndex1 " + Num(header.StepIndex1) + " is above 88: the " +
                          "extraction takes it as " + Num(state.Channels[1].StepIndex));
    }
  }

  // Names that the file system takes for one file: same bytes, or, where letter case is
  // ignored, same bytes up to ASCII case.
  std::string OutputKey(const std::string& fileName) const {
    return platform::FileNameKey(fileName);
  }

  static constexpr std::size_t kNoStreamFile = static_cast<std::size_t>(-1);

  // True when the open group's file lands where the stream file is.
  bool IsGroupFileAt(const StreamFileProbe& file) const {
    if (group_->Where == file.Where) return true;
    return SameFile(IdentityAt(group_->Path), file.Identity);
  }

  // The name a record's last entry is written under, read again from the bank for an in-bank
  // sound; nothing when the bank no longer gives it.
  std::optional<std::string> RecordFileName(const OutputRecord& r) {
    if (r.Group != 0) {
      return platform::StoredFileName(
          unpack::GroupFileName(baseName_, static_cast<std::int32_t>(r.Group)));
    }
    const std::optional<std::string> raw = RecordRawName(r);
    if (!raw) return std::nullopt;
    return platform::StoredFileName(unpack::InBankOutputName(*raw));
  }
  std::optional<std::string> RecordRawName(const OutputRecord& r) {
    if (!rereader_) return std::nullopt;
    const std::optional<bank::BankEntry> e = rereader_->Entry(static_cast<std::int32_t>(r.Entry));
    if (!e) return std::nullopt;
    return bank::EntryFileName(*e);
  }

  // The record under the key; a record whose name cannot be read again is taken by its hash.
  OutputRecord* FindOutput(const std::string& key) {
    return outputs_.Find(KeyHash(key), [&](const OutputRecord& r) {
      const std::optional<std::string> name = RecordFileName(r);
      return !name || OutputKey(*name) == key;
    });
  }

  // The latest output written before the stream file is first read that lands where it is: under
  // its name in an output directory, or at its identity.
  void FindEarlierOutput(StreamFileProbe& file) {
    for (const auto& [identity, entry] : existingOutputs_) {
      if (SameFile(identity, file.Identity)) file.WrittenBy = entry;
    }
    for (const auto& [directory, prefix] :
         {std::pair{inBankDir_, std::string()}, std::pair{groupDir_, groupPrefix_}}) {
      Location there = directory;
      there.Key = file.Where.Key;
      if (!(there == file.Where)) continue;
      if (const OutputRecord* r = FindOutput(OutputKey(prefix + file.Where.Key))) {
        if (!file.WrittenBy || *file.WrittenBy < static_cast<std::int32_t>(r->Entry)) {
          file.WrittenBy = static_cast<std::int32_t>(r->Entry);
        }
      }
    }
  }

  // An output created by the run may be none of its inputs: the bank, the stream file of the
  // part being read (which the extraction refuses to empty) or a stream file read before (which
  // it would replace). Gives the output's path.
  std::string NoteOutput(const unpack::WalkEntry& entry, std::int32_t group, std::size_t partFile) {
    // Named as the file system stores it.
    OutputSeen now{platform::StoredFileName(entry.Plan.FileName),
                   group == 0 ? entry.Name : std::string(), entry.Index, group};
    const std::string path = OutputPath(now.FileName);
    const Location where = LocationOf(path);
    const std::string what = group == 0
                                 ? "entry " + Num(entry.Index)
                                 : "group file " + Num(group) + " (entry " + Num(entry.Index) + ")";
    const std::optional<platform::FileStatus> status =
        outDirExists_ ? platform::QueryFileStatus(path) : std::nullopt;
    const std::optional<platform::FileIdentity> identity = status ? status->Identity : std::nullopt;
    if (SameFile(identity, bankIdentity_)) {
      now.IsInput = true;
      Fail(path, what +
                     " is written to the bank itself: the extraction fails there before it "
                     "would empty the bank");
    }
    for (std::size_t i = 0; i < streamFiles_.size(); ++i) {
      StreamFileProbe& file = streamFiles_[i];
      const bool same = where == file.Where || SameFile(identity, file.Identity);
      if (!same) continue;
      file.WrittenBy = entry.Index;
      if (now.IsInput) continue;
      now.IsInput = true;
      if (i == partFile) {
        Fail(path, what + " is written to the stream file of its own part: the extraction " +
                       "fails there before it would empty it");
      } else {
        Fail(path, what + " is written to the stream file of " + EntryList(file.Entries) +
                       ", which the extraction reads before: it fails there before it would "
                       "replace that stream file");
      }
    }
    if (const std::string refusal = platform::LengthRefusal(path); !refusal.empty()) {
      Fail(path, what + ": the system refuses the output path: " + refusal +
                     ": the extraction fails there");
    }
    const std::string key = OutputKey(now.FileName);
    OutputRecord* found = FindOutput(key);
    if (found == nullptr && identity) {
      // Another name of a file that exists: a hard link, or on Windows its short alias.
      for (const auto& [other, earlier] : existingOutputs_) {
        if (!SameFile(other, identity)) continue;
        Warn(path, "entries " + Num(earlier) + " and " + Num(entry.Index) +
                       " are written to one existing file under two names: the later file "
                       "replaces the earlier");
        break;
      }
    }
    if (identity) existingOutputs_.emplace_back(*identity, entry.Index);
    if (found == nullptr) {
      OutputRecord record;
      record.KeyHash = KeyHash(key);
      record.Entry = static_cast<std::uint32_t>(entry.Index);
      record.Group = static_cast<std::uint32_t>(group);
      record.IsInput = now.IsInput;
      record.Exists = status.has_value();
      newOutputs_ = newOutputs_ || !status;
      outputs_.Add(record);
      return path;
    }
    OutputSeen before;
    before.Entry = static_cast<std::int32_t>(found->Entry);
    before.Group = static_cast<std::int32_t>(found->Group);
    before.FileName = RecordFileName(*found).value_or(now.FileName);
    if (before.Group == 0) before.RawName = RecordRawName(*found).value_or(before.FileName);
    found->Entry = static_cast<std::uint32_t>(entry.Index);
    found->Group = static_cast<std::uint32_t>(group);
    found->IsInput = now.IsInput;
    const std::string replaces = ": the later file replaces the earlier";
    if (before.Group != 0 || now.Group != 0) {
      const OutputSeen& sound = before.Group == 0 ? before : now;
      const OutputSeen& groupFile = before.Group == 0 ? now : before;
      Warn(path, "entry " + Num(sound.Entry) + " is named " + Quoted(sound.RawName) +
                     ", which is also the name of group file " + Num(groupFile.Group) + " (entry " +
                     Num(groupFile.Entry) + ")" + replaces);
    } else if (before.RawName == now.RawName) {
      Warn(path, "entries " + Num(before.Entry) + " and " + Num(now.Entry) + " are both named " +
                     Quoted(now.RawName) + replaces);
    } else if (before.FileName == now.FileName) {
      Warn(path, "entries " + Num(before.Entry) + " (" + Quoted(before.RawName) + ") and " +
                     Num(now.Entry) + " (" + Quoted(now.RawName) + ") are both written as " +
                     Quoted(now.FileName) + replaces);
    } else {
      Warn(path, "entries " + Num(before.Entry) + " (" + Quoted(before.FileName) + ") and " +
                     Num(now.Entry) + " (" + Quoted(now.FileName) +
                     ") differ only in letter case, which the file system ignores" + replaces);
    }
    return path;
  }

  void ReportStreamFiles() {
    for (const StreamFileProbe& file : streamFiles_) {
      if (file.Opened) continue;
      const std::string users = EntryList(file.Entries);
      if (file.Path.empty()) {
        Fail(bankPath_, users + ": the stream file name is empty: the extraction fails there");
        continue;
      }
      std::string text = "cannot open the stream file of " + users + ": " + Cause(*file.Failure);
      const std::vector<std::string> variants = CaseVariants(file.Path);
      for (std::size_t i = 0; i < variants.size(); ++i) {
        text += (i == 0 ? "; did you mean " : " or ") + Quoted(variants[i]);
      }
      if (!variants.empty()) text += " (the name differs only in letter case)?";
      Fail(file.Path, text);
    }
  }

  void ReportExistingOutputs() {
    if (!outDirExists_) return;
    for (const OutputRecord& output : outputs_.Records()) {
      if (output.IsInput || !output.Exists) continue;  // an input is reported as one already
      const std::optional<std::string> name = RecordFileName(output);
      if (!name) continue;  // the bank changed under the check
      const std::string path = OutputPath(*name);
      const std::optional<platform::FileStatus> status = platform::QueryFileStatus(path);
      if (!status) continue;
      switch (status->Kind) {
        case platform::FileKind::Directory:
          Fail(path, "is a directory: the extraction cannot create this output file");
          break;
        case platform::FileKind::Link:
          Fail(path, "is a link, which the extraction does not follow: it fails there");
          break;
        case platform::FileKind::Other:
          Fail(path, "is not a regular file (a FIFO or a device): the extraction fails there");
          break;
        case platform::FileKind::Regular:
          if (const std::string refusal = platform::RefusalToWrite(path); !refusal.empty()) {
            Fail(path, "already exists and cannot be written: " + refusal +
                           ": the extraction fails there");
          } else {
            Warn(path, "already exists: the extraction replaces it");
          }
          break;
      }
    }
  }

  const std::string& bankPath_;
  const std::optional<std::string>& outDir_;
  std::string outPrefix_;  // the normalised OUTDIR, empty without one
  bool outDirExists_ = false;
  std::string noNewFiles_;   // why no file can be made in the output directory; empty: they can
  bool newOutputs_ = false;  // some output name names nothing yet
  CheckReport report_;
  std::optional<OpenGroup> group_;
  std::vector<StreamFileProbe> streamFiles_;
  std::map<std::string, std::size_t> streamIndex_;
  std::optional<platform::FileIdentity> bankIdentity_;
  std::string baseName_ = unpack::BankBaseName(bankPath_);
  std::optional<EntryRereader> rereader_;
  OutputTable outputs_;
  // Where output names land: the output directory for in-bank sounds, and for group files the
  // directory their name leads to, with the text of their name before it.
  Location inBankDir_;
  Location groupDir_;
  std::string groupPrefix_;
  // The outputs that stand on an existing file, with its identity.
  std::vector<std::pair<platform::FileIdentity, std::int32_t>> existingOutputs_;
  ProbeBuffers buffers_;
};

}  // namespace

CheckReport CheckBank(const std::string& bankPath, const std::optional<std::string>& outDir) {
  return Checker(bankPath, outDir).Run();
}

}  // namespace sb0::companion
