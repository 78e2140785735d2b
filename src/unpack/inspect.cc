// The inspection: what the probes found, judged into warnings and errors entry by entry. Every
// probe holds its own handler, so one problem never hides the next.
#include "unpack/inspect.h"

#include <algorithm>
#include <deque>
#include <map>
#include <utility>

#include "audio/wav_writer.h"
#include "bank/bank_path.h"
#include "bank/bank_reader.h"
#include "bank/records.h"
#include "bank/stream_part.h"
#include "platform/creation.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/file_size.h"
#include "platform/file_status.h"
#include "platform/path_rules.h"
#include "unpack/finding_text.h"
#include "unpack/names.h"
#include "unpack/output_dir.h"
#include "unpack/output_names.h"
#include "unpack/output_writer.h"
#include "unpack/probe.h"

namespace sb0::unpack {

std::int64_t InspectionReport::Warnings() const noexcept {
  return std::count_if(Findings.begin(), Findings.end(),
                       [](const Finding& f) { return f.Level == Severity::Warning; });
}

std::int64_t InspectionReport::Errors() const noexcept {
  return std::count_if(Findings.begin(), Findings.end(),
                       [](const Finding& f) { return f.Level == Severity::Error; });
}

int InspectionReport::ExitStatus() const noexcept {
  if (Errors() > 0) return 2;
  return Warnings() > 0 ? 1 : 0;
}

namespace {

using Code = FindingCode;

// Entries named one by one in a finding about a file many of them share.
constexpr std::size_t kEntriesNamed = 8;

std::string Num(std::int64_t v) { return std::to_string(v); }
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
  std::string FileName;  // as it is written
  std::int32_t Entry = 0;
  std::int32_t Group = 0;  // the group number, 0 for an in-bank sound
  bool IsInput = false;    // reported as one of the run's inputs
};

// An output name as the inspection keeps it for the whole walk, in 16 bytes whatever the name:
// the hash of its key, and the last entry written under it. The names themselves are read again
// from the bank when a report needs them.
struct OutputRecord {
  std::uint64_t KeyHash = 0;
  std::uint32_t Entry = 0;
  std::uint32_t Group : 29 = 0;  // the group number, 0 for an in-bank sound
  std::uint32_t Wav : 1 = 0;     // written as WAV, since the run's format cannot hold it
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
  OutputFormat Container = OutputFormat::Wav;  // as its format is judged at its first part
  std::string Misfit;                          // why the run's format cannot hold it
};

// A stream file as the walk meets it: what opening it found, and who reads and writes it.
struct StreamFileSeen {
  StreamFileProbe Probe;
  std::string Named;      // the path as the entry names it, where the file read differs in case
  bool HandedOn = false;  // the probe's handle goes on to the caller with the parts read
  std::vector<std::int32_t> Entries;  // the entries whose parts lie in it
  // The latest entry whose output the run writes there before a part reads it.
  std::optional<std::int32_t> WrittenBy;
  // Nothing is there yet, and an output of the run makes it before its first part is read.
  bool MadeBeforeRead = false;
};

}  // namespace

class Inspector::State {
 public:
  State(std::string bankPath, std::optional<std::string> outDir, const Options& options)
      : bankPath_(std::move(bankPath)),
        outDir_(std::move(outDir)),
        baseName_(BankBaseName(bankPath_)),
        reads_(options.Reads),
        namesByCaller_(options.NamesByCaller),
        budget_(options.KeepStreamFiles),
        format_(options.Format) {}

  std::vector<Finding> Take() { return std::exchange(found_, {}); }

  void Begin() {
    CheckOutputDir();
    CheckBankPathLeaf();
  }

  void BankUnreadable(const platform::IoError& failure) {
    Fail(Code::BankUnreadable, std::nullopt, bankPath_, "cannot read the bank: " + Cause(failure));
  }

  void Start(BankWalk& walk) {
    try {
      bankIdentity_ = walk.BankIdentity();
    } catch (const platform::IoError& failure) {
      BankUnreadable(failure);
      return;
    }
    const bank::BankHeader& header = walk.Header();
    if (!walk.VersionAccepted()) {
      Fail(Code::VersionNotAccepted, std::nullopt, bankPath_, VersionNotAccepted(header.Version));
      return;
    }
    if (header.EntryCount <= 0) return;  // nothing to walk, as in the run

    const std::uint32_t tableStart = ProbeEntryTableStart(bankPath_, header);
    if (tableStart >= platform::kSeekLimit) {
      Fail(Code::TableOutOfReach, std::nullopt, bankPath_,
           "the entry table would start at " + Hex32(tableStart) + " (PrefixRecordCount " +
               Num(header.PrefixRecordCount) + "), 2^31 or more: the extraction fails there");
      return;
    }

    rereader_.emplace(bankPath_, tableStart);
    // One record per entry at most, and no more entries than the file can hold.
    const std::uint64_t bankSize = platform::QueryFileSize(bankPath_).value_or(0);
    const std::uint64_t held =
        bankSize > tableStart ? (bankSize - tableStart) / bank::kBankEntrySize : 0;
    outputs_.Reserve(static_cast<std::size_t>(
        std::min<std::uint64_t>(held, static_cast<std::uint64_t>(header.EntryCount))));

    try {
      walk.Start();
    } catch (const platform::IoError& failure) {
      Fail(Code::TableUnreachable, std::nullopt, bankPath_,
           "cannot reach the entry table: " + Cause(failure));
      return;
    }
    walking_ = true;
  }

  bool Walking() const noexcept { return walking_; }

  void Inspect(BankWalk& walk, const WalkEntry& entry) {
    partRead_ = KnownPart{};
    counts_.Count(entry.Plan);
    if (entry.Plan.ClosesGroup) FinishGroup();
    switch (entry.Plan.Role) {
      case bank::EntryRole::Skipped:
        break;
      case bank::EntryRole::InBankSound:
        CheckInBankSound(walk.Bank(), walk.DataAreaStart(), entry);
        break;
      case bank::EntryRole::StreamedPart:
        CheckStreamPart(entry);
        break;
    }
  }

  void EntryUnreadable(const BankWalk& walk, const platform::IoError& failure) {
    walking_ = false;
    Fail(Code::EntryUnreadable, walk.EntriesRead(), bankPath_,
         "cannot read entry " + Num(walk.EntriesRead()) + ": " + Cause(failure));
  }

  void Finish(const BankWalk* walk) {
    walking_ = false;
    FinishGroup();
    if (walk != nullptr && walk->CutShort()) {
      Warn(Code::TableCutShort, std::nullopt, bankPath_,
           TableCutShort(walk->Header().EntryCount, walk->EntriesRead()));
    }
    if (!namesByCaller_) ReportRenamings();
    ReportNoNewFiles();
    ReportStreamFiles();
    ReportExistingOutputs();
  }

  const OutputCounts& Counts() const noexcept { return counts_; }
  const KnownPart& PartRead() const noexcept { return partRead_; }

 private:
  // Stream files whose handles the inspection itself keeps open at once.
  static constexpr std::size_t kOpenAtOnce = 8;

  void Warn(Code code, std::optional<std::int32_t> entry, const std::string& file,
            std::string text) {
    found_.push_back({Severity::Warning, file, std::move(text), code, entry});
  }
  void Fail(Code code, std::optional<std::int32_t> entry, const std::string& file,
            std::string text) {
    found_.push_back({Severity::Error, file, std::move(text), code, entry});
  }
  std::string OutputPath(const std::string& fileName) const { return outPrefix_ + fileName; }

  void CheckOutputDir() {
    const OutputDirProbe probe = ProbeOutputDir(outDir_);
    outPrefix_ = probe.Prefix;
    outDirExists_ = probe.Exists;
    if (!probe.NotADirectory.empty()) {
      Fail(Code::OutputDirNotADirectory, std::nullopt, probe.NotADirectory,
           "exists and is not a directory: the extraction cannot create the output "
           "directory, and writes nothing");
    }
    if (!probe.RefusedLevel.empty()) {
      Fail(Code::OutputDirRefused, std::nullopt, probe.RefusedLevel,
           "the output directory cannot be created here: " + probe.Refusal +
               ": the extraction writes nothing");
    }
    noNewFiles_ = probe.NoNewFiles;
    inBankDir_ = LocationOf(OutputPath("x"));
    const std::string group = platform::StoredFileName(GroupFileName(baseName_, 1));
    groupDir_ = LocationOf(OutputPath(group));
    std::size_t leafStart = 0;
    for (std::size_t i = 0; i < group.size(); ++i) {
      if (platform::IsForbiddenInOutputName(group[i])) leafStart = i + 1;
    }
    groupPrefix_ = group.substr(0, leafStart);
    if (outDir_ && LastLevelEndsInBlank(*outDir_)) {
      Fail(Code::OutputDirEndsInBlank, std::nullopt, *outDir_,
           "the output directory's name ends in a blank, which the file system drops: the "
           "extraction makes " +
               QuotedBytes(StoredOutputDir(*outDir_)) + ", then opens its files as " +
               QuotedBytes(OutputPath("x.wav")) +
               ", in a directory of its name as given, which is not there, and writes nothing");
    }
    if (outDir_ && *outDir_ == "/q") {
      Warn(Code::OutputDirIsQuietSwitch, std::nullopt, *outDir_,
           "is the output directory, the directory q at the root of the file system: /q is the "
           "quiet switch only as the third argument (give \"\" as OUTDIR for the current "
           "directory)");
    }
  }

  // The bank path's file name holds a byte the file system separates at although the bank path
  // rule does not: the group files land where that byte leads, and the stream files are looked
  // up in the directory the rule gives, without the part before that byte. The companion splits
  // where the system does; it then says what sb0decode, which keeps the format's rule, would do.
  void CheckBankPathLeaf() {
    const bank::BankPathSplit split = bank::SplitBankPath(bankPath_, platform::PathStyle::Format);
    const bool separates = std::any_of(split.Leaf.begin(), split.Leaf.end(), [](char c) {
      return platform::IsForbiddenInOutputName(c) &&
             !platform::IsBankPathSeparator(c, platform::PathStyle::Format);
    });
    if (!separates) return;
    std::string base = split.Leaf;
    if (const std::size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
    const std::string groupFile = OutputPath(GroupFileName(base, 1));
    const std::string lookedUp = split.Directory.empty() ? std::string("the current directory")
                                                         : QuotedBytes(split.Directory);
    if (platform::CurrentPathStyle() == platform::PathStyle::Native &&
        !bank::SplitBankPath(bankPath_).Directory.empty()) {
      std::string backslashed = bankPath_;
      std::replace(backslashed.begin(), backslashed.end(), '/', '\\');
      Warn(Code::ToolReadsBankPathOtherwise, std::nullopt, bankPath_,
           "sb0decode takes the '/' in this bank path for an ordinary byte: it would write the "
           "group files as " +
               QuotedBytes(groupFile) + " and look for the stream files in " + lookedUp +
               "; give it the path as " + QuotedBytes(backslashed));
      return;
    }
    Warn(Code::GroupFilesOutsideOutputDir, std::nullopt, bankPath_,
         "the bank path's name " + QuotedBytes(split.Leaf) +
             " holds a separator the bank path does not split at: the group files " +
             "are written as " + QuotedBytes(groupFile) +
             ", outside the output directory, and stream files are looked up in " + lookedUp);
  }

  // Header fields that common readers of WAV files reject, though the extraction writes them.
  void CheckFormat(std::int32_t entry, const std::string& file, const std::string& where,
                   const bank::BankEntry& e) {
    const std::string rejected = ": common readers reject such a WAV file";
    if (e.Channels == 0) {
      Warn(Code::FormatRejected, entry, file, where + "Channels is 0" + rejected);
    }
    if (e.SampleRate == 0) {
      Warn(Code::FormatRejected, entry, file, where + "SampleRate is 0" + rejected);
    }
    if (e.BitsPerSample == 0 || e.BitsPerSample % 8 != 0) {
      Warn(Code::FormatRejected, entry, file,
           where + "BitsPerSample " + Num(e.BitsPerSample) + " is not a positive multiple " +
               "of 8" + rejected);
    }
  }

  // The data of a WAV file is a whole number of frames for common readers.
  void CheckFrames(std::int32_t entry, const std::string& file, const std::string& where,
                   const bank::BankEntry& e, std::uint64_t dataBytes) {
    if (e.Channels <= 0 || e.BitsPerSample <= 0 || e.BitsPerSample % 8 != 0) return;
    const std::uint64_t frame = std::uint64_t(e.Channels) * std::uint64_t(e.BitsPerSample / 8);
    if (dataBytes % frame == 0) return;
    Warn(Code::NotWholeFrames, entry, file,
         where + "the data's " + Num(static_cast<std::int64_t>(dataBytes)) +
             " bytes are not a whole number of " + Num(static_cast<std::int64_t>(frame)) +
             "-byte frames (Channels " + Num(e.Channels) + ", BitsPerSample " +
             Num(e.BitsPerSample) + "): common readers reject or cut such a WAV file");
  }

  void ReportNoNewFiles() {
    if (noNewFiles_.empty() || !newOutputs_) return;
    Fail(Code::NoNewFiles, std::nullopt, outPrefix_.empty() ? std::string(".") : outPrefix_,
         "no file can be created in the output directory: " + noNewFiles_ +
             ": the extraction fails at the first output file it creates");
  }

  void FinishGroup() {
    if (!group_) return;
    const std::string entries = "group file " + Num(group_->Number) + " (entries " +
                                Num(group_->FirstEntry) + " to " + Num(group_->LastEntry) + ")";
    const std::uint64_t dataBytes = group_->Length - audio::kWaveHeaderSize;
    if (group_->Container != OutputFormat::Wav) {
      // Its data's length, known now, may leave the format unable to hold it after all.
      if (auto misfit = FormatMisfit(format_, SampleFormatOf(group_->Format), dataBytes)) {
        group_->Container = OutputFormat::Wav;
        group_->Misfit = std::move(*misfit);
        const std::string named = NameIn(platform::StoredFileName(group_->FileName), format_);
        if (OutputRecord* r = FindOutput(OutputKey(named))) r->Wav = 1;
      }
    }
    const std::string path = OutputPath(NameIn(group_->FileName, group_->Container));
    if (!group_->Misfit.empty()) ReportFallback(group_->FirstEntry, path, entries, group_->Misfit);
    CheckFrames(group_->FirstEntry, path, entries + ": ", group_->Format, dataBytes);
    const FormatDescriptor& container = DescriptorOf(group_->Container);
    if (dataBytes > container.MaxDataBytes) {
      Fail(Code::TooBig, group_->FirstEntry, path,
           entries + " would take " + Num(static_cast<std::int64_t>(group_->Length)) +
               " bytes, more than a " + std::string(container.Title) +
               " file can hold: the extraction fails while writing it");
    }
    group_.reset();
  }

  // The name a file of sb0decode's name `name` has in the container.
  std::string NameIn(const std::string& name, OutputFormat container) const {
    std::string named = NameInFormat(name, format_);
    return container == format_ ? named : FallbackName(std::move(named), format_);
  }

  void ReportFallback(std::int32_t entry, const std::string& path, const std::string& what,
                      const std::string& misfit) {
    if (!namesByCaller_) found_.push_back(FallbackFinding(entry, path, what, format_, misfit));
  }

  void CheckInBankSound(bank::Bank& bank, std::uint32_t dataAreaStart, const WalkEntry& entry) {
    const std::int32_t index = entry.Index;
    const std::string& name = entry.Plan.FileName;
    const std::string where = "entry " + Num(index) + ": ";
    // The container is judged from the length the bank holds, as the extraction plans it.
    std::optional<std::string> misfit;
    if (format_ != OutputFormat::Wav) {
      misfit = FormatMisfit(format_, SampleFormatOf(entry.Entry),
                            PredictInBankData(dataAreaStart, entry.Entry).Delivered);
    }
    const OutputFormat container = misfit ? OutputFormat::Wav : format_;
    const std::string storedAsIs = platform::StoredFileName(name);
    const std::string stored = NameIn(storedAsIs, container);
    const bool refusedByte = std::any_of(name.begin(), name.end(), platform::IsRefusedInFileName);
    const bool namesNoFile = NamesNoFile(name) || storedAsIs.empty() || refusedByte;
    if (NamesNoFile(name) || storedAsIs.empty()) {
      const bool storedAsNothing = storedAsIs.empty() && !name.empty();
      Fail(storedAsNothing ? Code::NameStoredAsNothing : Code::NameNamesNoFile, index, bankPath_,
           where + "the name " + QuotedBytes(entry.Name) +
               (storedAsNothing ? " is stored as nothing" : "") +
               " names no file: the extraction fails when it creates it");
    } else if (refusedByte) {
      Fail(Code::NameHoldsRefusedByte, index, bankPath_,
           where + "the name " + QuotedBytes(entry.Name) +
               " holds a byte the file system refuses in a file name: the "
               "extraction fails when it creates it");
    } else {
      // A name the caller mends for bytes the system refuses is the caller's to report.
      const bool callersMend = namesByCaller_ && entry.OutputName != entry.Plan.FileName;
      if (storedAsIs != entry.Name && !callersMend) {
        Warn(Code::NameMended, index, bankPath_, where + NameWrittenAsText(entry.Name, stored));
      }
      NoteOutput(entry, 0, kNoStreamFile, container);
      if (misfit) ReportFallback(index, OutputPath(stored), "entry " + Num(index), *misfit);
    }
    CheckFormat(index, OutputPath(stored), where, entry.Entry);

    const std::uint32_t at = dataAreaStart + entry.Entry.DataOffset;
    if (at >= platform::kSeekLimit) {
      Fail(Code::DataOutOfReach, index, bankPath_,
           where + "its data would lie at " + Hex32(at) + " (DataAreaStart " +
               Hex32(dataAreaStart) + " + DataOffset " + Hex32(entry.Entry.DataOffset) +
               "), 2^31 or more: the extraction fails there");
      return;
    }
    const InBankDataProbe data = reads_ == DataReads::Whole
                                     ? ReadInBankData(bank, dataAreaStart, entry.Entry, buffers_)
                                     : PredictInBankData(dataAreaStart, entry.Entry);
    if (data.Failure) {
      Fail(Code::DataUnreadable, index, bankPath_,
           where + "cannot read its data: " + Cause(*data.Failure));
      return;
    }
    const std::uint64_t delivered = data.Delivered;
    if (delivered < entry.Entry.DataSize) {
      Warn(Code::DataPastEnd, index, bankPath_,
           where + "its data (DataSize " + Num(entry.Entry.DataSize) + " at " + Hex32(at) +
               ") reaches past the end of the bank: the extraction " + "writes the " +
               Num(static_cast<std::int64_t>(delivered)) + " bytes that are there");
    }
    if (!namesNoFile) CheckFrames(index, OutputPath(stored), where, entry.Entry, delivered);
    if (!namesNoFile && delivered > DescriptorOf(container).MaxDataBytes) {
      Fail(Code::TooBig, index, OutputPath(stored),
           where + "the sound's " + Num(static_cast<std::int64_t>(delivered)) +
               " bytes do not fit in a " + std::string(DescriptorOf(container).Title) +
               " file: the extraction fails while writing it");
    }
  }

  // What the extraction copies of an in-bank sound, from the bank's size.
  InBankDataProbe PredictInBankData(std::uint32_t dataAreaStart, const bank::BankEntry& e) {
    if (!bankSizeAsked_) {
      bankSize_ = platform::QueryFileSize(bankPath_);
      bankSizeAsked_ = true;
    }
    InBankDataProbe probe;
    probe.Delivered = bank::InBankBytesHeld(dataAreaStart, e, bankSize_.value_or(0)).value_or(0);
    return probe;
  }

  // What the extraction appends of a part, from its header and its stream file's size.
  StreamPartProbe PredictStreamPart(const bank::BankEntry& e, const StreamFileProbe& file) {
    const std::optional<std::uint64_t>& streamSize = file.Size;
    StreamPartProbe probe;
    try {
      bank::StreamPart part = file.Open ? bank::StreamPart::ReadStreamPart(file.Open, e)
                                        : bank::StreamPart::ReadStreamPart(bankPath_, e);
      probe.Header = part.PartHeader();
      probe.BodyBytes = part.BodyBytes();
      part.ReleaseStreamPart();
      probe.PcmBytes = bank::PartPcmBytes(e, probe.Header, streamSize.value_or(0));
    } catch (const platform::IoError& failure) {
      probe.Failure = failure;
    }
    return probe;
  }

  // Each stream file is probed once, when the first part in it comes.
  StreamFileSeen& StreamFile(const WalkEntry& entry) {
    const std::string& path = entry.StreamFile;
    if (const auto found = streamIndex_.find(path); found != streamIndex_.end()) {
      return streamFiles_[found->second];
    }
    streamIndex_.emplace(path, streamFiles_.size());
    if (platform::LeavesDirectory(entry.Name)) {
      Warn(Code::StreamNameLeavesDirectory, entry.Index, bankPath_,
           "the stream name " + QuotedBytes(entry.Name) + " reads " + QuotedBytes(path) +
               " outside the bank's directory: the extraction copies what it holds "
               "into a WAV file");
    }
    StreamFileSeen& probed = streamFiles_.emplace_back();
    probed.Probe = ProbeStreamFile(bankPath_, path, entry.Entry, true);
    KeepOpen(probed);
    if (std::string named = bank::NamedStreamFilePath(bankPath_, entry.Entry); named != path) {
      probed.Named = std::move(named);
    }
    FindEarlierOutput(probed);
    probed.MadeBeforeRead = probed.WrittenBy && !probed.Probe.Opened && !probed.Probe.Identity &&
                            !probed.Probe.Path.empty() &&
                            !platform::QueryFileStatus(probed.Probe.Path);
    return probed;
  }

  // The parts of a stream file are read through the handle its probe opened. A few handles are
  // kept at once; with a budget from the caller, the handle goes on to the caller as well, open
  // until the caller lets it go.
  void KeepOpen(StreamFileSeen& file) {
    if (!file.Probe.Open) return;
    if (budget_ && budget_->Take()) {
      // The handle with the budget it took, given back when the last holder lets it go.
      struct Held {
        Held(std::shared_ptr<platform::File> file, std::shared_ptr<OpenFileBudget> budget)
            : File(std::move(file)), Budget(std::move(budget)) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() { Budget->GiveBack(); }
        std::shared_ptr<platform::File> File;
        std::shared_ptr<OpenFileBudget> Budget;
      };
      auto held = std::make_shared<Held>(std::move(file.Probe.Open), budget_);
      file.Probe.Open = std::shared_ptr<platform::File>(held, held->File.get());
      file.HandedOn = true;
    }
    openOrder_.push_back(streamFiles_.size() - 1);
    if (openOrder_.size() > kOpenAtOnce) {
      streamFiles_[openOrder_.front()].Probe.Open.reset();
      openOrder_.pop_front();
    }
  }

  void CheckStreamPart(const WalkEntry& entry) {
    const bank::BankEntry& e = entry.Entry;
    const std::int32_t index = entry.Index;
    const std::string where = "entry " + Num(index) + ": ";
    StreamFileSeen& file = StreamFile(entry);
    const StreamFileProbe& probe = file.Probe;
    const std::size_t fileIndex = static_cast<std::size_t>(&file - streamFiles_.data());
    // The run reads a part before it creates a new group file, and while the group is open it
    // appends to it: its output must not be where the part comes from.
    if (group_ && !entry.Plan.StartsGroup && IsGroupFileAt(probe)) {
      Fail(Code::ReadsGroupFileBeingWritten, index, probe.Path,
           where + "the stream file is group file " + Num(group_->Number) +
               ", which the extraction is writing: it fails before reading the part");
    } else if (file.WrittenBy && probe.Identity) {
      // A stream file that exists is one of the run's inputs, and the earlier output fails.
      Fail(Code::StreamFileWrittenBefore, index, probe.Path,
           where + "the stream file is the output of entry " + Num(*file.WrittenBy) +
               ", which the extraction writes earlier: it fails there before it would replace "
               "the stream file");
    } else if (file.WrittenBy) {
      // One that the run creates is no input: the part is read back from that output, as the
      // format's own tool does, and nothing fails.
      Warn(Code::ReadsOwnOutput, index, probe.Path,
           where + "the stream file is the output of entry " + Num(*file.WrittenBy) +
               ", which the extraction writes earlier: it reads the part from that output");
    }
    if (entry.Plan.StartsGroup) {
      std::optional<std::string> misfit = FormatMisfit(format_, SampleFormatOf(e), std::nullopt);
      const OutputFormat container = misfit ? OutputFormat::Wav : format_;
      group_ = OpenGroup{entry.Plan.FileName,
                         entry.Plan.GroupNumber,
                         index,
                         index,
                         {},
                         {},
                         audio::kWaveHeaderSize,
                         e,
                         container,
                         misfit.value_or(std::string())};
      group_->Path = NoteOutput(entry, entry.Plan.GroupNumber, fileIndex, container);
      group_->Where = LocationOf(group_->Path);
      CheckFormat(index, OutputPath(NameIn(entry.Plan.FileName, container)), where, e);
    }
    if (group_) group_->LastEntry = index;
    if (e.DataSize < bank::kStreamHeaderSize) {
      Warn(Code::NoSamples, index, bankPath_,
           where + "DataSize " + Num(e.DataSize) + " is below " + Num(bank::kStreamHeaderSize) +
               ", the size of a part's header: the part adds no samples");
    }
    file.Entries.push_back(index);
    if (!probe.Opened) return;  // reported once per file, after the walk
    if (e.DataOffset >= platform::kSeekLimit) {
      Fail(Code::PartOutOfReach, index, probe.Path,
           where + "the part would lie at DataOffset " + Hex32(e.DataOffset) +
               ", 2^31 or more: the extraction fails there");
      return;
    }

    const StreamPartProbe read = reads_ == DataReads::Whole
                                     ? ReadStreamPartProbe(bankPath_, e, buffers_, probe.Open)
                                     : PredictStreamPart(e, probe);
    if (read.Failure) {
      Fail(Code::PartUnreadable, index, probe.Path,
           where + "cannot read the part: " + Cause(*read.Failure));
      return;
    }
    partRead_ = KnownPart{true, read.Header, probe.Size.value_or(0),
                          file.HandedOn ? probe.Open : std::shared_ptr<platform::File>()};
    const bank::StreamHeader& header = read.Header;
    const std::uint32_t bodyBytes = read.BodyBytes;
    if (group_) group_->Length += read.PcmBytes;

    const std::uint64_t partEnd =
        std::uint64_t{e.DataOffset} + std::max<std::uint64_t>(e.DataSize, bank::kStreamHeaderSize);
    if (probe.Size && partEnd > *probe.Size) {
      Warn(Code::PartPastEnd, index, probe.Path,
           where + "the part (DataOffset " + Num(e.DataOffset) + ", " +
               Num(std::max<std::uint32_t>(e.DataSize, bank::kStreamHeaderSize)) +
               " bytes with its header) reaches past the end of the stream file, "
               "which holds " +
               Num(static_cast<std::int64_t>(*probe.Size)) +
               " bytes: the extraction uses only the bytes that are there");
    }
    // The extraction's own size and state rules tell what it mends: the lead-in as the header
    // asks for it against what the body allows, the step indexes as stored against as used.
    const std::uint32_t leadInAsked = bank::PartLeadInBytes(header, 0xFFFFFFFFu);
    if (bank::PartLeadInBytes(header, bodyBytes) < leadInAsked) {
      Warn(Code::LeadInCut, index, probe.Path,
           where + "LeadInSamples " + Num(header.LeadInSamples) + " (" + Num(leadInAsked) +
               " bytes) is more than the " + Num(bodyBytes) +
               " bytes after the part's header: the lead-in is cut to them");
    }
    const audio::AdpcmState state = bank::InitialAdpcmState(header);
    if (state.Channels[0].StepIndex != header.StepIndex0) {
      Warn(Code::StepIndexAbove88, index, probe.Path,
           where + "StepIndex0 " + Num(header.StepIndex0) + " is above 88: the " +
               "extraction takes it as " + Num(state.Channels[0].StepIndex));
    }
    // Channel 1 of a mono part is never decoded.
    if (header.Stereo == 1 && state.Channels[1].StepIndex != header.StepIndex1) {
      Warn(Code::StepIndexAbove88, index, probe.Path,
           where + "StepIndex1 " + Num(header.StepIndex1) + " is above 88: the " +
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
    return platform::SameFile(platform::QueryIdentity(group_->Path), file.Identity);
  }

  // The name a record's last entry is written under (an in-bank sound's as the companion mends
  // it), read again from the bank for an in-bank sound; nothing when the bank no longer gives it.
  std::optional<std::string> RecordFileName(const OutputRecord& r) {
    const OutputFormat container = r.Wav ? OutputFormat::Wav : format_;
    if (r.Group != 0) {
      return NameIn(
          platform::StoredFileName(GroupFileName(baseName_, static_cast<std::int32_t>(r.Group))),
          container);
    }
    const std::optional<std::string> raw = RecordRawName(r);
    if (!raw) return std::nullopt;
    return NameIn(MendedOutputName(InBankOutputName(*raw)), container);
  }
  std::optional<std::string> RecordRawName(const OutputRecord& r) {
    if (!rereader_) return std::nullopt;
    const std::optional<bank::BankEntry> e = rereader_->Entry(static_cast<std::int32_t>(r.Entry));
    if (!e) return std::nullopt;
    return bank::EntryFileName(*e);
  }

  // The output a record's last entry writes, as the renaming rule names it; nothing when the
  // bank no longer gives its name.
  std::optional<NamedOutput> RecordOutput(const OutputRecord& r) {
    NamedOutput out;
    out.Entry = static_cast<std::int32_t>(r.Entry);
    out.Group = static_cast<std::int32_t>(r.Group);
    const OutputFormat container = r.Wav ? OutputFormat::Wav : format_;
    if (r.Group != 0) {
      out.Kind = OutputKind::GroupFile;
      out.Name = NameIn(GroupFileName(baseName_, out.Group), container);
      return out;
    }
    std::optional<std::string> raw = RecordRawName(r);
    if (!raw) return std::nullopt;
    out.Name = NameIn(MendedOutputName(InBankOutputName(*raw)), container);
    out.RawName = std::move(*raw);
    return out;
  }

  // Every file that shares a name with one written after it moves to a name of its own.
  void ReportRenamings() {
    if (clashes_.empty()) return;
    std::map<std::size_t, SharedName> byRecord;
    for (Clash& clash : clashes_) byRecord[clash.Record].Files.push_back(std::move(clash.Earlier));
    clashes_.clear();
    std::vector<SharedName> shares;
    for (auto& [record, share] : byRecord) {
      const std::optional<NamedOutput> last = RecordOutput(outputs_.Records()[record]);
      if (!last) continue;  // the bank changed under the inspection
      share.Files.push_back(*last);
      shares.push_back(std::move(share));
    }
    const std::vector<Renaming> renamings = DecideRenamings(
        shares, [this](const std::string& key) { return FindOutput(key) != nullptr; });
    for (const Renaming& renaming : renamings) {
      found_.push_back(RenamingFinding(renaming, outPrefix_));
    }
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
  void FindEarlierOutput(StreamFileSeen& file) {
    for (const auto& [identity, entry] : existingOutputs_) {
      if (platform::SameFile(identity, file.Probe.Identity)) file.WrittenBy = entry;
    }
    for (const auto& [directory, prefix] :
         {std::pair{inBankDir_, std::string()}, std::pair{groupDir_, groupPrefix_}}) {
      Location there = directory;
      there.Key = file.Probe.Where.Key;
      if (!(there == file.Probe.Where)) continue;
      if (const OutputRecord* r = FindOutput(OutputKey(prefix + file.Probe.Where.Key))) {
        if (!file.WrittenBy || *file.WrittenBy < static_cast<std::int32_t>(r->Entry)) {
          file.WrittenBy = static_cast<std::int32_t>(r->Entry);
        }
      }
    }
  }

  // An output created by the run may be none of its inputs: the bank, the stream file of the
  // part being read (which the extraction refuses to empty) or a stream file read before (which
  // it would replace). Gives the output's path.
  std::string NoteOutput(const WalkEntry& entry, std::int32_t group, std::size_t partFile,
                         OutputFormat container) {
    const std::int32_t index = entry.Index;
    // The file the decoder creates is named as the file system stores the name; an in-bank
    // sound shares its name with others as the companion mends it, a group file as stored.
    const std::string stored = NameIn(platform::StoredFileName(entry.Plan.FileName), container);
    OutputSeen now{group == 0 ? NameIn(entry.OutputName, container) : stored, index, group};
    const std::string path = OutputPath(stored);
    const Location where = LocationOf(path);
    const std::string what = group == 0
                                 ? "entry " + Num(index)
                                 : "group file " + Num(group) + " (entry " + Num(index) + ")";
    const std::optional<platform::FileStatus> status =
        outDirExists_ ? platform::QueryFileStatus(path) : std::nullopt;
    const std::optional<platform::FileIdentity> identity = status ? status->Identity : std::nullopt;
    if (platform::SameFile(identity, bankIdentity_)) {
      now.IsInput = true;
      Fail(Code::WritesBank, index, path,
           what +
               " is written to the bank itself: the extraction fails there before it "
               "would empty the bank");
    }
    for (std::size_t i = 0; i < streamFiles_.size(); ++i) {
      StreamFileSeen& file = streamFiles_[i];
      const bool same =
          where == file.Probe.Where || platform::SameFile(identity, file.Probe.Identity);
      if (!same) continue;
      file.WrittenBy = index;
      if (now.IsInput) continue;
      now.IsInput = true;
      if (i == partFile) {
        Fail(Code::WritesOwnStreamFile, index, path,
             what + " is written to the stream file of its own part: the extraction " +
                 "fails there before it would empty it");
      } else {
        Fail(Code::ReplacesStreamFile, index, path,
             what + " is written to the stream file of " + EntryList(file.Entries) +
                 ", which the extraction reads before: it fails there before it would "
                 "replace that stream file");
      }
    }
    if (const std::string refusal = platform::LengthRefusal(path); !refusal.empty()) {
      Fail(Code::OutputPathRefused, index, path,
           what + ": the system refuses the output path: " + refusal +
               ": the extraction fails there");
    } else if (const std::string tool = platform::LengthRefusal(path, platform::PathStyle::Format);
               !tool.empty()) {
      // The companion takes long paths where sb0decode's calls do not.
      Fail(Code::OutputPathRefusedForTool, index, path,
           what + ": sb0decode's calls refuse a path of 260 characters or more: " + tool +
               ": sb0decode fails there; sb0 extract writes it");
    }
    const std::string key = OutputKey(now.FileName);
    OutputRecord* found = FindOutput(key);
    if (found == nullptr && identity) {
      // Another name of a file that exists: a hard link, or on Windows its short alias.
      for (const auto& [other, earlier] : existingOutputs_) {
        if (!platform::SameFile(other, identity)) continue;
        Warn(Code::OneFileTwoNames, index, path,
             "entries " + Num(earlier) + " and " + Num(index) +
                 " are written to one existing file under two names: the later file "
                 "replaces the earlier");
        break;
      }
    }
    if (identity) existingOutputs_.emplace_back(*identity, index);
    if (found == nullptr) {
      OutputRecord record;
      record.KeyHash = KeyHash(key);
      record.Entry = static_cast<std::uint32_t>(index);
      record.Group = static_cast<std::uint32_t>(group);
      record.Wav = container != format_;
      record.IsInput = now.IsInput;
      record.Exists = status.has_value();
      newOutputs_ = newOutputs_ || !status;
      outputs_.Add(record);
      return path;
    }
    // The file written before moves to a name of its own; which one is known once every name
    // is, after the walk.
    if (std::optional<NamedOutput> earlier = RecordOutput(*found)) {
      clashes_.push_back(
          {static_cast<std::size_t>(found - outputs_.Records().data()), std::move(*earlier)});
    }
    found->Entry = static_cast<std::uint32_t>(index);
    found->Group = static_cast<std::uint32_t>(group);
    found->Wav = container != format_;
    found->IsInput = now.IsInput;
    return path;
  }

  void ReportStreamFiles() {
    for (const StreamFileSeen& file : streamFiles_) {
      const StreamFileProbe& probe = file.Probe;
      const std::string users = EntryList(file.Entries);
      const std::optional<std::int32_t> first =
          file.Entries.empty() ? std::nullopt : std::optional(file.Entries.front());
      if (probe.Opened && !file.Named.empty()) {
        // The companion's extraction reads the file of the name that differs only in letter
        // case (a bank made on Windows).
        Warn(Code::StreamFileLetterCase, first, file.Named,
             "the stream file of " + users +
                 " is not there: " + QuotedBytes(bank::SplitBankPath(probe.Path).Leaf) +
                 ", whose name differs only in letter case, is read instead");
        continue;
      }
      // A stream file that an output of the run makes before its first part is read opens then.
      if (probe.Opened || file.MadeBeforeRead) continue;
      if (probe.Path.empty()) {
        Fail(Code::StreamFileNameEmpty, first, bankPath_,
             users + ": the stream file name is empty: the extraction fails there");
        continue;
      }
      std::string text = "cannot open the stream file of " + users + ": " + Cause(*probe.Failure);
      const std::vector<std::string> variants = CaseVariants(probe.Path);
      for (std::size_t i = 0; i < variants.size(); ++i) {
        text += (i == 0 ? "; did you mean " : " or ") + QuotedBytes(variants[i]);
      }
      if (!variants.empty()) text += " (the name differs only in letter case)?";
      if (variants.size() == 1 &&
          bank::ChosenStreamNameLookup() == bank::StreamNameLookup::LetterCaseWhenUnique) {
        text += " sb0 extract reads it";
      }
      Fail(Code::NoStreamFile, first, probe.Path, text);
    }
  }

  void ReportExistingOutputs() {
    if (!outDirExists_) return;
    for (const OutputRecord& output : outputs_.Records()) {
      if (output.IsInput || !output.Exists) continue;  // an input is reported as one already
      const std::optional<std::string> name = RecordFileName(output);
      if (!name) continue;  // the bank changed under the inspection
      const std::string path = OutputPath(*name);
      const std::optional<platform::FileStatus> status = platform::QueryFileStatus(path);
      if (!status) continue;
      const auto entry = static_cast<std::int32_t>(output.Entry);
      // The writers' one rule: an input is reported as one already.
      switch (WhatStandsAt(status, {})) {
        case AtOutputName::Free:
        case AtOutputName::Input:
          break;
        case AtOutputName::Directory:
          Fail(Code::OutputIsDirectory, entry, path,
               "is a directory: the extraction cannot create this output file");
          break;
        case AtOutputName::Link:
          Fail(Code::OutputIsLink, entry, path,
               "is a link, which the extraction does not follow: it fails there");
          break;
        case AtOutputName::NotRegular:
          Fail(Code::OutputIsNotRegular, entry, path,
               "is not a regular file (a FIFO or a device): the extraction fails there");
          break;
        case AtOutputName::Replaced:
          if (const std::string refusal = platform::RefusalToWrite(path); !refusal.empty()) {
            Fail(Code::OutputCannotBeWritten, entry, path,
                 "already exists and cannot be written: " + refusal +
                     ": the extraction fails there");
          } else {
            Warn(Code::OutputExists, entry, path, "already exists: the extraction replaces it");
          }
          break;
      }
    }
  }

  const std::string bankPath_;
  const std::optional<std::string> outDir_;
  std::string outPrefix_;  // the normalised OUTDIR, empty without one
  bool outDirExists_ = false;
  std::string noNewFiles_;      // why no file can be made in the output directory; empty: they can
  bool newOutputs_ = false;     // some output name names nothing yet
  std::vector<Finding> found_;  // made since the last Take
  OutputCounts counts_;
  bool walking_ = false;
  std::optional<OpenGroup> group_;
  std::vector<StreamFileSeen> streamFiles_;
  std::map<std::string, std::size_t> streamIndex_;
  std::optional<platform::FileIdentity> bankIdentity_;
  std::string baseName_;
  std::optional<EntryRereader> rereader_;
  OutputTable outputs_;
  // A file an output written later lands on, with the record of the name they share.
  struct Clash {
    std::size_t Record = 0;
    NamedOutput Earlier;
  };
  std::vector<Clash> clashes_;
  // Where output names land: the output directory for in-bank sounds, and for group files the
  // directory their name leads to, with the text of their name before it.
  Location inBankDir_;
  Location groupDir_;
  std::string groupPrefix_;
  // The outputs that stand on an existing file, with its identity.
  std::vector<std::pair<platform::FileIdentity, std::int32_t>> existingOutputs_;
  ProbeBuffers buffers_;
  const DataReads reads_;
  const bool namesByCaller_;
  const std::shared_ptr<OpenFileBudget> budget_;
  const OutputFormat format_;
  std::deque<std::size_t> openOrder_;  // the stream files whose probes hold a handle, oldest first
  KnownPart partRead_;                 // what the last Inspect read of its part
  std::optional<std::uint64_t> bankSize_;  // asked once, for predicted in-bank data
  bool bankSizeAsked_ = false;
};

Inspector::Inspector(std::string bankPath, std::optional<std::string> outDir, DataReads reads)
    : Inspector(std::move(bankPath), std::move(outDir), Options{reads, false, nullptr, {}}) {}

Inspector::Inspector(std::string bankPath, std::optional<std::string> outDir,
                     const Options& options)
    : state_(std::make_unique<State>(std::move(bankPath), std::move(outDir), options)) {}

Inspector::~Inspector() = default;

std::vector<Finding> Inspector::Begin() {
  state_->Begin();
  return state_->Take();
}

std::vector<Finding> Inspector::BankUnreadable(const platform::IoError& failure) {
  state_->BankUnreadable(failure);
  return state_->Take();
}

std::vector<Finding> Inspector::Start(BankWalk& walk) {
  state_->Start(walk);
  return state_->Take();
}

bool Inspector::Walking() const noexcept { return state_->Walking(); }

std::vector<Finding> Inspector::Inspect(BankWalk& walk, const WalkEntry& entry) {
  state_->Inspect(walk, entry);
  return state_->Take();
}

std::vector<Finding> Inspector::EntryUnreadable(const BankWalk& walk,
                                                const platform::IoError& failure) {
  state_->EntryUnreadable(walk, failure);
  return state_->Take();
}

std::vector<Finding> Inspector::Finish(const BankWalk* walk) {
  state_->Finish(walk);
  return state_->Take();
}

const OutputCounts& Inspector::Counts() const noexcept { return state_->Counts(); }

const KnownPart& Inspector::PartRead() const noexcept { return state_->PartRead(); }

InspectionReport CheckBank(const std::string& bankPath, const std::optional<std::string>& outDir,
                           OutputFormat format) {
  // sb0decode takes a stream name as it is.
  const bank::ScopedStreamNameLookup asTheToolDoes(bank::StreamNameLookup::Exact);
  InspectionReport report;
  const auto add = [&report](std::vector<Finding> found) {
    for (Finding& f : found) report.Findings.push_back(std::move(f));
  };
  Inspector::Options options;
  options.Format = format;
  Inspector inspector(bankPath, outDir, options);
  add(inspector.Begin());
  std::optional<BankWalk> walk;
  try {
    walk.emplace(bankPath);
  } catch (const platform::IoError& failure) {
    add(inspector.BankUnreadable(failure));
  }
  if (walk) add(inspector.Start(*walk));
  while (inspector.Walking()) {
    const WalkEntry* entry = nullptr;
    try {
      entry = walk->Next();
    } catch (const platform::IoError& failure) {
      add(inspector.EntryUnreadable(*walk, failure));
      break;
    }
    if (entry == nullptr) break;
    add(inspector.Inspect(*walk, *entry));
  }
  add(inspector.Finish(walk ? &*walk : nullptr));
  report.Counts = inspector.Counts();
  return report;
}

}  // namespace sb0::unpack
