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
#include "platform/file_status.h"
#include "platform/io_error.h"
#include "platform/path_rules.h"
#include "sb0/probe.h"
#include "sb0/text.h"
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
  const OutputCounts& c = report.Counts;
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

// An output file as the run writes it, and the entry that wrote it last.
struct OutputSeen {
  std::string FileName;
  std::string RawName;  // the entry's own name, for an in-bank sound
  std::int32_t Entry = 0;
  std::int32_t Group = 0;  // the group number, 0 for an in-bank sound
  Location Where;
  bool IsInput = false;  // reported as one of the run's inputs
};

struct OpenGroup {
  std::string FileName;
  std::int32_t Number = 0;
  std::int32_t FirstEntry = 0;
  std::int32_t LastEntry = 0;
  std::size_t Output = 0;  // its place among the outputs seen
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
    if (outDir_ && *outDir_ == "/q") {
      Warn(*outDir_,
           "is the output directory, the directory q at the root of the file system: /q is the "
           "quiet switch only as the third argument (give \"\" as OUTDIR for the current "
           "directory)");
    }
  }

  // The bank path's file name holds a byte the file system separates at although the bank path
  // rule does not: the group files land where that byte leads, and the stream files are looked
  // up beside the part before it.
  void CheckBankPathLeaf() {
    const std::string leaf = bank::SplitBankPath(bankPath_).Leaf;
    const bool separates = std::any_of(leaf.begin(), leaf.end(), [](char c) {
      return platform::IsForbiddenInOutputName(c) && !platform::IsBankPathSeparator(c);
    });
    if (!separates) return;
    Warn(bankPath_,
         "the bank path's name " + Quoted(leaf) +
             " holds a separator the bank path does not split at: the group files " +
             "are written as " +
             Quoted(OutputPath(unpack::GroupFileName(unpack::BankBaseName(bankPath_), 1))) +
             ", outside the output directory, and stream files are looked up in " +
             Quoted(bank::SplitBankPath(bankPath_).Directory.empty()
                        ? std::string("the current directory")
                        : bank::SplitBankPath(bankPath_).Directory));
  }

  void CheckBankFile() {
    BankProbe opened = OpenBankProbe(bankPath_);
    bankIdentity_ = opened.Identity;
    if (opened.Failure) {
      Fail(bankPath_, "cannot read the bank: " + Cause(*opened.Failure));
      return;
    }
    std::optional<bank::Bank>& bank = opened.Bank;
    const bank::BankHeader& header = opened.Header;
    if (!bank::IsAcceptedVersion(header.Version)) {
      Fail(bankPath_, "version " + Hex32(header.Version) + " is neither " +
                          Hex32(bank::kAcceptedVersions[0]) + " nor " +
                          Hex32(bank::kAcceptedVersions[1]) +
                          ": the extraction prints \"Bad sb0 file\" and writes nothing");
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

    std::optional<EntryWalk> walk;
    try {
      walk.emplace(bankPath_, *bank, header);
    } catch (const platform::IoError& failure) {
      Fail(bankPath_, "cannot reach the entry table: " + Cause(failure));
      return;
    }
    for (;;) {
      std::optional<ListedEntry> entry;
      try {
        entry = walk->Next();
      } catch (const platform::IoError& failure) {
        Fail(bankPath_, "cannot read entry " + Num(walk->EntriesRead()) + ": " + Cause(failure));
        break;
      }
      if (!entry) break;
      CheckEntry(*bank, walk->DataAreaStart(), *entry);
    }
    FinishGroup();
    if (walk->CutShort()) {
      Warn(bankPath_, "the entry table is cut short: EntryCount is " + Num(header.EntryCount) +
                          ", the file holds " + Num(walk->EntriesRead()) +
                          " whole entries, and the extraction stops after them");
    }
  }

  void CheckEntry(bank::Bank& bank, std::uint32_t dataAreaStart, const ListedEntry& entry) {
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
    if (noNewFiles_.empty() || report_.Counts.OutputFiles() == 0) return;
    Fail(outPrefix_.empty() ? std::string(".") : outPrefix_,
         "no file can be created in the output directory: " + noNewFiles_ +
             ": the extraction fails at its first output file");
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

  void CheckInBankSound(bank::Bank& bank, std::uint32_t dataAreaStart, const ListedEntry& entry) {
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
    return streamFiles_.emplace_back(ProbeStreamFile(bankPath_, path, entry));
  }

  void CheckStreamPart(const ListedEntry& entry) {
    const bank::BankEntry& e = entry.Entry;
    const std::string where = "entry " + Num(entry.Index) + ": ";
    StreamFileProbe& file = StreamFile(entry.StreamFile, e);
    const std::size_t fileIndex = static_cast<std::size_t>(&file - streamFiles_.data());
    // The run reads a part before it creates a new group file, and while the group is open it
    // appends to it: its output must not be where the part comes from.
    if (group_ && !entry.Plan.StartsGroup && IsOutputAt(group_->Output, file)) {
      Fail(file.Path, where + "the stream file is group file " + Num(group_->Number) +
                          ", which the extraction is writing: it fails before reading the part");
    } else if (const OutputSeen* earlier = EarlierOutputAt(file)) {
      Fail(file.Path, where + "the stream file is the output of entry " + Num(earlier->Entry) +
                          ", which the extraction writes earlier: it would read its own output");
    }
    if (entry.Plan.StartsGroup) {
      group_ = OpenGroup{entry.Plan.FileName,
                         entry.Plan.GroupNumber,
                         entry.Index,
                         entry.Index,
                         0,
                         audio::kWaveHeaderSize,
                         e};
      group_->Output = NoteOutput(entry, entry.Plan.GroupNumber, fileIndex);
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

  // True when the output file lands where the stream file is.
  bool IsOutputAt(std::size_t output, const StreamFileProbe& file) const {
    const OutputSeen& seen = seen_[output];
    if (seen.Where == file.Where) return true;
    const std::optional<platform::FileIdentity> identity = IdentityAt(OutputPath(seen.FileName));
    return SameFile(identity, file.Identity);
  }

  const OutputSeen* EarlierOutputAt(const StreamFileProbe& file) const {
    for (std::size_t i = 0; i < seen_.size(); ++i) {
      if (IsOutputAt(i, file)) return &seen_[i];
    }
    return nullptr;
  }

  // An output created by the run may be none of its inputs: the bank, the stream file of the
  // part being read (which the extraction refuses to empty) or a stream file read before (which
  // it would replace). Gives the output's place among those seen.
  std::size_t NoteOutput(const ListedEntry& entry, std::int32_t group, std::size_t partFile) {
    // Named as the file system stores it.
    const std::string stored = platform::StoredFileName(entry.Plan.FileName);
    OutputSeen now{stored, group == 0 ? entry.Name : std::string(), entry.Index, group,
                   LocationOf(OutputPath(stored))};
    const std::string path = OutputPath(now.FileName);
    const std::string what = group == 0
                                 ? "entry " + Num(entry.Index)
                                 : "group file " + Num(group) + " (entry " + Num(entry.Index) + ")";
    const std::optional<platform::FileIdentity> identity =
        outDirExists_ ? IdentityAt(path) : std::nullopt;
    const bool isBank = SameFile(identity, bankIdentity_);
    if (isBank) {
      now.IsInput = true;
      Fail(path, what +
                     " is written to the bank itself: the extraction fails there before it "
                     "would empty the bank");
    }
    for (std::size_t i = 0; i < streamFiles_.size() && !now.IsInput; ++i) {
      const StreamFileProbe& file = streamFiles_[i];
      const bool same = now.Where == file.Where || SameFile(identity, file.Identity);
      if (!same) continue;
      now.IsInput = true;
      if (i == partFile) {
        Fail(path, what + " is written to the stream file of its own part: the extraction " +
                       "fails there before it would empty it");
      } else {
        Fail(path, what + " is written to the stream file of " + EntryList(file.Entries) +
                       ", which the extraction reads before: it replaces that stream file");
      }
    }
    if (const std::string refusal = platform::LengthRefusal(path); !refusal.empty()) {
      Fail(path, what + ": the system refuses the output path: " + refusal +
                     ": the extraction fails there");
    }
    seen_.push_back(now);
    const std::size_t place = seen_.size() - 1;

    const std::string key = OutputKey(now.FileName);
    const auto [found, inserted] = outputs_.try_emplace(key, now);
    if (inserted) {
      outputOrder_.push_back(key);
      return place;
    }
    const OutputSeen before = found->second;
    found->second = now;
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
    return place;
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
    for (const std::string& key : outputOrder_) {
      const OutputSeen& output = outputs_.at(key);
      if (output.IsInput) continue;  // reported as an input already
      const std::string path = OutputPath(output.FileName);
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
  std::string noNewFiles_;  // why no file can be made in the output directory; empty: they can
  CheckReport report_;
  std::optional<OpenGroup> group_;
  std::vector<StreamFileProbe> streamFiles_;
  std::map<std::string, std::size_t> streamIndex_;
  std::optional<platform::FileIdentity> bankIdentity_;
  std::vector<OutputSeen> seen_;  // every output file in the order the run creates them
  std::map<std::string, OutputSeen> outputs_;
  std::vector<std::string> outputOrder_;
  ProbeBuffers buffers_;
};

}  // namespace

CheckReport CheckBank(const std::string& bankPath, const std::optional<std::string>& outDir) {
  return Checker(bankPath, outDir).Run();
}

}  // namespace sb0::companion
