// The batch repack: the bank walked once under its lock, each file of the directory matched to its
// entries and compared with what extract writes for them, the plan of the new bank worked out with
// every problem of the run, then the plan written in one rewrite and committed at once.
#include "edit/repack.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <list>
#include <map>
#include <memory>
#include <span>
#include <utility>

#include "audio/wav_reader.h"
#include "bank/bank_path.h"
#include "bank/bank_writer.h"
#include "bank/stream_part.h"
#include "edit/convert.h"
#include "edit/new_part.h"
#include "edit/steps.h"
#include "platform/dir_listing.h"
#include "platform/file_copy.h"
#include "platform/file_lock.h"
#include "platform/file_size.h"
#include "platform/file_status.h"
#include "platform/interrupt.h"
#include "platform/path_rules.h"
#include "unpack/bank_walk.h"
#include "unpack/names.h"
#include "unpack/output_dir.h"
#include "unpack/output_format.h"
#include "unpack/output_names.h"
#include "unpack/output_writer.h"
#include "unpack/planner.h"

namespace sb0::edit {

namespace {

using Code = RefusalCode;
using WarningCode = RepackWarningCode;

// Samples a comparison decodes and reads at a time.
constexpr std::size_t kCompareChunk = 1 << 16;
// Bytes read at a time where a sound is skipped to a part's start.
constexpr std::size_t kSkipChunk = 1 << 16;
// How far a new sound's duration may differ from the old before the run warns.
constexpr double kLengthTolerance = 0.01;
// Levels of From below itself that are walked.
constexpr int kMaxDepth = 64;

std::string EntryText(std::uint32_t index) { return "entry " + std::to_string(index); }

SoundFormat FormatOf(const audio::WavSound& sound) {
  return {static_cast<std::int32_t>(sound.SampleRate), sound.Channels, sound.BitsPerSample,
          !IsIntegerPcm(sound)};
}

std::uint64_t FrameBytes(const SoundFormat& f) {
  if (f.Channels <= 0 || f.BitsPerSample <= 0) return 0;
  return static_cast<std::uint64_t>(f.BitsPerSample / 8) * static_cast<std::uint64_t>(f.Channels);
}

std::uint64_t FramesIn(std::uint64_t bytes, const SoundFormat& f) {
  return unpack::FramesIn(bytes, FrameBytes(f)).value_or(0);
}

}  // namespace

SoundFormat EntryFormat(const bank::BankEntry& entry, bool streamed) {
  return {entry.SampleRate, entry.Channels, streamed ? 16 : entry.BitsPerSample, false};
}

std::string SoundFormatText(const SoundFormat& f) {
  std::string channels = f.Channels == 1   ? "mono"
                         : f.Channels == 2 ? "stereo"
                                           : std::to_string(f.Channels) + " channels";
  return std::to_string(f.BitsPerSample) + "-bit" + (f.Float ? " float " : " ") + channels + " " +
         std::to_string(f.SampleRate) + " Hz";
}

namespace {

// How the new sound of one entry is made when the plan is written: the file read from its start
// (converted when asked), `Skip` bytes of it passed over, then `Bytes` bytes taken.
struct Recipe {
  std::string File;
  SoundFormat Source;                // the file's format, checked again when it is opened
  std::uint32_t SourceBytes = 0;     // the file's data chunk, checked again too
  std::optional<PcmFormat> Convert;  // the format it is converted to
  std::uint64_t Skip = 0;
  std::uint64_t Bytes = 0;
};

// A file's new sound: its data bytes, or those of its conversion.
class NewSound {
 public:
  // Throws platform::IoError, audio::WavFormatError and ConversionError.
  NewSound(const std::string& file, const std::optional<PcmFormat>& convert)
      : wav_(std::make_unique<audio::WavReader>(audio::WavReader::Open(file))) {
    if (convert) converter_.emplace(*wav_, *convert);
  }

  const audio::WavSound& Sound() const noexcept { return wav_->Sound(); }
  platform::FileIdentity Identity() const { return wav_->Identity(); }
  std::uint64_t Bytes() const noexcept {
    return converter_ ? converter_->OutputBytes() : wav_->Sound().DataSize;
  }

  // Fills the buffer, fewer bytes only where the sound ends.
  std::size_t Read(std::span<std::uint8_t> buffer) {
    return converter_ ? converter_->Read(buffer) : wav_->ReadData(buffer);
  }

 private:
  std::unique_ptr<audio::WavReader> wav_;  // the converter holds it by reference
  std::optional<SoundConverter> converter_;
};

// Opens the recipe's file, checks that it is still what the plan read, and passes over what
// comes before the entry's bytes. Throws platform::IoError, also for a file that its plan took
// and that cannot be taken now.
std::unique_ptr<NewSound> OpenRecipe(const Recipe& recipe) {
  std::unique_ptr<NewSound> sound;
  try {
    sound = std::make_unique<NewSound>(recipe.File, recipe.Convert);
  } catch (const audio::WavFormatError& bad) {
    throw platform::IoError::Refusal(recipe.File + ": " + bad.what());
  } catch (const ConversionError& bad) {
    throw platform::IoError::Refusal(recipe.File + ": " + bad.what());
  }
  if (FormatOf(sound->Sound()) != recipe.Source || sound->Sound().DataSize != recipe.SourceBytes) {
    throw platform::IoError::Refusal("the file changed while the run read it");
  }
  std::vector<std::uint8_t> skip(kSkipChunk);
  for (std::uint64_t left = recipe.Skip; left > 0;) {
    const std::size_t n =
        sound->Read(std::span(skip).first(std::min<std::uint64_t>(left, kSkipChunk)));
    if (n == 0) throw platform::IoError::Refusal("the sound's data ended early");
    left -= n;
  }
  return sound;
}

// The recipe's bytes, exactly: an IoError when the sound ends before them.
PcmSource RecipeBytes(NewSound& sound, std::uint64_t& left) {
  return [&sound, &left](std::span<std::uint8_t> buffer) -> std::size_t {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, buffer.size()));
    if (want == 0) return 0;
    const std::size_t got = sound.Read(buffer.first(want));
    if (got == 0) throw platform::IoError::Refusal("the sound's data ended early");
    left -= got;
    return got;
  };
}

// Takes what extract writes for an entry, chunk by chunk, and compares it with the next bytes of
// a new sound, or only counts it.
class CompareSink final : public unpack::ByteSink {
 public:
  explicit CompareSink(NewSound* against) : ByteSink(kCompareChunk), against_(against) {}

  std::uint64_t Produced() const noexcept { return produced_; }
  bool Equal() const noexcept { return equal_; }

  void Begin(const unpack::OutputFile&, std::uint64_t) override {}
  unpack::WrittenFile Complete() override { return {}; }
  void Abandon() noexcept override {}

 private:
  void Put(std::span<const std::uint8_t> bytes) override {
    produced_ += bytes.size();
    if (against_ == nullptr) return;
    buffer_.resize(bytes.size());
    const std::size_t got = against_->Read(buffer_);
    if (got != bytes.size() || !std::equal(bytes.begin(), bytes.end(), buffer_.begin())) {
      equal_ = false;
    }
  }

  NewSound* against_;
  std::vector<std::uint8_t> buffer_;
  std::uint64_t produced_ = 0;
  bool equal_ = true;
};

// One entry a file stands for, as the comparison found it.
struct Candidate {
  std::uint32_t Index = 0;
  std::string Name;
  std::string File;
  bool Changed = false;
  SoundFormat Before, After;
  std::uint64_t FramesBefore = 0, FramesAfter = 0;
  std::optional<SoundFormat> ConvertedFrom;
  Recipe Make;
};

// A regular file below From.
struct FoundFile {
  std::string Path;      // From joined with Relative
  std::string Relative;  // its levels below From, joined with the output separator
};

// A stream file of the new bank.
struct StreamPlan {
  std::string Name;  // as the bank holds it
  std::string Path;  // as reached from the bank
  platform::FileIdentity Identity;
  platform::FileLock Lock;
  std::uint64_t Length = 0;
  bool Outside = false;
  std::uint32_t FirstEntry = 0;
  std::vector<std::size_t> NewParts;  // indexes into the plan's changes, in table order
  std::string Target;
};

// A change as the plan writes it.
struct PlannedChange {
  Candidate From;
  bank::BankEntry Before, After;
  std::array<std::uint8_t, bank::kStreamHeaderSize> OldHeader{};  // a streamed part's
  PartLayout Layout;
};

// Everything the run decided, and the locks it holds while it writes.
struct Plan {
  platform::FileLock BankLock;
  std::optional<unpack::BankWalk> Walk;
  std::vector<unpack::WalkEntry> Entries;
  std::vector<PlannedChange> Changes;
  std::list<StreamPlan> Streams;  // in the order the table first reads them
  std::vector<platform::FileIdentity> Inputs;
  std::optional<bank::BankRewrite> Rewrite;
  std::string OutDir;  // normalised, with its separator
  std::string BankTarget;
};

// The entries a file stands for: one in-bank sound or part, or a group file's parts.
struct Matched {
  std::vector<std::uint32_t> Entries;
  bool Group = false;
};

class Planner {
 public:
  Planner(const RepackRequest& request, RepackResult& result)
      : request_(request), result_(result), show_(request.Show) {}

  // Runs the step; a refusal it throws joins the run's list.
  template <typename Step>
  bool Try(Step step) {
    try {
      step();
      return true;
    } catch (Refused& refused) {
      result_.Refusals.push_back(std::move(refused.Why));
      return false;
    }
  }

  void Warn(WarningCode code, const std::string& file, const std::string& text,
            std::optional<std::uint32_t> entry) {
    result_.Warnings.push_back({code, file, text, entry});
  }

  // Builds the plan. Refusals that end it at once (the bank itself) are thrown; the others join
  // the list, and the plan goes on as far as it can.
  void Make(Plan& plan);

 private:
  void ScanBank(Plan& plan);
  std::vector<FoundFile> ListFrom();
  void ListLevel(const std::string& dir, const std::string& relative, int depth,
                 std::vector<FoundFile>& out);
  Matched Match(const Plan& plan, const FoundFile& file) const;
  void Assess(Plan& plan, const FoundFile& file, const Matched& matched);
  std::optional<PcmFormat> TargetFor(const SoundFormat& wav, const SoundFormat& entry, bool part,
                                     const std::string& file, bool& compare);
  void Compare(Plan& plan, std::uint32_t index, CompareSink& sink);
  void Choose(Plan& plan);
  void PlanStreams(Plan& plan);
  void PlanBank(Plan& plan, bank::BankRewrite& rewrite);
  void WarnOfChanges(const Plan& plan);
  void PlanTargets(Plan& plan);

  const RepackRequest& request_;
  RepackResult& result_;
  const ShowName& show_;
  // The names extract writes the files under, with group files and with part files ("dup~2.wav"
  // where outputs share a name), and every other name an entry answers to.
  unpack::ExtractedFileNames fileNames_;
  std::map<std::string, std::vector<std::uint32_t>> names_;
  std::vector<Candidate> candidates_;
  unpack::OutputWriter writer_;
};

void Planner::ScanBank(Plan& plan) {
  const std::string& bankPath = request_.Bank;
  plan.BankLock = LockForTheRun(Code::BankUnreadable, bankPath, "cannot read the bank",
                                "another sb0 replace is changing this bank");
  OnFile(Code::BankUnreadable, bankPath, "cannot read the bank",
         [&] { plan.Walk.emplace(bankPath); });
  unpack::BankWalk& walk = *plan.Walk;
  if (walk.BankIdentity() != plan.BankLock.Identity()) {
    Refuse(Code::BankChanged, bankPath, "the bank was replaced while it was read");
  }
  if (!walk.VersionAccepted()) {
    Refusal refusal{Code::VersionNotAccepted, bankPath, ""};
    refusal.Version = walk.Header().Version;
    throw Refused{refusal};
  }
  if (walk.Header().EntryCount <= 0) Refuse(Code::NoEntries, bankPath, "the bank has no entries");
  OnFile(Code::BankUnreadable, bankPath, "cannot read the bank", [&] {
    while (const unpack::WalkEntry* e = walk.Next()) {
      plan.Entries.push_back(*e);
      fileNames_.Add(*e);
    }
  });
  fileNames_.Decide();
  if (walk.CutShort()) {
    Refusal refusal{Code::TableCutShort, bankPath,
                    "data appended to the bank would become entries"};
    refusal.EntryCount = walk.Header().EntryCount;
    refusal.EntriesRead = walk.EntriesRead();
    throw Refused{refusal};
  }
  plan.Inputs.push_back(walk.BankIdentity());
  // Every name an entry answers to, for finding the candidates of a file's name at once; the
  // name rule itself then decides.
  for (const unpack::WalkEntry& e : plan.Entries) {
    const auto index = static_cast<std::uint32_t>(e.Index);
    for (const std::string* name : {&e.OutputName, &e.PartOutputName, &e.Plan.FileName, &e.Name}) {
      std::vector<std::uint32_t>& list = names_[*name];
      if (!name->empty() && (list.empty() || list.back() != index)) list.push_back(index);
    }
  }
}

void Planner::ListLevel(const std::string& dir, const std::string& relative, int depth,
                        std::vector<FoundFile>& out) {
  std::optional<std::vector<std::string>> names = platform::ListDirectory(dir);
  if (!names) {
    Refuse(Code::FromUnreadable, dir, "cannot list the directory of new sounds");
  }
  std::sort(names->begin(), names->end());
  for (const std::string& name : *names) {
    const std::string path = dir + platform::OutDirSeparator() + name;
    const std::string rel = relative.empty() ? name : relative + platform::OutDirSeparator() + name;
    const std::optional<platform::FileStatus> status = platform::QueryFileStatus(path);
    if (!status) continue;
    if (status->Kind == platform::FileKind::Regular) {
      out.push_back({path, rel});
    } else if (status->Kind == platform::FileKind::Directory && depth < kMaxDepth) {
      ListLevel(path, rel, depth + 1, out);
    }
  }
}

std::vector<FoundFile> Planner::ListFrom() {
  std::string dir = request_.From;
  while (dir.size() > 1 && platform::IsForbiddenInOutputName(dir.back())) dir.pop_back();
  std::vector<FoundFile> files;
  ListLevel(dir, "", 0, files);
  return files;
}

// The entries a file stands for: the file extract writes under its name, with group files or
// with part files; else a name the entry answers to (an in-bank sound's raw or unmended name),
// the later in-bank sound of two that answer, as extract keeps it.
Matched Planner::Match(const Plan& plan, const FoundFile& file) const {
  if (const unpack::OutputNameTable::File* named = fileNames_.Find(file.Relative)) {
    Matched m;
    for (const std::int32_t i : named->Entries) m.Entries.push_back(static_cast<std::uint32_t>(i));
    m.Group = named->Given.Kind == unpack::OutputKind::GroupFile;
    return m;
  }
  const auto found = names_.find(file.Relative);
  if (found == names_.end()) return {};
  Matched m;
  std::optional<std::uint32_t> inBank;
  for (const std::uint32_t index : found->second) {
    const unpack::WalkEntry& e = plan.Entries[index];
    if (!e.AnswersTo(file.Relative)) continue;
    if (e.IsStreamed()) {
      m.Entries.push_back(index);
      m.Group = file.Relative == e.OutputName;
    } else {
      inBank = index;
    }
  }
  if (m.Entries.empty() && inBank) m.Entries.push_back(*inBank);
  return m;
}

// The format a file's sound goes into the bank in, and whether it can be compared with the old
// sound: the entry's own format when the file has it or --convert converts it (which the result
// then says), else the file's (a part's only when it is 16-bit mono or stereo).
std::optional<PcmFormat> Planner::TargetFor(const SoundFormat& wav, const SoundFormat& entry,
                                            bool part, const std::string& file, bool& compare) {
  compare = wav == entry;
  if (compare) return std::nullopt;
  if (request_.Convert) {
    compare = true;
    if (part && entry.Channels != 1 && entry.Channels != 2) {
      Refuse(Code::NotConvertible, file,
             "cannot convert to the entry's format: a streamed part is mono or stereo, and its "
             "entry says " +
                 std::to_string(entry.Channels) + " channels");
    }
    return PcmFormat{static_cast<std::uint32_t>(entry.SampleRate),
                     static_cast<std::uint16_t>(entry.Channels),
                     static_cast<std::uint16_t>(entry.BitsPerSample)};
  }
  if (wav.Float) {
    Refuse(Code::WavUnusable, file,
           "a " + SoundFormatText(wav) +
               " file is taken with --convert only, which converts it to " +
               SoundFormatText(entry));
  }
  if (part && (wav.BitsPerSample != 16 || wav.Channels > 2)) {
    Refuse(Code::WavUnusable, file,
           "a streamed part takes 16-bit mono or stereo PCM; this file is " + SoundFormatText(wav) +
               " (--convert converts it to " + SoundFormatText(entry) + ")");
  }
  return std::nullopt;
}

// Writes what extract writes for the entry into the sink.
void Planner::Compare(Plan& plan, std::uint32_t index, CompareSink& sink) {
  const unpack::WalkEntry& e = plan.Entries[index];
  unpack::OutputFile file;
  file.Name = e.IsStreamed() ? e.PartOutputName : e.OutputName;
  file.InBank = e.IsInBank();
  file.Pieces.push_back({e.Index, e.Entry});
  const unpack::OutputSource source{request_.Bank, plan.Walk->Bank(), plan.Walk->DataAreaStart()};
  const unpack::OutputResult written = writer_.Write(source, file, sink);
  if (written.Status != unpack::OutputStatus::Complete) {
    const std::string input = written.FailedInput.empty() ? request_.Bank : written.FailedInput;
    Refuse(
        e.IsStreamed() ? Code::StreamUnreadable : Code::BankUnreadable, input,
        "cannot read " + EntryText(index) + " to compare it with the new file: " + written.Reason);
  }
}

void Planner::Assess(Plan& plan, const FoundFile& file, const Matched& matched) {
  const std::vector<std::uint32_t>& entries = matched.Entries;
  const unpack::WalkEntry& first = plan.Entries[entries.front()];
  const bool part = first.IsStreamed();
  const bool group = matched.Group;
  std::unique_ptr<NewSound> sound;
  const auto open = [&](const std::optional<PcmFormat>& convert) {
    try {
      sound = OnFile(Code::WavUnreadable, file.Path, "cannot read the WAV file",
                     [&] { return std::make_unique<NewSound>(file.Path, convert); });
    } catch (const audio::WavFormatError& bad) {
      Refuse(Code::WavUnusable, file.Path, std::string("cannot use the WAV file: ") + bad.what());
    } catch (const ConversionError& bad) {
      Refuse(Code::NotConvertible, file.Path,
             std::string("cannot convert it to the entry's format: ") + bad.what());
    }
  };
  open(std::nullopt);
  plan.Inputs.push_back(OnFile(Code::WavUnreadable, file.Path, "cannot query the WAV file",
                               [&] { return sound->Identity(); }));
  const SoundFormat wav = FormatOf(sound->Sound());
  const std::uint32_t wavBytes = sound->Sound().DataSize;
  const SoundFormat entry = EntryFormat(first.Entry, part);
  bool compare = false;
  const std::optional<PcmFormat> convert = TargetFor(wav, entry, part, file.Path, compare);
  if (convert) open(convert);
  const SoundFormat after = convert || compare ? entry : wav;
  const std::uint64_t newBytes = sound->Bytes();

  const auto candidate = [&](std::uint32_t index, std::uint64_t produced, bool equal) {
    const unpack::WalkEntry& e = plan.Entries[index];
    Candidate c;
    c.Index = index;
    // The name extract writes it under alone: a part's own file, an in-bank sound's.
    const unpack::OutputNameTable::File* named = fileNames_.OwnFileOf(e);
    c.Name = named != nullptr ? named->Name : e.IsStreamed() ? e.PartOutputName : e.OutputName;
    c.File = file.Path;
    c.Before = EntryFormat(e.Entry, false);
    c.After = after;
    // A part's output is 16-bit, whatever its entry's bits say.
    c.FramesBefore = FramesIn(produced, part ? entry : c.Before);
    c.Changed = !compare || !equal;
    if (convert) c.ConvertedFrom = wav;
    c.Make = {file.Path, wav, wavBytes, convert, 0, 0};
    return c;
  };

  if (!group) {
    CompareSink sink(compare ? sound.get() : nullptr);
    Compare(plan, entries.front(), sink);
    Candidate c = candidate(entries.front(), sink.Produced(), sink.Equal());
    if (sink.Produced() != newBytes) c.Changed = true;
    c.FramesAfter = FramesIn(newBytes, after);
    c.Make.Bytes = newBytes;
    candidates_.push_back(std::move(c));
    return;
  }

  // A group file: each part compared in turn with the next stretch of the file, which is then
  // split at the frames the old parts decode to.
  std::vector<Candidate> parts;
  std::uint64_t oldFrames = 0;
  for (const std::uint32_t index : entries) {
    CompareSink sink(compare ? sound.get() : nullptr);
    Compare(plan, index, sink);
    Candidate c = candidate(index, sink.Produced(), sink.Equal());
    c.FramesAfter = c.FramesBefore;
    oldFrames += c.FramesBefore;
    parts.push_back(std::move(c));
  }
  const std::uint64_t newFrames = FramesIn(newBytes, after);
  if (newFrames != oldFrames) {
    Refuse(Code::GroupLengthChanged, file.Path,
           "the group file's length changed (" + std::to_string(newFrames) + " frames, was " +
               std::to_string(oldFrames) +
               "), so it cannot be split into its parts: extract with --parts to change the "
               "length of a part");
  }
  std::uint64_t at = 0;
  for (Candidate& c : parts) {
    c.Make.Skip = at;
    c.Make.Bytes = c.FramesAfter * FrameBytes(after);
    at += c.Make.Bytes;
    candidates_.push_back(std::move(c));
  }
}

// Takes one changed file per entry, and refuses an entry two changed files stand for.
void Planner::Choose(Plan& plan) {
  std::stable_sort(candidates_.begin(), candidates_.end(),
                   [](const Candidate& a, const Candidate& b) { return a.Index < b.Index; });
  for (std::size_t i = 0; i < candidates_.size();) {
    std::size_t end = i;
    const Candidate* changed = nullptr;
    std::vector<std::string> files;
    while (end < candidates_.size() && candidates_[end].Index == candidates_[i].Index) {
      if (candidates_[end].Changed) {
        if (changed == nullptr) changed = &candidates_[end];
        files.push_back(candidates_[end].File);
      }
      ++end;
    }
    if (files.size() > 1) {
      std::string list;
      for (const std::string& f : files) list += (list.empty() ? "" : " and ") + show_(f);
      result_.Refusals.push_back(
          {Code::TwoFilesForOneEntry, request_.Bank,
           EntryText(candidates_[i].Index) + ": " + list + " both change it: keep one of them"});
    } else if (changed != nullptr) {
      PlannedChange change;
      change.From = *changed;
      change.Before = plan.Entries[changed->Index].Entry;
      plan.Changes.push_back(std::move(change));
    } else {
      result_.Unchanged.push_back({candidates_[i].Index, candidates_[i].Name, candidates_[i].File});
    }
    i = end;
  }
}

// The stream files the new bank reads (-o) or that gain parts (--in-place), each locked and
// measured once, and where each new part starts in its file.
void Planner::PlanStreams(Plan& plan) {
  std::map<std::uint32_t, std::size_t> changeOf;
  for (std::size_t c = 0; c < plan.Changes.size(); ++c) changeOf[plan.Changes[c].From.Index] = c;

  for (const unpack::WalkEntry& e : plan.Entries) {
    if (!e.IsStreamed()) continue;
    const auto index = static_cast<std::uint32_t>(e.Index);
    const auto change = changeOf.find(index);
    const bool changedPart = change != changeOf.end();
    if (request_.InPlace && !changedPart) continue;
    const std::string entryText = EntryText(index);
    const std::string unreadable = "cannot read the stream file of " + entryText;
    Try([&] {
      const std::string streamName = bank::EntryFileName(e.Entry);
      const std::string streamPath = e.StreamFile;
      std::optional<platform::FileIdentity> identity;
      platform::File stream = OnFile(Code::StreamUnreadable, streamPath, unreadable, [&] {
        platform::File f = bank::OpenStreamFile(request_.Bank, e.Entry);
        identity = f.Identity();
        return f;
      });
      auto same = std::find_if(plan.Streams.begin(), plan.Streams.end(),
                               [&](const StreamPlan& s) { return s.Identity == *identity; });
      if (same == plan.Streams.end()) {
        if (*identity == plan.Inputs.front()) {
          Refuse(Code::StreamIsTheBank, streamPath, "the stream file is the bank itself");
        }
        const bool outside = platform::LeavesDirectory(streamName);
        if (outside && !request_.AllowOutsideStreams) {
          Refuse(Code::StreamOutside, request_.Bank,
                 entryText + ": the stream file \"" + show_(streamName) +
                     "\" lies outside the bank's directory (--allow-outside-streams lets replace "
                     "use it)");
        }
        StreamPlan s;
        s.Name = streamName;
        s.Path = streamPath;
        s.Identity = *identity;
        s.Outside = outside;
        s.FirstEntry = index;
        OnFile(Code::StreamUnreadable, streamPath, unreadable, [&] {
          s.Lock = LockForTheRun(Code::StreamUnreadable, streamPath, unreadable,
                                 "another sb0 replace is changing this stream file");
          if (s.Lock.Identity() != s.Identity) {
            throw platform::IoError::Refusal("the file was replaced while it was read");
          }
          const std::optional<std::uint64_t> length = platform::QueryFileSize(streamPath);
          if (!length) throw platform::IoError::Refusal("its length cannot be queried");
          s.Length = *length;
        });
        plan.Inputs.push_back(s.Identity);
        plan.Streams.push_back(std::move(s));
        same = std::prev(plan.Streams.end());
      }
      if (changedPart) {
        OnFile(Code::StreamUnreadable, streamPath, unreadable, [&] {
          stream.Seek(e.Entry.DataOffset);
          stream.ReadUpTo(plan.Changes[change->second].OldHeader);
        });
        same->NewParts.push_back(change->second);
      }
      OnFile(Code::StreamUnreadable, streamPath, unreadable, [&] { stream.Close(); });
    });
  }
}

// The new fields of every changed entry: in-bank data appended to the bank in table order, each
// stream file's new parts appended to it in table order.
void Planner::PlanBank(Plan& plan, bank::BankRewrite& rewrite) {
  std::uint64_t appended = 0;
  for (PlannedChange& change : plan.Changes) {
    const Candidate& c = change.From;
    bank::BankEntry& after = change.After;
    after = change.Before;
    after.SampleRate = c.After.SampleRate;
    after.Channels = c.After.Channels;
    after.BitsPerSample = c.After.BitsPerSample;
    if (plan.Entries[c.Index].IsStreamed()) continue;
    const std::uint64_t start = rewrite.AppendedDataStart() + appended;
    RefusePastSeekLimit(request_.Bank, EntryText(c.Index) + ": ", "data", start);
    RefuseInBankTooLarge(c.File, c.Make.Bytes);
    after.DataOffset = static_cast<std::uint32_t>(rewrite.AppendedDataOffset() + appended);
    after.DataSize = static_cast<std::uint32_t>(c.Make.Bytes);
    appended += c.Make.Bytes;
  }
  for (StreamPlan& s : plan.Streams) {
    std::uint64_t end = s.Length;
    for (const std::size_t n : s.NewParts) {
      PlannedChange& change = plan.Changes[n];
      const Candidate& c = change.From;
      change.Layout = LayOutPart(static_cast<std::uint16_t>(c.After.Channels), c.FramesAfter,
                                 bank::ParseStreamHeader(change.OldHeader));
      RefusePastSeekLimit(s.Path, EntryText(c.Index) + ": ", "part", end);
      RefusePartTooLarge(c.File, change.Layout.DataSize);
      change.After.DataOffset = static_cast<std::uint32_t>(end);
      change.After.DataSize = static_cast<std::uint32_t>(change.Layout.DataSize);
      change.After.BitsPerSample = 16;
      end += change.Layout.DataSize;
    }
  }
}

// The warnings each change gets: a format the entry takes from its file, a duration that moves,
// and the groups of streamed parts that the new formats make.
void Planner::WarnOfChanges(const Plan& plan) {
  std::vector<bank::BankEntry> after;
  for (const unpack::WalkEntry& e : plan.Entries) after.push_back(e.Entry);
  std::optional<std::uint32_t> first;
  for (const PlannedChange& change : plan.Changes) {
    const Candidate& c = change.From;
    after[c.Index] = change.After;
    if (!first) first = c.Index;
    const std::string about = EntryText(c.Index) + " (" + show_(c.Name) + ")";
    const SoundFormat before = EntryFormat(change.Before, plan.Entries[c.Index].IsStreamed());
    if (!c.ConvertedFrom && c.After != before) {
      Warn(WarningCode::FormatChanges, c.File,
           about + ": its format changes from " + SoundFormatText(before) + " to " +
               SoundFormatText(c.After) + ", the file's (--convert converts the file to " +
               SoundFormatText(before) + " instead)",
           c.Index);
    }
    if (c.Before.SampleRate > 0 && c.After.SampleRate > 0) {
      const double old =
          *unpack::SecondsOf(c.FramesBefore, static_cast<std::uint32_t>(c.Before.SampleRate));
      const double now =
          *unpack::SecondsOf(c.FramesAfter, static_cast<std::uint32_t>(c.After.SampleRate));
      if (std::fabs(now - old) > kLengthTolerance * old) {
        char text[96];
        std::snprintf(text, sizeof text, "its duration changes from %.3f s to %.3f s", old, now);
        Warn(WarningCode::LengthChanges, c.File,
             about + ": " + text + ": the game may still cut or loop it at the old points",
             c.Index);
      }
    }
  }
  std::vector<unpack::EntryPlan> before, planned;
  unpack::EntryPlanner planner(unpack::BankBaseName(request_.Bank));
  for (std::size_t i = 0; i < plan.Entries.size(); ++i) {
    before.push_back(plan.Entries[i].Plan);
    planned.push_back(planner.Plan(after[i]));
  }
  if (const std::optional<std::string> regrouped = GroupingChange(before, planned, show_)) {
    Warn(WarningCode::GroupingChanges, request_.Bank, *regrouped, first);
  }
}

// Where the new bank and stream files go, worked out without touching the file system; -o's
// stream files below the output directory are placed for real (their levels made and checked)
// only when the plan is written.
void Planner::PlanTargets(Plan& plan) {
  if (request_.InPlace) {
    plan.BankTarget = request_.Bank;
    for (StreamPlan& s : plan.Streams) s.Target = s.Path;
    return;
  }
  plan.OutDir = unpack::NormalisedOutputDir(request_.OutDir);
  plan.BankTarget = plan.OutDir + bank::SplitBankPath(request_.Bank).Leaf;
  Try([&] { RefuseInput(plan.BankTarget, plan.Inputs); });
  for (StreamPlan& s : plan.Streams) {
    if (!s.Outside) {
      s.Target = plan.OutDir + s.Name;
      continue;
    }
    // The new bank reads it at its stream name, so the user must carry it there.
    const std::string base = BaseName(s.Name);
    if (base.empty() || base == "." || base == "..") {
      result_.Refusals.push_back(
          {Code::OutsideOutputDir, request_.Bank,
           EntryText(s.FirstEntry) + ": the stream file \"" + show_(s.Name) +
               "\" has no file name to write it under in the output directory"});
      continue;
    }
    s.Target = plan.OutDir + base;
    Warn(WarningCode::StreamWrittenElsewhere, request_.Bank,
         EntryText(s.FirstEntry) + ": the stream file \"" + show_(s.Name) +
             "\" lies outside the bank's directory, so it is written as " + show_(s.Target) +
             "; the game reads it at \"" + show_(s.Name) + "\" relative to the bank: move it there",
         s.FirstEntry);
  }
  // Two files of the run under one name would leave only the one renamed last.
  std::map<std::string, std::string> written{
      {platform::FileNameKey(plan.BankTarget), request_.Bank}};
  for (const StreamPlan& s : plan.Streams) {
    Try([&] { RefuseInput(s.Target, plan.Inputs); });
    const auto [at, added] = written.emplace(platform::FileNameKey(s.Target), s.Path);
    if (!added) {
      result_.Refusals.push_back({Code::OutsideOutputDir, s.Path,
                                  "would be written as " + show_(s.Target) + ", as " +
                                      show_(at->second) + " is: -o cannot hold both"});
    }
  }
}

void Planner::Make(Plan& plan) {
  ScanBank(plan);
  std::vector<FoundFile> files;
  Try([&] { files = ListFrom(); });
  for (const FoundFile& file : files) {
    const Matched matched = Match(plan, file);
    if (matched.Entries.empty()) {
      if (platform::FoldAsciiCase(file.Relative).ends_with(".wav")) {
        Warn(WarningCode::UnmatchedWav, file.Path,
             "no entry of " + show_(request_.Bank) + " answers to this file's name: it is left out",
             std::nullopt);
      }
      continue;
    }
    Try([&] { Assess(plan, file, matched); });
  }
  Choose(plan);
  // Nothing to change: nothing is written, so no stream file needs to be reached.
  if (plan.Changes.empty()) return;
  PlanStreams(plan);
  plan.Rewrite.emplace(OnFile(Code::BankUnreadable, request_.Bank, "cannot read the bank",
                              [&] { return bank::BankRewrite(plan.Walk->Bank().Handle()); }));
  Try([&] { PlanBank(plan, *plan.Rewrite); });
  WarnOfChanges(plan);
  PlanTargets(plan);
}

// Writes the plan: the new bank staged and written in one pass with every in-bank sound appended,
// each stream file appended to (in place, under a guard) or copied and appended to (-o), then
// everything put in place under one hold of the interrupts.
void WritePlan(Plan& plan, const RepackRequest& request) {
  const std::string& bankPath = request.Bank;
  if (!request.InPlace) {
    const std::string dir =
        OnFile(Code::OutsideOutputDir, request.OutDir, "cannot make the output directory",
               [&] { return unpack::PrepareOutputDir(request.OutDir); });
    plan.BankTarget = dir + bank::SplitBankPath(bankPath).Leaf;
    RefuseInput(plan.BankTarget, plan.Inputs);
    for (StreamPlan& s : plan.Streams) {
      if (!s.Outside) s.Target = StreamTargetInside(dir, s.Name, request.Show);
      RefuseInput(s.Target, plan.Inputs);
    }
  }

  std::vector<const PlannedChange*> inBank;
  for (const PlannedChange& change : plan.Changes) {
    if (!plan.Entries[change.From.Index].IsStreamed()) inBank.push_back(&change);
    plan.Rewrite->Patch(change.From.Index, change.After);
  }
  platform::StagedFile newBank = Stage(plan.BankTarget);
  OnFile(Code::WriteFailed, newBank.TemporaryName(), "cannot write the new bank", [&] {
    std::size_t next = 0;
    std::unique_ptr<NewSound> sound;
    std::uint64_t left = 0;
    const bank::DataSource data = [&](std::span<std::uint8_t> buffer) {
      std::size_t done = 0;
      while (done < buffer.size()) {
        if (!sound) {
          if (next == inBank.size()) break;
          sound = OpenRecipe(inBank[next]->From.Make);
          left = inBank[next]->From.Make.Bytes;
        }
        if (left == 0) {
          sound.reset();
          ++next;
          continue;
        }
        done += RecipeBytes(*sound, left)(buffer.subspan(done));
      }
      return done;
    };
    plan.Rewrite->WriteTo(newBank.Handle(), data);
  });
  // Closed before anything is renamed over it.
  OnFile(Code::BankUnreadable, bankPath, "cannot read the bank",
         [&] { plan.Walk->Bank().CloseBank(); });
  Finish(newBank);

  // Each new part, in table order, to the end of its stream file.
  const auto appendParts = [&](const StreamPlan& s, const ByteSink& out) {
    for (const std::size_t n : s.NewParts) {
      const PlannedChange& change = plan.Changes[n];
      const std::unique_ptr<NewSound> sound = OpenRecipe(change.From.Make);
      std::uint64_t left = change.From.Make.Bytes;
      WritePart(RecipeBytes(*sound, left), change.Layout, change.OldHeader, out);
    }
  };

  if (request.InPlace) {
    std::list<platform::File> streams;
    std::list<platform::AppendGuard> guards;
    for (const StreamPlan& s : plan.Streams) {
      if (s.NewParts.empty()) continue;
      platform::File& stream = streams.emplace_back(
          OnFile(Code::WriteFailed, s.Path, "cannot open the stream file for writing",
                 [&] { return platform::File::OpenForUpdate(s.Path); }));
      // Only appended to, and cut back unless the new bank is in place: other parts and other
      // banks' offsets never see a change.
      OnFile(Code::WriteFailed, s.Path, "cannot append the new parts", [&] {
        if (stream.Identity() != s.Identity || stream.Length() != s.Length) {
          throw platform::IoError::Refusal("the stream file changed while it was read");
        }
        guards.emplace_back(stream, s.Length);
      });
      OnFile(Code::WriteFailed, s.Path, "cannot append the new parts", [&] {
        appendParts(s, [&stream](std::span<const std::uint8_t> bytes) { stream.Append(bytes); });
        stream.Sync();
      });
    }
    {
      // The bank and the stream files' new ends are one change: an interrupt sees all or none.
      const platform::InterruptsHeld held;
      plan.BankLock.PrepareRenameOver();
      Commit(newBank);
      for (platform::AppendGuard& guard : guards) guard.Release();
    }
    for (platform::File& stream : streams) {
      OnFile(Code::WriteFailed, bankPath, "cannot close a stream file", [&] { stream.Close(); });
    }
    return;
  }

  std::list<platform::StagedFile> newStreams;
  for (const StreamPlan& s : plan.Streams) {
    platform::StagedFile& staged = newStreams.emplace_back(Stage(s.Target));
    OnFile(Code::WriteFailed, staged.TemporaryName(), "cannot write the new stream file", [&] {
      platform::File& to = staged.Handle();
      platform::File from = platform::File::OpenForReading(s.Path);
      if (from.Identity() != s.Identity) {
        throw platform::IoError::Refusal("the stream file was replaced while it was read");
      }
      platform::CopyFileContents(from, to);
      from.Close();
      if (to.Length() != s.Length) {
        throw platform::IoError::Refusal("the stream file changed while it was read");
      }
      appendParts(s, [&to](std::span<const std::uint8_t> bytes) { to.WriteStrict(bytes); });
    });
    Finish(staged);
  }
  const platform::InterruptsHeld held;
  for (platform::StagedFile& staged : newStreams) Commit(staged);
  Commit(newBank);
}

RepackResult Run(const RepackRequest& request) {
  RepackResult result;
  result.InPlace = request.InPlace;
  Plan plan;
  Planner planner(request, result);
  planner.Make(plan);
  for (const PlannedChange& change : plan.Changes) {
    const Candidate& c = change.From;
    result.Changes.push_back({c.Index, c.Name, c.File, plan.Entries[c.Index].IsStreamed(),
                              change.Before, change.After, c.FramesBefore, c.FramesAfter,
                              c.ConvertedFrom});
  }
  result.BankTarget = plan.BankTarget;
  for (const StreamPlan& s : plan.Streams) {
    const std::uint64_t at =
        s.NewParts.empty() ? s.Length : plan.Changes[s.NewParts.front()].After.DataOffset;
    result.Streams.push_back({s.Path, s.Target, at});
  }
  if (!result.Refusals.empty() || request.DryRun || plan.Changes.empty()) return result;
  planner.Try([&] { WritePlan(plan, request); });
  result.Written = result.Refusals.empty();
  if (result.Written) {
    result.BankTarget = plan.BankTarget;
    for (std::size_t i = 0; const StreamPlan& s : plan.Streams)
      result.Streams[i++].Target = s.Target;
  }
  return result;
}

}  // namespace

RepackResult Repack(const RepackRequest& request) {
  RepackRequest shown = request;
  if (!shown.Show) shown.Show = [](std::string_view name) { return std::string(name); };
  try {
    return Run(shown);
  } catch (Refused& refused) {
    RepackResult result;
    result.InPlace = request.InPlace;
    result.Refusals.push_back(std::move(refused.Why));
    return result;
  }
}

}  // namespace sb0::edit
