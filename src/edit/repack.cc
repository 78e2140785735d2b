// The batch repack: the bank walked once under its lock, each file of the directory matched to its
// entries and compared with what extract writes for them, the plan of the new bank worked out with
// every problem of the run, then the plan written in one rewrite and committed at once.
#include "edit/repack.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <utility>

#include "audio/flac/flac_reader.h"
#include "audio/wav_reader.h"
#include "bank/bank_path.h"
#include "bank/bank_reader.h"
#include "bank/bank_writer.h"
#include "bank/stream_part.h"
#include "edit/convert.h"
#include "edit/new_part.h"
#include "edit/steps.h"
#include "edit/stored_part.h"
#include "platform/dir_listing.h"
#include "platform/file_copy.h"
#include "platform/file_lock.h"
#include "platform/file_size.h"
#include "platform/file_stamp.h"
#include "platform/file_status.h"
#include "platform/interrupt.h"
#include "platform/path_rules.h"
#include "platform/rename.h"
#include "unpack/bank_walk.h"
#include "unpack/close_names.h"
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

// A new sound's file is read as FLAC when its name ends in ".flac" (in any letter case), else
// as WAV: the two forms extract writes.
bool IsFlacFile(const std::string& name) {
  return platform::FoldAsciiCase(name).ends_with(
      unpack::DescriptorOf(unpack::OutputFormat::Flac).Extension);
}

// "the WAV file" or "the FLAC file", as the file's name says it is read.
std::string SoundFileWords(const std::string& name) {
  return IsFlacFile(name) ? "the FLAC file" : "the WAV file";
}

// A file's new sound: its data bytes (a FLAC file's as the WAV file of its samples holds them),
// or those of its conversion.
class NewSound {
 public:
  // Throws platform::IoError, audio::WavFormatError, audio::FlacFormatError and
  // ConversionError.
  NewSound(const std::string& file, const std::optional<PcmFormat>& convert) {
    if (IsFlacFile(file)) {
      flac_ = std::make_unique<audio::FlacReader>(audio::FlacReader::Open(file));
    } else {
      wav_ = std::make_unique<audio::WavReader>(audio::WavReader::Open(file));
    }
    if (convert) ConvertTo(*convert);
  }
  NewSound(const NewSound&) = delete;  // the converter reads through this
  NewSound& operator=(const NewSound&) = delete;

  // Hands out the sound converted to `target` from here on; before the first read only.
  // Throws ConversionError.
  void ConvertTo(const PcmFormat& target) {
    converter_.emplace(
        Sound(), [this](std::span<std::uint8_t> buffer) { return ReadData(buffer); }, target);
  }

  const audio::WavSound& Sound() const noexcept { return flac_ ? flac_->Sound() : wav_->Sound(); }
  platform::FileIdentity Identity() const { return flac_ ? flac_->Identity() : wav_->Identity(); }
  std::uint64_t Bytes() const noexcept {
    return converter_ ? converter_->OutputBytes() : Sound().DataSize;
  }

  // Fills the buffer, fewer bytes only where the sound ends.
  std::size_t Read(std::span<std::uint8_t> buffer) {
    return converter_ ? converter_->Read(buffer) : ReadData(buffer);
  }

 private:
  std::size_t ReadData(std::span<std::uint8_t> buffer) {
    return flac_ ? flac_->ReadData(buffer) : wav_->ReadData(buffer);
  }

  std::unique_ptr<audio::WavReader> wav_;  // one of the two
  std::unique_ptr<audio::FlacReader> flac_;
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
  } catch (const audio::FlacFormatError& bad) {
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

// The sounds of the recipes of a write, in order: one kept open and taken on where the next
// recipe reads the same file further on (the parts of a group file), else opened afresh.
class RecipeReader {
 public:
  // The sound positioned at the recipe's first byte. Throws platform::IoError.
  NewSound& At(const Recipe& recipe) {
    if (!sound_ || recipe.File != file_ || recipe.Convert != convert_ || recipe.Skip < at_) {
      Recipe fromStart = recipe;
      fromStart.Skip = 0;
      sound_ = OpenRecipe(fromStart);
      file_ = recipe.File;
      convert_ = recipe.Convert;
      at_ = 0;
    }
    std::vector<std::uint8_t> skip(kSkipChunk);
    while (at_ < recipe.Skip) {
      const std::size_t n = sound_->Read(
          std::span(skip).first(std::min<std::uint64_t>(recipe.Skip - at_, kSkipChunk)));
      if (n == 0) throw platform::IoError::Refusal("the sound's data ended early");
      at_ += n;
    }
    at_ += recipe.Bytes;  // what the caller takes next
    return *sound_;
  }

 private:
  std::unique_ptr<NewSound> sound_;
  std::string file_;
  std::optional<PcmFormat> convert_;
  std::uint64_t at_ = 0;
};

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
  // Unchanged as the file the part was made from (encoded again, it is the part): an edit an
  // earlier run took, not a file extracted from the bank as it is.
  bool MadeFrom = false;
};

// A regular file below From.
struct FoundFile {
  std::string Path;      // From joined with Relative
  std::string Relative;  // its levels below From, joined with the output separator
  std::string Unusable;  // why it is no file to read (a FIFO, a link to nothing); else empty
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
  platform::File Handle;              // the one open of the stream file, for reading it
  std::string Target;
  // -o: Target exists and holds this stream file with parts an earlier run appended; it is
  // appended to under its own lock instead of copied again.
  bool BuildsOn = false;
  platform::FileLock TargetLock;
  std::uint64_t AppendAt = 0;  // where the new parts start: Length, or the copy's length
};

// A change as the plan writes it.
struct PlannedChange {
  Candidate From;
  bank::BankEntry Before, After;
  std::array<std::uint8_t, bank::kStreamHeaderSize> OldHeader{};  // a streamed part's
  PartLayout Layout;
  // -o: the part an earlier run made of this very file, in the copy it built on: the entry of
  // the bank it wrote there, taken again instead of a part appended once more.
  std::optional<bank::BankEntry> Reuse;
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
  std::optional<std::uint64_t> BankLength;  // as the run read it, under its lock
  // Each file the run reads, with its length and time when it was first read: one that changes
  // before the run is done would give a bank of old and new pieces.
  std::vector<std::pair<std::string, platform::FileStamp>> Stamps;

  void Stamp(const std::string& name) {
    if (const std::optional<platform::FileStamp> stamp = platform::QueryFileStamp(name)) {
      Stamps.emplace_back(name, *stamp);
    }
  }
};

// Refuses the run when a file it read is not as it was; `skip` says which ones the run changed
// itself by then.
void RefuseChangedInputs(const Plan& plan, const std::function<bool(const std::string&)>& skip) {
  for (const auto& [name, stamp] : plan.Stamps) {
    if (skip && skip(name)) continue;
    if (platform::QueryFileStamp(name) != stamp) {
      Refuse(Code::InputChanged, name,
             "changed while the run read it (its length or time is not as it was): nothing is "
             "changed; run again once it is as it should be");
    }
  }
}

// Refuses a final name where a new file cannot be put: a directory, a FIFO or a device there.
void RefuseTargetInTheWay(const std::string& name) {
  const std::optional<platform::FileStatus> status = platform::QueryFileStatus(name);
  if (!status || status->Kind == platform::FileKind::Regular ||
      status->Kind == platform::FileKind::Link) {
    return;
  }
  Refuse(Code::TargetInTheWay, name,
         status->Kind == platform::FileKind::Directory
             ? "is a directory, where the new file would be put: nothing is changed"
             : "is not a regular file (a FIFO or a device), where the new file would be put: "
               "nothing is changed");
}

// The entries a file stands for: one in-bank sound or part, or a group file's parts.
struct Matched {
  std::vector<std::uint32_t> Entries;
  bool Group = false;
  // A FLAC file's name that two readings give two files (Planner::Resolve); Entries is empty.
  bool Ambiguous = false;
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
  const unpack::OutputNameTable::File* Resolve(std::string_view name,
                                               bool* ambiguous = nullptr) const;
  Matched Match(const Plan& plan, const FoundFile& file) const;
  Matched MatchOneChange(const Plan& plan);
  Matched MatchByManifest(const Plan& plan, const FoundFile& file);
  void FindAmbiguousNames(const std::vector<FoundFile>& files);
  bool IsAmbiguous(const FoundFile& file) const;
  void LeaveOut(const FoundFile& file);
  void PlanRest(Plan& plan);
  void Assess(Plan& plan, const FoundFile& file, const Matched& matched);
  std::optional<PcmFormat> TargetFor(const SoundFormat& wav, const SoundFormat& entry, bool part,
                                     const std::string& file, bool& compare);
  void Compare(Plan& plan, std::uint32_t index, CompareSink& sink);
  platform::File& StreamHandle(const unpack::WalkEntry& e);
  void Choose(Plan& plan);
  void PlanStreams(Plan& plan);
  void PlanBank(Plan& plan, bank::BankRewrite& rewrite);
  void ExamineCopies(Plan& plan);
  void ReuseEarlierParts(Plan& plan);
  void WarnOfChanges(const Plan& plan);
  void PlanTargets(Plan& plan);

  const RepackRequest& request_;
  RepackResult& result_;
  const ShowName& show_;
  // The names extract writes the files under, with group files and with part files ("dup~2.wav"
  // where outputs share a name), and the entry names of in-bank sounds.
  unpack::NameResolver fileNames_;
  // The names extract --format flac writes them under, for the FLAC files among them.
  unpack::NameResolver flacNames_{unpack::OutputFormat::Flac};
  // Without a manifest: the keys of this bank's names that another bank's file may have, and
  // the numbered names beside them that may be this bank's, with the name they may stand for.
  std::set<std::string> ambiguous_;
  std::map<std::string, std::string> maybeOurs_;
  // With one: the identity of each record's file.
  std::vector<std::optional<platform::FileIdentity>> recordIdentities_;
  std::vector<Candidate> candidates_;
  unpack::OutputWriter writer_;
  // The stream files the comparisons read, by the path the bank names them with.
  std::map<std::string, platform::File> streamHandles_;

 public:
  // Hands the stream file's handle to the plan, which reads it on.
  std::optional<platform::File> TakeStreamHandle(const std::string& path) {
    const auto at = streamHandles_.find(path);
    if (at == streamHandles_.end()) return std::nullopt;
    platform::File handle = std::move(at->second);
    streamHandles_.erase(at);
    return handle;
  }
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
      flacNames_.Add(*e);
    }
  });
  fileNames_.Decide();
  flacNames_.Decide();
  if (walk.CutShort()) {
    Refusal refusal{Code::TableCutShort, bankPath,
                    "data appended to the bank would become entries"};
    refusal.EntryCount = walk.Header().EntryCount;
    refusal.EntriesRead = walk.EntriesRead();
    throw Refused{refusal};
  }
  plan.Inputs.push_back(walk.BankIdentity());
  plan.Stamp(bankPath);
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
    if (!status) continue;  // gone since the listing
    switch (status->Kind) {
      case platform::FileKind::Regular:
        out.push_back({path, rel, {}});
        break;
      case platform::FileKind::Directory:
        if (depth < kMaxDepth) ListLevel(path, rel, depth + 1, out);
        break;
      case platform::FileKind::Link:
        // Reading through a link is harmless: an edit kept elsewhere and linked in is taken.
        out.push_back({path, rel,
                       platform::QueryReadIdentity(path)
                           ? std::string()
                           : "is a link that leads to no regular file: it is left out"});
        break;
      case platform::FileKind::Other:
        out.push_back(
            {path, rel, "is not a regular file (a FIFO, a device or a socket): it is left out"});
        break;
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

// The file a name stands for, by the one rule for names. A FLAC file's name is read both as
// extract --format flac names its files and as the name of the WAV file it was made from
// ("door.flac" for "door.wav"): the two differ only where the FLAC names of two files meet (an
// in-bank "door" beside "door.wav"), and then the name stands for neither, `ambiguous` set.
const unpack::OutputNameTable::File* Planner::Resolve(std::string_view name,
                                                      bool* ambiguous) const {
  if (!IsFlacFile(std::string(name))) return fileNames_.Resolve(name);
  const std::size_t stem =
      name.size() - unpack::DescriptorOf(unpack::OutputFormat::Flac).Extension.size();
  const std::string asWavName =
      std::string(name.substr(0, stem)) +
      std::string(unpack::DescriptorOf(unpack::OutputFormat::Wav).Extension);
  const unpack::OutputNameTable::File* asFlac = flacNames_.Resolve(name);
  const unpack::OutputNameTable::File* asWav = fileNames_.Resolve(asWavName);
  if (asFlac != nullptr && asWav != nullptr && asFlac->Entries != asWav->Entries) {
    if (ambiguous != nullptr) *ambiguous = true;
    return nullptr;
  }
  return asFlac != nullptr ? asFlac : asWav;
}

// The entries a file stands for, by the one rule for names: the file extract writes under its
// name (a group file for each of its parts), else the in-bank sound whose entry name it is.
Matched Planner::Match(const Plan&, const FoundFile& file) const {
  Matched m;
  const unpack::OutputNameTable::File* named = Resolve(file.Relative, &m.Ambiguous);
  if (named == nullptr) return m;
  for (const std::int32_t i : named->Entries) m.Entries.push_back(static_cast<std::uint32_t>(i));
  // A group file of one part is that part's file: its length may change.
  m.Group = named->Given.Kind == unpack::OutputKind::GroupFile && m.Entries.size() > 1;
  return m;
}

namespace {

// The name without the "~N" (N from 2) that NumberedName puts before its last extension;
// nothing when it has none.
std::optional<std::string> UnnumberedName(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  const std::size_t end = dot == std::string_view::npos || dot == 0 ? name.size() : dot;
  const std::size_t tilde = name.rfind('~', end);
  if (tilde == std::string_view::npos || tilde + 1 >= end) return std::nullopt;
  const std::string_view digits = name.substr(tilde + 1, end - tilde - 1);
  if (digits.front() == '0' || digits == "1") return std::nullopt;
  for (const char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  return std::string(name.substr(0, tilde)).append(name.substr(end));
}

std::string KeyOf(std::string_view relative) { return platform::FileNameKey(relative); }

// A path with the alternate separator turned into the platform's, runs of separators made one
// and "." levels dropped, for comparing a path a manifest records with one found here.
std::string NormalisedPath(std::string_view path) {
  const char separator = platform::OutDirSeparator();
  std::string out;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && path[end] != separator &&
           path[end] != platform::OutDirAlternateSeparator()) {
      ++end;
    }
    const std::string_view level = path.substr(start, end - start);
    if (start == 0 && level.empty()) {
      out.push_back(separator);  // an absolute path
    } else if (!level.empty() && level != ".") {
      if (!out.empty() && out.back() != separator) out.push_back(separator);
      out.append(level);
    }
    start = end + 1;
  }
  return out;
}

}  // namespace

// Files that another bank's run may have written beside this bank's: where banks shared the
// directory, extract gave a later bank's file whose name an earlier bank took a numbered name.
// A numbered name that is none of this bank's, beside one of this bank's names, makes that name
// ambiguous: the file there may be another bank's, and this bank's may be the numbered one.
void Planner::FindAmbiguousNames(const std::vector<FoundFile>& files) {
  for (const FoundFile& file : files) {
    if (!file.Unusable.empty() || Resolve(file.Relative) != nullptr) continue;
    const std::optional<std::string> base = UnnumberedName(file.Relative);
    if (!base || Resolve(*base) == nullptr) continue;
    ambiguous_.insert(KeyOf(*base));
    maybeOurs_.emplace(KeyOf(file.Relative), *base);
  }
}

bool Planner::IsAmbiguous(const FoundFile& file) const {
  if (ambiguous_.empty()) return false;
  const std::optional<std::string> base = UnnumberedName(file.Relative);
  return ambiguous_.contains(KeyOf(base ? *base : file.Relative));
}

// The entries the manifest records a file for, when it records it for this bank.
Matched Planner::MatchByManifest(const Plan& plan, const FoundFile& file) {
  Matched m;
  const std::optional<platform::FileIdentity> identity = platform::QueryReadIdentity(file.Path);
  const ExtractedFile* record = nullptr;
  for (std::size_t i = 0; i < request_.Manifest->size() && record == nullptr; ++i) {
    const ExtractedFile& r = (*request_.Manifest)[i];
    if (identity ? platform::SameFile(recordIdentities_[i], identity)
                 : KeyOf(NormalisedPath(r.Path)) == KeyOf(NormalisedPath(file.Path))) {
      record = &r;
    }
  }
  if (record == nullptr) {
    Warn(WarningCode::NotInManifest, file.Path,
         "the manifest has no record of this file: it is left out", std::nullopt);
    return m;
  }
  const std::optional<platform::FileIdentity> bank = platform::QueryReadIdentity(record->Bank);
  const bool ours = bank ? *bank == plan.Inputs.front() : record->Bank == request_.Bank;
  if (!ours) {
    Warn(WarningCode::OtherBanks, file.Path,
         "the manifest records this file for another bank, " + show_(record->Bank) +
             ": it is left out",
         std::nullopt);
    return m;
  }
  const auto stale = [&] {
    Refuse(Code::NoSuchEntry, file.Path,
           "the manifest records this file for entries that no file of " + show_(request_.Bank) +
               " holds now: was the bank changed since it was extracted?");
  };
  if (record->Entries.empty()) stale();
  for (const std::uint32_t i : record->Entries) {
    if (i >= plan.Entries.size() || !(plan.Entries[i].IsInBank() || plan.Entries[i].IsStreamed())) {
      stale();
    }
  }
  m.Entries = record->Entries;
  if (m.Entries.size() > 1) {
    const unpack::OutputNameTable::File* group =
        fileNames_.GroupFiles().FileOf(static_cast<std::int32_t>(m.Entries.front()));
    if (group == nullptr || group->Given.Kind != unpack::OutputKind::GroupFile ||
        !std::equal(group->Entries.begin(), group->Entries.end(), m.Entries.begin(),
                    m.Entries.end())) {
      stale();
    }
    m.Group = true;
  }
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
      sound = OnFile(Code::WavUnreadable, file.Path, "cannot read " + SoundFileWords(file.Path),
                     [&] { return std::make_unique<NewSound>(file.Path, convert); });
    } catch (const audio::WavFormatError& bad) {
      Refuse(Code::WavUnusable, file.Path, std::string("cannot use the WAV file: ") + bad.what());
    } catch (const audio::FlacFormatError& bad) {
      Refuse(Code::WavUnusable, file.Path, std::string("cannot use the FLAC file: ") + bad.what());
    } catch (const ConversionError& bad) {
      Refuse(Code::NotConvertible, file.Path,
             std::string("cannot convert it to the entry's format: ") + bad.what());
    }
  };
  // A part whose stream file the run may not use is refused before it is read.
  for (const std::uint32_t index : entries) {
    const unpack::WalkEntry& e = plan.Entries[index];
    if (e.IsStreamed() && !request_.AllowOutsideStreams && platform::LeavesDirectory(e.Name)) {
      Refuse(Code::StreamOutside, request_.Bank,
             EntryText(index) + ": the stream file \"" + show_(e.Name) +
                 "\" lies outside the bank's directory (--allow-outside-streams lets replace use "
                 "it)");
    }
  }
  open(std::nullopt);
  plan.Inputs.push_back(OnFile(Code::WavUnreadable, file.Path,
                               "cannot query " + SoundFileWords(file.Path),
                               [&] { return sound->Identity(); }));
  plan.Stamp(file.Path);
  const SoundFormat wav = FormatOf(sound->Sound());
  const std::uint32_t wavBytes = sound->Sound().DataSize;
  const SoundFormat entry = EntryFormat(first.Entry, part);
  bool compare = false;
  const std::optional<PcmFormat> convert = TargetFor(wav, entry, part, file.Path, compare);
  if (convert) {
    try {
      sound->ConvertTo(*convert);
    } catch (const ConversionError& bad) {
      Refuse(Code::NotConvertible, file.Path,
             std::string("cannot convert it to the entry's format: ") + bad.what());
    }
  }
  const SoundFormat after = convert || compare ? entry : wav;
  const std::uint64_t newBytes = sound->Bytes();
  const PcmSource samples = [&sound](std::span<std::uint8_t> b) { return sound->Read(b); };
  // A part's new layout when the sound is in the part's format: re-encoded, it may be the part
  // an earlier run made of this very file.
  const auto layoutOf = [&](std::uint64_t frames, const StoredPart& stored) {
    std::optional<PartLayout> layout;
    if (compare && (after.Channels == 1 || after.Channels == 2)) {
      layout = LayOutPart(static_cast<std::uint16_t>(after.Channels), frames,
                          bank::ParseStreamHeader(stored.Header()));
    }
    return layout;
  };
  const std::uint64_t partFrame = FrameBytes(entry);

  const auto candidate = [&](std::uint32_t index, std::uint64_t produced, bool equal) {
    const unpack::WalkEntry& e = plan.Entries[index];
    Candidate c;
    c.Index = index;
    // The name extract writes it under alone: a part's own file, an in-bank sound's.
    const unpack::OutputNameTable::File* named =
        (IsFlacFile(file.Path) ? flacNames_ : fileNames_).OwnFileOf(e);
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

  if (!group && !part) {
    // In-bank data is compared as it is: a length of its own is a change, unread.
    const std::optional<std::uint64_t> held =
        OnFile(Code::BankUnreadable, request_.Bank, "cannot read the bank", [&] {
          if (!plan.BankLength) plan.BankLength = plan.Walk->Bank().Handle().Length();
          return bank::InBankBytesHeld(plan.Walk->DataAreaStart(), first.Entry, *plan.BankLength);
        });
    Candidate c;
    if (held && (*held != newBytes || !compare)) {
      c = candidate(entries.front(), *held, false);
      c.Changed = true;
    } else {
      CompareSink sink(sound.get());
      Compare(plan, entries.front(), sink);
      c = candidate(entries.front(), sink.Produced(), sink.Equal());
      if (sink.Produced() != newBytes) c.Changed = true;
    }
    c.FramesAfter = FramesIn(newBytes, after);
    c.Make.Bytes = newBytes;
    candidates_.push_back(std::move(c));
    return;
  }

  // The parts as their stream files hold them, each stream file opened once for the run.
  std::vector<StoredPart> stored;
  std::uint64_t oldFrames = 0;
  for (const std::uint32_t index : entries) {
    const unpack::WalkEntry& e = plan.Entries[index];
    OnFile(Code::StreamUnreadable, e.StreamFile,
           "cannot read " + EntryText(index) + " to compare it with the new file",
           [&] { stored.emplace_back(StreamHandle(e), e.Entry); });
    oldFrames += stored.back().PcmBytes() / partFrame;
  }
  const auto compared = [&](std::size_t k, std::uint64_t bytes, bool readAll) {
    if (!compare) return PartMatch::None;
    return OnFile(Code::StreamUnreadable, plan.Entries[entries[k]].StreamFile,
                  "cannot read " + EntryText(entries[k]) + " to compare it with the new file", [&] {
                    return MatchStoredPart(samples, bytes, stored[k],
                                           layoutOf(bytes / partFrame, stored[k]), readAll);
                  });
  };
  const auto partCandidate = [&](std::size_t k, PartMatch match) {
    Candidate c = candidate(entries[k], stored[k].PcmBytes(), match != PartMatch::None);
    c.MadeFrom = match == PartMatch::Encoded;
    return c;
  };

  if (!group) {
    Candidate c = partCandidate(0, compared(0, newBytes, false));
    c.FramesAfter = FramesIn(newBytes, after);
    c.Make.Bytes = newBytes;
    candidates_.push_back(std::move(c));
    return;
  }

  // A group file: split at the frames the old parts decode to, each part compared in turn with
  // the next stretch of the file.
  const std::uint64_t newFrames = FramesIn(newBytes, after);
  if (newFrames != oldFrames) {
    Refuse(Code::GroupLengthChanged, file.Path,
           "the group file's length changed (" + std::to_string(newFrames) + " frames, was " +
               std::to_string(oldFrames) +
               "), so it cannot be split into its parts: extract with --parts to change the "
               "length of a part");
  }
  std::uint64_t at = 0;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const std::uint64_t bytes = stored[k].PcmBytes() / partFrame * partFrame;
    Candidate c = partCandidate(k, compared(k, bytes, true));
    c.FramesAfter = c.FramesBefore;
    c.Make.Skip = at;
    c.Make.Bytes = c.FramesAfter * FrameBytes(after);
    at += c.Make.Bytes;
    candidates_.push_back(std::move(c));
  }
}

// The one handle of the run on the stream file a part's entry names, opened at its first need.
platform::File& Planner::StreamHandle(const unpack::WalkEntry& e) {
  auto at = streamHandles_.find(e.StreamFile);
  if (at == streamHandles_.end()) {
    at = streamHandles_.emplace(e.StreamFile, bank::OpenStreamFile(request_.Bank, e.Entry)).first;
  }
  return at->second;
}

// Takes one changed file per entry, and refuses an entry two changed files stand for.
void Planner::Choose(Plan& plan) {
  std::stable_sort(candidates_.begin(), candidates_.end(),
                   [](const Candidate& a, const Candidate& b) { return a.Index < b.Index; });
  for (std::size_t i = 0; i < candidates_.size();) {
    std::size_t end = i;
    const Candidate* changed = nullptr;
    const Candidate* madeFrom = nullptr;
    std::vector<std::string> files;
    while (end < candidates_.size() && candidates_[end].Index == candidates_[i].Index) {
      if (candidates_[end].Changed) {
        if (changed == nullptr) changed = &candidates_[end];
        files.push_back(candidates_[end].File);
      } else if (candidates_[end].MadeFrom && madeFrom == nullptr) {
        madeFrom = &candidates_[end];
      }
      ++end;
    }
    if (changed != nullptr && madeFrom != nullptr) {
      // The part is an edit an earlier run took from one file, and another file would change it
      // again: a newer edit, or a file extracted before that run. Nothing here can tell which.
      result_.Refusals.push_back(
          {Code::TwoFilesForOneEntry, request_.Bank,
           EntryText(candidates_[i].Index) + ": " + show_(changed->File) + " would change it, " +
               "but the bank holds the part an earlier replace made of " + show_(madeFrom->File) +
               ": keep one of them (extract again for a file of the bank as it is now)"});
    } else if (files.size() > 1) {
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
  // Each stream path the table names, opened once: the stream file it reaches, or none where -o
  // leaves it out.
  std::map<std::string, StreamPlan*> byPath;

  for (const unpack::WalkEntry& e : plan.Entries) {
    if (!e.IsStreamed()) continue;
    const auto index = static_cast<std::uint32_t>(e.Index);
    const auto change = changeOf.find(index);
    const bool changedPart = change != changeOf.end();
    if (request_.InPlace && !changedPart) continue;
    const std::string entryText = EntryText(index);
    const std::string unreadable = "cannot read the stream file of " + entryText;
    const std::string streamName = bank::EntryFileName(e.Entry);
    const std::string& streamPath = e.StreamFile;
    const auto known = byPath.find(streamPath);
    if (known != byPath.end() && (known->second != nullptr || !changedPart)) {
      if (changedPart) known->second->NewParts.push_back(change->second);
      continue;
    }
    // A stream file that only unchanged parts read, which -o cannot copy, is left for the user
    // to copy: the edit does not need it.
    const auto leaveOut = [&](const std::string& why) {
      byPath[streamPath] = nullptr;
      Warn(WarningCode::StreamNotCopied, streamPath,
           entryText + ": " + why +
               ", so it is not copied into the output directory: the new "
               "bank reads it at \"" +
               show_(streamName) + "\" beside itself",
           index);
    };
    const bool outside = platform::LeavesDirectory(streamName);
    if (outside && !request_.AllowOutsideStreams) {
      if (!changedPart) {
        leaveOut(
            "the stream file lies outside the bank's directory (--allow-outside-streams "
            "copies it)");
        continue;
      }
      Try([&] {
        Refuse(Code::StreamOutside, request_.Bank,
               entryText + ": the stream file \"" + show_(streamName) +
                   "\" lies outside the bank's directory (--allow-outside-streams lets replace "
                   "use it)");
      });
      continue;
    }
    std::optional<platform::File> opened = TakeStreamHandle(streamPath);
    std::string openFailure;
    if (!opened) {
      try {
        opened.emplace(bank::OpenStreamFile(request_.Bank, e.Entry));
      } catch (const platform::IoError& failure) {
        openFailure = platform::FailureReason(failure);
      }
    }
    if (!opened) {
      if (!changedPart) {
        leaveOut("the stream file cannot be read: " + openFailure);
      } else {
        Try([&] { Refuse(Code::StreamUnreadable, streamPath, unreadable + ": " + openFailure); });
      }
      continue;
    }
    Try([&] {
      platform::File& stream = *opened;
      const platform::FileIdentity identity =
          OnFile(Code::StreamUnreadable, streamPath, unreadable, [&] { return stream.Identity(); });
      auto same = std::find_if(plan.Streams.begin(), plan.Streams.end(),
                               [&](const StreamPlan& s) { return s.Identity == identity; });
      if (same == plan.Streams.end()) {
        if (identity == plan.Inputs.front()) {
          Refuse(Code::StreamIsTheBank, streamPath, "the stream file is the bank itself");
        }
        StreamPlan s;
        s.Name = streamName;
        s.Path = streamPath;
        s.Identity = identity;
        s.Outside = outside;
        s.FirstEntry = index;
        OnFile(Code::StreamUnreadable, streamPath, unreadable, [&] {
          s.Lock = LockForTheRun(Code::StreamUnreadable, streamPath, unreadable,
                                 "another sb0 replace is changing this stream file");
          if (s.Lock.Identity() != s.Identity) {
            throw platform::IoError::Refusal("the file was replaced while it was read");
          }
          s.Length = stream.Length();
          s.AppendAt = s.Length;
        });
        plan.Stamp(streamPath);
        plan.Inputs.push_back(s.Identity);
        s.Handle = std::move(stream);
        plan.Streams.push_back(std::move(s));
        same = std::prev(plan.Streams.end());
      }
      byPath[streamPath] = &*same;
      if (changedPart) same->NewParts.push_back(change->second);
    });
  }
  // The old headers of the changed parts, read through the one handle of each stream file.
  for (StreamPlan& s : plan.Streams) {
    for (const std::size_t n : s.NewParts) {
      PlannedChange& change = plan.Changes[n];
      Try([&] {
        OnFile(Code::StreamUnreadable, s.Path,
               "cannot read the stream file of " + EntryText(change.From.Index), [&] {
                 s.Handle.Seek(change.Before.DataOffset);
                 s.Handle.ReadUpTo(change.OldHeader);
               });
      });
    }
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
    if (change.Reuse) {
      after.DataOffset = change.Reuse->DataOffset;
      after.DataSize = change.Reuse->DataSize;
      after.BitsPerSample = 16;
    }
    if (plan.Entries[c.Index].IsStreamed()) continue;
    const std::uint64_t start = rewrite.AppendedDataStart() + appended;
    RefusePastSeekLimit(request_.Bank, EntryText(c.Index) + ": ", "data", start);
    RefuseInBankTooLarge(c.File, c.Make.Bytes);
    after.DataOffset = static_cast<std::uint32_t>(rewrite.AppendedDataOffset() + appended);
    after.DataSize = static_cast<std::uint32_t>(c.Make.Bytes);
    appended += c.Make.Bytes;
  }
  for (StreamPlan& s : plan.Streams) {
    std::uint64_t end = s.AppendAt;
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
    // A single replace takes the sound it is given, in its format and length: the user chose
    // it. An extracted file that comes back otherwise is worth a word.
    if (!request_.Wav.empty()) continue;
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
    Warn(WarningCode::GroupingChanges, request_.Bank, EntryText(*first) + ": " + *regrouped, first);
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
  Try([&] { RefuseTargetInTheWay(plan.BankTarget); });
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

// -o into a directory that already holds a stream file of the new bank: a mod folder that an
// earlier run wrote another bank into, whose new parts were appended to that copy. Copying the
// original over it would take those parts from that bank, so the copy is built on instead when it
// is the original followed by appended bytes, and refused otherwise.
void Planner::ExamineCopies(Plan& plan) {
  if (request_.InPlace) return;
  for (StreamPlan& s : plan.Streams) {
    if (s.Target.empty()) continue;
    const std::optional<platform::FileStatus> status = platform::QueryFileStatus(s.Target);
    if (!status) continue;
    if (platform::NamesOneOf(s.Target, plan.Inputs)) continue;  // refused as an input
    Try([&] {
      if (status->Kind != platform::FileKind::Regular) {
        Refuse(Code::CopyDiffers, s.Target,
               "is not a regular file, where -o would write the stream file " + show_(s.Path));
      }
      const std::string unreadable = "cannot read the stream file in the output directory";
      s.TargetLock = LockForTheRun(Code::StreamUnreadable, s.Target, unreadable,
                                   "another sb0 replace is changing this stream file");
      const bool same = OnFile(Code::StreamUnreadable, s.Target, unreadable, [&] {
        platform::File copy = platform::File::OpenForReading(s.Target);
        if (copy.Identity() != s.TargetLock.Identity()) {
          throw platform::IoError::Refusal("the file was replaced while it was read");
        }
        const bool begins = BeginsWith(copy, s.Handle, s.Length);
        s.AppendAt = copy.Length();
        return begins;
      });
      if (!same) {
        Refuse(Code::CopyDiffers, s.Target,
               "is not " + show_(s.Path) +
                   " with parts appended after it, so -o cannot build on it, and copying the "
                   "original over it would take their sounds from the banks written there "
                   "before: remove it, or write into another directory");
      }
      s.BuildsOn = true;
    });
  }
}

// Says why a file that stands for no entry is left out.
void Planner::LeaveOut(const FoundFile& file) {
  if (const auto base = maybeOurs_.find(KeyOf(file.Relative)); base != maybeOurs_.end()) {
    Warn(WarningCode::MaybeThisBanks, file.Path,
         "may be " + show_(request_.Bank) + "'s " + show_(base->second) +
             ", written under a numbered name where banks shared the directory: it is left out "
             "(give --manifest FILE, the manifest extract wrote, to tell the banks' files apart)",
         std::nullopt);
    return;
  }
  // Another format under the name of an entry's file: "door.ogg" beside "door.wav".
  const std::size_t dot = file.Relative.rfind('.');
  if (dot != std::string::npos && dot > 0) {
    const std::string asWav = file.Relative.substr(0, dot) + ".wav";
    if (!platform::FoldAsciiCase(file.Relative).ends_with(".wav") && !IsFlacFile(file.Relative) &&
        fileNames_.Resolve(asWav) != nullptr) {
      Warn(WarningCode::OtherFormat, file.Path,
           "is in another format than replace reads (PCM WAV and FLAC files, as extract writes "
           "them): it is left out; put the sound in " +
               show_(asWav) + " to replace that file's sound",
           std::nullopt);
      return;
    }
  }
  Warn(WarningCode::UnmatchedWav, file.Path,
       "no entry of " + show_(request_.Bank) + " answers to this file's name: it is left out",
       std::nullopt);
}

// The entries the one change of a single replace is for: the entry by its index (a streamed
// part alone), or the file the name stands for.
Matched Planner::MatchOneChange(const Plan& plan) {
  const std::size_t count = plan.Entries.size();
  Matched m;
  if (request_.Entry) {
    const std::uint32_t index = *request_.Entry;
    if (index >= count) {
      Refuse(Code::NoSuchEntry, request_.Bank,
             "there is no entry " + std::to_string(index) + ": the bank has " +
                 std::to_string(count) + " entries");
    }
    const unpack::WalkEntry& e = plan.Entries[index];
    if (!e.IsInBank() && !e.IsStreamed()) {
      Refuse(Code::NotASound, request_.Bank,
             EntryText(index) + " has Kind " + std::to_string(e.Entry.Kind) +
                 ": only sounds (Kind 1) can be replaced");
    }
    m.Entries.push_back(index);
    return m;
  }
  bool ambiguous = false;
  const unpack::OutputNameTable::File* named = Resolve(request_.Name, &ambiguous);
  if (ambiguous) {
    Refuse(Code::AmbiguousName, request_.Bank,
           "\"" + show_(request_.Name) +
               "\" names one file as extract --format flac names them and another as the FLAC "
               "form of a WAV file's name: give --entry N (sb0 list shows the entries)");
  }
  if (named == nullptr) {
    unpack::CloseNames close(request_.Name);
    fileNames_.OfferNames(close);
    Refusal refusal{Code::NoSuchEntry, request_.Bank,
                    "no in-bank sound or streamed part is named \"" + show_(request_.Name) +
                        "\" (give --entry N; sb0 list shows the entries)" +
                        unpack::DidYouMean(close.Names(), show_)};
    refusal.CloseNames = close.Names();
    throw Refused{refusal};
  }
  for (const std::int32_t i : named->Entries) m.Entries.push_back(static_cast<std::uint32_t>(i));
  m.Group = named->Given.Kind == unpack::OutputKind::GroupFile;
  return m;
}

// -o into a directory where an earlier run put this bank and built on its stream file: a part
// that run made of the same file (encoded again, it is that part, byte for byte) is taken again
// from the copy, so that putting a bank back once more appends nothing for what did not change
// since.
void Planner::ReuseEarlierParts(Plan& plan) {
  if (request_.InPlace || plan.BankTarget.empty() ||
      std::none_of(plan.Streams.begin(), plan.Streams.end(),
                   [](const StreamPlan& s) { return s.BuildsOn && !s.NewParts.empty(); })) {
    return;
  }
  // The bank the earlier run wrote: its entries, where its table is this bank's in length.
  std::vector<bank::BankEntry> earlier;
  try {
    unpack::BankWalk walk(plan.BankTarget);
    if (!walk.VersionAccepted()) return;
    while (const unpack::WalkEntry* e = walk.Next()) earlier.push_back(e->Entry);
    if (walk.CutShort() || earlier.size() != plan.Entries.size()) return;
  } catch (const platform::IoError&) {
    return;  // nothing there to take again
  }
  for (StreamPlan& s : plan.Streams) {
    if (!s.BuildsOn || s.NewParts.empty()) continue;
    OnFile(Code::StreamUnreadable, s.Target, "cannot read the stream file in the output directory",
           [&] {
             platform::File copy = platform::File::OpenForReading(s.Target);
             if (copy.Identity() != s.TargetLock.Identity()) return;
             RecipeReader reader;
             std::vector<std::size_t> left;
             for (const std::size_t n : s.NewParts) {
               PlannedChange& change = plan.Changes[n];
               const Candidate& c = change.From;
               const bank::BankEntry& there = earlier[c.Index];
               const bool candidate =
                   there.Location == 1 && bank::EntryFileName(there) == s.Name &&
                   there.DataOffset >= s.Length &&
                   std::uint64_t{there.DataOffset} + there.DataSize <= s.AppendAt &&
                   there.SampleRate == c.After.SampleRate && there.Channels == c.After.Channels;
               // Encoded again with that part's header (whose bytes the reader leaves alone are
               // the old part's, as here), the file gives that part: it is what this run would
               // append. Or the file is that part decoded, which sb0decode gives back exactly.
               bool same = false;
               if (candidate) {
                 StoredPart stored(copy, there);
                 std::uint64_t bytes = c.Make.Bytes;
                 same = MatchStoredPart(
                            RecipeBytes(reader.At(c.Make), bytes), c.Make.Bytes, stored,
                            LayOutPart(static_cast<std::uint16_t>(c.After.Channels), c.FramesAfter,
                                       bank::ParseStreamHeader(stored.Header())),
                            true) != PartMatch::None;
               }
               if (same) {
                 change.Reuse = there;
               } else {
                 left.push_back(n);
               }
             }
             s.NewParts = std::move(left);
           });
  }
}

void Planner::Make(Plan& plan) {
  ScanBank(plan);
  if (!request_.Wav.empty()) {
    const Matched matched = MatchOneChange(plan);
    Assess(plan, FoundFile{request_.Wav, request_.Wav, {}}, matched);
    Choose(plan);
    if (plan.Changes.empty()) return;
    PlanRest(plan);
    return;
  }
  std::vector<FoundFile> files;
  Try([&] { files = ListFrom(); });
  if (request_.Manifest) {
    for (const ExtractedFile& r : *request_.Manifest) {
      recordIdentities_.push_back(platform::QueryReadIdentity(r.Path));
    }
  } else {
    FindAmbiguousNames(files);
  }
  // The file of each form found for an output: a WAV and a FLAC file for one are refused.
  std::map<std::vector<std::uint32_t>, std::array<const FoundFile*, 2>> forms;
  for (const FoundFile& file : files) {
    if (!file.Unusable.empty()) {
      Warn(WarningCode::NotARegularFile, file.Path, file.Unusable, std::nullopt);
      continue;
    }
    Matched matched;
    if (request_.Manifest) {
      if (!Try([&] { matched = MatchByManifest(plan, file); })) continue;
      if (matched.Entries.empty()) continue;
    } else {
      matched = Match(plan, file);
    }
    if (matched.Ambiguous) {
      result_.Refusals.push_back(
          {Code::AmbiguousName, file.Path,
           "this name stands for one file as extract --format flac names them and for another "
           "as the FLAC form of a WAV file's name: give --manifest FILE, the manifest extract "
           "wrote, or rename the file"});
      continue;
    }
    if (matched.Entries.empty()) {
      LeaveOut(file);
      continue;
    }
    std::array<const FoundFile*, 2>& both = forms[matched.Entries];
    const bool flac = IsFlacFile(file.Path);
    if (const FoundFile* other = both[flac ? 0 : 1]) {
      result_.Refusals.push_back(
          {Code::TwoFormatsOfOneFile, file.Path,
           "this file and " + show_(other->Path) + " both stand for " +
               (matched.Entries.size() == 1 ? EntryText(matched.Entries.front())
                                            : "entries " + std::to_string(matched.Entries.front()) +
                                                  " to " + std::to_string(matched.Entries.back())) +
               ", one in FLAC and one in WAV: it is ambiguous which holds the sound; keep one of "
               "them"});
      continue;
    }
    both[flac ? 1 : 0] = &file;
    const std::size_t before = candidates_.size();
    Try([&] { Assess(plan, file, matched); });
    if (request_.Manifest || !IsAmbiguous(file)) continue;
    // Unchanged, the file is this bank's sound whoever wrote it; changed, it may be another's.
    const bool changes =
        std::any_of(candidates_.begin() + static_cast<std::ptrdiff_t>(before), candidates_.end(),
                    [](const Candidate& c) { return c.Changed; });
    if (!changes) continue;
    candidates_.resize(before);
    result_.Refusals.push_back(
        {Code::AmbiguousName, file.Path,
         "this name may be another bank's file: the directory holds numbered names of it that "
         "are none of " +
             show_(request_.Bank) +
             "'s, as extract gives them where banks share a directory, so this bank's file may be "
             "one of those (give --manifest FILE, the manifest extract wrote, to tell the banks' "
             "files apart)"});
  }
  Choose(plan);
  // Nothing to change: nothing is written, so no stream file needs to be reached.
  if (plan.Changes.empty()) return;
  PlanRest(plan);
}

// What the changes need: the stream files, the new bank's fields, the targets.
void Planner::PlanRest(Plan& plan) {
  // A file left out as unchanged gives the new bank nothing, whatever becomes of it: only the
  // bank and the files of the changes must stay as they were read.
  std::set<std::string> used{request_.Bank};
  for (const PlannedChange& change : plan.Changes) used.insert(change.From.File);
  std::erase_if(plan.Stamps, [&used](const auto& stamp) { return !used.contains(stamp.first); });
  PlanStreams(plan);
  plan.Rewrite.emplace(OnFile(Code::BankUnreadable, request_.Bank, "cannot read the bank",
                              [&] { return bank::BankRewrite(plan.Walk->Bank().Handle()); }));
  PlanTargets(plan);
  ExamineCopies(plan);
  Try([&] { ReuseEarlierParts(plan); });
  Try([&] { PlanBank(plan, *plan.Rewrite); });
  WarnOfChanges(plan);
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
  if (request.InPlace) {
    // The new bank takes the place of the old one with the old one's access rules.
    OnFile(Code::WriteFailed, newBank.TemporaryName(),
           "cannot give the new bank the bank's permissions",
           [&] { platform::KeepAccessRules(bankPath, newBank.TemporaryName()); });
  }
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

  // Each new part, in table order, to the end of its stream file. The parts of one group file
  // come from one read of it (and one conversion), each taken on from where the last ended.
  RecipeReader reader;
  const auto appendParts = [&](const StreamPlan& s, const ByteSink& out) {
    for (const std::size_t n : s.NewParts) {
      const PlannedChange& change = plan.Changes[n];
      std::uint64_t left = change.From.Make.Bytes;
      WritePart(RecipeBytes(reader.At(change.From.Make), left), change.Layout, change.OldHeader,
                out);
    }
  };

  if (request.InPlace) {
    std::list<platform::File> streams;
    std::list<platform::AppendGuard> guards;
    for (const StreamPlan& s : plan.Streams) {
      if (s.NewParts.empty()) continue;
      RefuseChangedInputs(plan, [&s](const std::string& name) { return name != s.Path; });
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
    // The stream files were changed by the run itself, and checked before.
    RefuseChangedInputs(plan, [&plan](const std::string& name) {
      return std::any_of(plan.Streams.begin(), plan.Streams.end(), [&](const StreamPlan& s) {
        return !s.NewParts.empty() && s.Path == name;
      });
    });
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
  std::list<platform::File> copies;
  std::list<platform::AppendGuard> guards;
  for (StreamPlan& s : plan.Streams) {
    if (s.BuildsOn) {
      if (s.NewParts.empty()) continue;
      platform::File& copy = copies.emplace_back(
          OnFile(Code::WriteFailed, s.Target, "cannot open the stream file for writing",
                 [&] { return platform::File::OpenForUpdate(s.Target); }));
      OnFile(Code::WriteFailed, s.Target, "cannot append the new parts", [&] {
        if (copy.Identity() != s.TargetLock.Identity() || copy.Length() != s.AppendAt) {
          throw platform::IoError::Refusal("the stream file changed while it was read");
        }
        guards.emplace_back(copy, s.AppendAt);
        appendParts(s, [&copy](std::span<const std::uint8_t> bytes) { copy.Append(bytes); });
        copy.Sync();
      });
      continue;
    }
    platform::StagedFile& staged = newStreams.emplace_back(Stage(s.Target));
    OnFile(Code::WriteFailed, staged.TemporaryName(), "cannot write the new stream file", [&] {
      platform::File& to = staged.Handle();
      platform::CopyFileContents(s.Handle, to);
      if (to.Length() != s.Length) {
        throw platform::IoError::Refusal("the stream file changed while it was read");
      }
      appendParts(s, [&to](std::span<const std::uint8_t> bytes) { to.WriteStrict(bytes); });
    });
    Finish(staged);
  }
  // Every target as the renames need it, before the first: a copy that appeared since the plan
  // was made may hold another bank's parts and is never renamed over.
  for (const platform::StagedFile& staged : newStreams) {
    if (platform::QueryFileStatus(staged.FinalName())) {
      Refuse(Code::CopyDiffers, staged.FinalName(),
             "appeared while the run wrote its new copy: another run may have written it");
    }
  }
  RefuseTargetInTheWay(plan.BankTarget);
  RefuseChangedInputs(plan, {});
  {
    const platform::InterruptsHeld held;
    // The new copies are put in place first, where nothing was; if a later rename fails they
    // are removed again, so that the output directory is as it was.
    std::vector<std::string> placed;
    try {
      for (platform::StagedFile& staged : newStreams) {
        Commit(staged);
        placed.push_back(staged.FinalName());
      }
      Commit(newBank);
    } catch (Refused&) {
      for (const std::string& name : placed) platform::RemoveFile(name);
      throw;
    }
    for (platform::AppendGuard& guard : guards) guard.Release();
  }
  for (platform::File& copy : copies) {
    OnFile(Code::WriteFailed, bankPath, "cannot close a stream file", [&] { copy.Close(); });
  }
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
        s.NewParts.empty() ? s.AppendAt : plan.Changes[s.NewParts.front()].After.DataOffset;
    result.Streams.push_back({s.Path, s.Target, at, s.BuildsOn, s.NewParts.size()});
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
