// sb0 replace: an in-bank sound's data appended to the bank, or a streamed part encoded and
// appended to its stream file, and the entry's fields rewritten; every other byte stays.
#include "sb0/replace.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <map>
#include <memory>
#include <sstream>
#include <utility>

#include "audio/adpcm_encoder.h"
#include "audio/wav_reader.h"
#include "audio/wav_writer.h"
#include "bank/bank_path.h"
#include "bank/bank_reader.h"
#include "bank/bank_writer.h"
#include "bank/stream_part.h"
#include "platform/byte_order.h"
#include "platform/directory.h"
#include "platform/error_text.h"
#include "platform/file_lock.h"
#include "platform/file_size.h"
#include "platform/file_status.h"
#include "platform/interrupt.h"
#include "platform/io_error.h"
#include "platform/path_rules.h"
#include "platform/resolved_path.h"
#include "platform/staged_file.h"
#include "sb0/command.h"
#include "sb0/messages.h"
#include "sb0/text.h"
#include "unpack/names.h"
#include "unpack/output_dir.h"
#include "unpack/planner.h"

namespace sb0::companion {

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;
// Frames encoded at a time: an even number, so that a mono piece is whole code bytes.
constexpr std::size_t kFrameChunk = 1 << 16;

// Why the command stops: the file it is about and what is wrong, as the user reads it.
struct Refused {
  std::string File;
  std::string What;
};

[[noreturn]] void Refuse(const std::string& file, const std::string& what) {
  throw Refused{file, what};
}

// Runs one step; a platform failure becomes a refusal about `file` with the system's reason.
template <typename Step>
auto OnFile(const std::string& file, const std::string& what, Step step) {
  try {
    return step();
  } catch (const platform::IoError& failure) {
    Refuse(file, what + ": " + platform::FailureReason(failure));
  }
}

// The bank as the extraction reads it, every entry of it, and the bank still open for its copy.
struct ScannedBank {
  std::optional<bank::Bank> Bank;
  platform::FileIdentity Identity;
  std::vector<bank::BankEntry> Entries;
};

// What sb0decode writes each entry to, with a part's number k within its group (from 1).
struct EntryOutput {
  unpack::EntryPlan Plan;
  std::int32_t PartNumber = 0;
};

std::vector<EntryOutput> PlanEntries(const std::string& bankPath,
                                     const std::vector<bank::BankEntry>& entries) {
  unpack::EntryPlanner planner(unpack::BankBaseName(bankPath));
  std::vector<EntryOutput> outputs;
  std::int32_t k = 0;
  for (const bank::BankEntry& entry : entries) {
    EntryOutput o{planner.Plan(entry), 0};
    if (o.Plan.Role == bank::EntryRole::StreamedPart) {
      k = o.Plan.StartsGroup ? 1 : k + 1;
      o.PartNumber = k;
    }
    outputs.push_back(std::move(o));
  }
  return outputs;
}

ScannedBank ScanBank(const std::string& bankPath) {
  return OnFile(bankPath, "cannot read the bank", [&] {
    ScannedBank scanned;
    bank::Bank& bank = scanned.Bank.emplace(bank::Bank::OpenBank(bankPath));
    scanned.Identity = bank.Identity();
    const bank::BankHeader header = bank.ReadBankHeader();
    if (!bank::IsAcceptedVersion(header.Version)) {
      Refuse(bankPath, VersionNotAccepted(header.Version));
    }
    if (header.EntryCount <= 0) Refuse(bankPath, "the bank has no entries");
    bank.SeekEntryTable(header);
    while (const bank::BankEntry* entry = bank.ReadBankEntry()) scanned.Entries.push_back(*entry);
    // Bytes appended to such a bank would be read as the table's missing entries.
    if (bank.TableCutShort()) {
      Refuse(bankPath, TableCutShort(header.EntryCount, bank.EntriesRead()) +
                           "; data appended to the bank would become entries");
    }
    return scanned;
  });
}

// The entry the user names: by index, or by an in-bank entry's name, its output file name, or
// a streamed part's file name as `sb0 extract --parts` writes it.
std::size_t SelectEntry(const ReplaceOptions& options, const ScannedBank& scanned,
                        const std::vector<EntryOutput>& outputs) {
  const std::size_t count = scanned.Entries.size();
  if (options.Entry) {
    if (*options.Entry >= count) {
      Refuse(options.Bank, "there is no entry " + std::to_string(*options.Entry) +
                               ": the bank has " + std::to_string(count) + " entries");
    }
    return *options.Entry;
  }
  const std::string& name = options.Name;
  std::vector<std::size_t> matches;
  for (std::size_t i = 0; i < count; ++i) {
    const EntryOutput& o = outputs[i];
    const bool match =
        (o.Plan.Role == bank::EntryRole::InBankSound &&
         (bank::EntryFileName(scanned.Entries[i]) == name || o.Plan.FileName == name)) ||
        (o.Plan.Role == bank::EntryRole::StreamedPart &&
         unpack::PartFileName(o.Plan.FileName, o.PartNumber) == name);
    if (match) matches.push_back(i);
  }
  if (matches.empty()) {
    Refuse(options.Bank, "no in-bank sound or streamed part is named \"" + EscapeBytes(name) +
                             "\" (give --entry N; sb0 list shows the entries)");
  }
  if (matches.size() > 1) {
    std::string list;
    for (const std::size_t i : matches) list += (list.empty() ? "" : ", ") + std::to_string(i);
    Refuse(options.Bank, "\"" + EscapeBytes(name) + "\" names entries " + list +
                             ": give --entry N to choose one");
  }
  return matches.front();
}

std::string FieldChanges(const bank::BankEntry& before, const bank::BankEntry& after) {
  const auto field = [](const char* name, auto a, auto b) {
    return std::string(name) + " " + std::to_string(a) + " -> " + std::to_string(b);
  };
  return field("DataOffset", before.DataOffset, after.DataOffset) + ", " +
         field("DataSize", before.DataSize, after.DataSize) + ", " +
         field("SampleRate", before.SampleRate, after.SampleRate) + ", " +
         field("BitsPerSample", before.BitsPerSample, after.BitsPerSample) + ", " +
         field("Channels", before.Channels, after.Channels);
}

// The group files that hold any of `affected`, each with its entries, in table order.
std::string GroupList(const std::vector<EntryOutput>& outputs, const std::vector<bool>& affected) {
  std::vector<std::string> names;
  std::map<std::string, std::vector<std::size_t>> entries;
  for (std::size_t i = 0; i < outputs.size(); ++i) {
    if (outputs[i].Plan.Role != bank::EntryRole::StreamedPart) continue;
    const std::string& name = outputs[i].Plan.FileName;
    if (affected[i] && std::find(names.begin(), names.end(), name) == names.end()) {
      names.push_back(name);
    }
    entries[name].push_back(i);
  }
  std::string text;
  for (const std::string& name : names) {
    const std::vector<std::size_t>& held = entries[name];
    text += (text.empty() ? "" : ", ") + EscapeBytes(name) +
            (held.size() == 1 ? " (entry " : " (entries ");
    for (std::size_t j = 0; j < held.size(); ++j) {
      text += (j == 0 ? "" : ", ") + std::to_string(held[j]);
    }
    text += ")";
  }
  return text;
}

// A warning when the new format puts streamed parts in other group files than before. Named
// are the group files, before and after, of every part whose file changes and of the parts that
// shared a group file with one.
std::optional<std::string> GroupingChange(const std::vector<EntryOutput>& before,
                                          const std::vector<EntryOutput>& after) {
  std::vector<bool> affected(before.size(), false);
  bool any = false;
  for (std::size_t i = 0; i < before.size(); ++i) {
    if (before[i].Plan.FileName == after[i].Plan.FileName) continue;
    any = true;
    for (std::size_t j = 0; j < before.size(); ++j) {
      if (before[j].Plan.Role != bank::EntryRole::StreamedPart) continue;
      affected[j] = affected[j] || j == i || before[j].Plan.FileName == before[i].Plan.FileName ||
                    after[j].Plan.FileName == after[i].Plan.FileName;
    }
  }
  if (!any) return std::nullopt;
  return "its new format differs from its neighbours', so sb0decode groups the streamed parts "
         "otherwise: before, " +
         GroupList(before, affected) + "; after, " + GroupList(after, affected);
}

// The 16-bit samples in little-endian bytes.
void ToSamples(std::span<const std::uint8_t> bytes, std::vector<std::int16_t>& samples) {
  samples.resize(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(GetLe16(bytes, 2 * i));
  }
}

// Where the new bytes go: a file built beside its final name and renamed over it at the end,
// or an existing stream file appended to and cut back on failure.
class Output {
 public:
  virtual ~Output() = default;
  virtual void Append(std::span<const std::uint8_t> bytes) = 0;
};

class AppendOutput final : public Output {
 public:
  explicit AppendOutput(platform::File& file) : file_(file) {}
  void Append(std::span<const std::uint8_t> bytes) override { file_.Append(bytes); }

 private:
  platform::File& file_;
};

class FileOutput final : public Output {
 public:
  explicit FileOutput(platform::File& file) : file_(file) {}
  void Append(std::span<const std::uint8_t> bytes) override { file_.WriteStrict(bytes); }

 private:
  platform::File& file_;
};

// Copies a whole file to `out`.
void CopyFile(const std::string& from, Output& out) {
  platform::File in = platform::File::OpenForReading(from);
  std::vector<std::uint8_t> buffer(kCopyChunk);
  while (const std::size_t got = in.ReadUpTo(buffer)) out.Append(std::span(buffer).first(got));
  in.Close();
}

// The new part's layout, worked out from the WAV's header before anything is written.
struct PartLayout {
  bool Stereo = false;
  std::uint32_t LeadInFrames = 0;
  std::uint64_t EncodedSamples = 0;  // after the lead-in, a mono count padded to even
  std::uint64_t DataSize = 0;        // 28 + lead-in bytes + code bytes
};

PartLayout LayOutPart(const audio::WavSound& sound, const bank::StreamHeader& old) {
  PartLayout p;
  p.Stereo = sound.Channels == 2;
  const std::uint64_t frames = sound.DataSize / sound.BlockAlign;
  p.LeadInFrames = static_cast<std::uint32_t>(std::min<std::uint64_t>(old.LeadInSamples, frames));
  p.EncodedSamples = (frames - p.LeadInFrames) * sound.Channels;
  // Two codes to a byte: a mono part of an odd count repeats its last sample.
  if (p.EncodedSamples % 2 != 0) ++p.EncodedSamples;
  p.DataSize = bank::kStreamHeaderSize + std::uint64_t{p.LeadInFrames} * sound.BlockAlign +
               p.EncodedSamples / 2;
  return p;
}

// Writes the new part: its header (the old one's uninterpreted bytes, the new fields), the
// lead-in copied from the WAV's first frames, then the rest encoded from a state chosen for it.
void WritePart(audio::WavReader& wav, const PartLayout& layout,
               std::span<const std::uint8_t, bank::kStreamHeaderSize> oldHeader, Output& out) {
  const audio::WavSound& sound = wav.Sound();
  const auto readExactly = [&wav](std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const std::size_t got = wav.ReadData(buffer.subspan(done));
      if (got == 0) throw platform::IoError::Refusal("the WAV file's data ended early");
      done += got;
    }
  };
  std::vector<std::uint8_t> leadIn(std::size_t{layout.LeadInFrames} * sound.BlockAlign);
  readExactly(leadIn);

  std::uint64_t samplesLeft = (sound.DataSize - leadIn.size()) / 2;
  std::vector<std::uint8_t> bytes;
  std::vector<std::int16_t> samples;
  const auto nextPiece = [&] {
    const std::uint64_t n = std::min<std::uint64_t>(samplesLeft, kFrameChunk * sound.Channels);
    bytes.resize(static_cast<std::size_t>(n) * 2);
    readExactly(bytes);
    samplesLeft -= n;
    ToSamples(bytes, samples);
    if (samplesLeft == 0 && samples.size() % 2 != 0) samples.push_back(samples.back());
  };
  nextPiece();

  audio::AdpcmState state = audio::ChooseAdpcmStart(samples, layout.Stereo);
  bank::StreamHeader fields;
  fields.Stereo = layout.Stereo ? 1 : 0;
  fields.LeadInSamples = static_cast<std::uint16_t>(layout.LeadInFrames);
  fields.Predictor0 = static_cast<std::int16_t>(state.Channels[0].Predictor);
  fields.StepIndex0 = static_cast<std::uint8_t>(state.Channels[0].StepIndex);
  fields.Predictor1 = static_cast<std::int16_t>(state.Channels[1].Predictor);
  fields.StepIndex1 = static_cast<std::uint8_t>(state.Channels[1].StepIndex);
  out.Append(bank::MakeStreamHeader(oldHeader, fields));
  out.Append(leadIn);

  std::vector<std::uint8_t> codes;
  while (!samples.empty()) {
    codes.assign((samples.size() + 1) / 2, 0);
    audio::EncodeAdpcm(samples, codes, state, layout.Stereo);
    out.Append(codes);
    if (samplesLeft == 0) break;
    nextPiece();
  }
}

// A new file staged beside its final name (NAME.<8 hex>.part), which an interrupt, a failure or
// the end of the run removes unless it was put in place.
platform::StagedFile Stage(const std::string& final) {
  return OnFile(final, "cannot create the temporary file",
                [&] { return platform::StagedFile::Create(final); });
}

// Hands the staged file's bytes to the device, so that a crash after the rename finds them.
void Finish(platform::StagedFile& staged) {
  OnFile(staged.TemporaryName(), "cannot finish the temporary file",
         [&] { staged.Handle().Sync(); });
}

// Renames the staged file over its final name in one step.
void Commit(platform::StagedFile& staged) {
  OnFile(staged.FinalName(), "cannot put the new file in place", [&] { staged.Commit(); });
}

// Refuses an output name that reaches one of the inputs, by identity.
void RefuseInput(const std::string& name, std::span<const platform::FileIdentity> inputs) {
  if (platform::NamesOneOf(name, inputs)) {
    Refuse(name, "is one of the inputs: -o writes new copies beside them, --in-place changes them");
  }
}

// The lock a run holds on a file it reads and changes (or copies), from before its first read
// to after its last change: a second run would read what the first is about to replace.
platform::FileLock LockForTheRun(const std::string& name, const std::string& what,
                                 const std::string& held) {
  std::optional<platform::FileLock> lock =
      OnFile(name, what, [&] { return platform::TryLockFile(name); });
  if (!lock) Refuse(name, held);
  return std::move(*lock);
}

// The last level of a name as the file system reads its separators.
std::string BaseName(const std::string& name) {
  std::size_t start = name.size();
  while (start > 0 && !platform::IsForbiddenInOutputName(name[start - 1])) --start;
  return name.substr(start);
}

// Where -o writes a stream file whose name stays in the bank's directory: the same name below
// `dir`, its missing levels made. Each level is checked where it really leads (a link inside
// `dir` may point out of it) before the next is made in it, so nothing is made outside `dir`.
std::string StreamTargetInside(const std::string& dir, const std::string& streamName) {
  const std::string root = OnFile(dir, "cannot resolve the output directory",
                                  [&] { return platform::ResolveDirectory(dir); });
  std::string at = dir;
  std::size_t start = 0;
  for (std::size_t i = 0; i < streamName.size(); ++i) {
    if (!platform::IsForbiddenInOutputName(streamName[i])) continue;
    if (i > start) {
      at += streamName.substr(start, i - start);
      at += platform::OutDirSeparator();
      if (platform::QueryAttributes(at) == platform::kNoAttributes) {
        OnFile(at, "cannot make the stream file's directory",
               [&] { platform::CreateDirectoryLevel(at); });
      }
      const std::string resolved = OnFile(at, "cannot resolve the stream file's directory",
                                          [&] { return platform::ResolveDirectory(at); });
      if (!platform::LiesWithin(resolved, root)) {
        Refuse(at, "leads outside the output directory (to " + EscapeBytes(resolved) +
                       "): -o writes only inside it");
      }
    }
    start = i + 1;
  }
  return at + streamName.substr(start);
}

int Replace(const ReplaceOptions& options, platform::Console& out, platform::Console& err) {
  const std::string& bankPath = options.Bank;
  const std::string& wavPath = options.Wav;
  platform::FileLock bankLock =
      LockForTheRun(bankPath, "cannot read the bank", "another sb0 replace is changing this bank");
  ScannedBank scanned = ScanBank(bankPath);
  if (scanned.Identity != bankLock.Identity()) {
    Refuse(bankPath, "the bank was replaced while it was read");
  }
  const std::vector<EntryOutput> before = PlanEntries(bankPath, scanned.Entries);
  const std::size_t index = SelectEntry(options, scanned, before);
  const bank::BankEntry& old = scanned.Entries[index];
  const bank::EntryRole role = bank::RoleOf(old);
  const std::string entryText = "entry " + std::to_string(index);
  if (role == bank::EntryRole::Skipped) {
    Refuse(bankPath, entryText + " has Kind " + std::to_string(old.Kind) +
                         ": only sounds (Kind 1) can be replaced");
  }
  const bool streamed = role == bank::EntryRole::StreamedPart;
  const std::string streamName = streamed ? bank::EntryFileName(old) : std::string();
  const bool outside = streamed && platform::LeavesDirectory(streamName);
  if (outside && !options.AllowOutsideStreams) {
    Refuse(bankPath, entryText + ": the stream file \"" + EscapeBytes(streamName) +
                         "\" lies outside the bank's directory (--allow-outside-streams lets "
                         "replace use it)");
  }

  audio::WavReader wav = [&] {
    try {
      return OnFile(wavPath, "cannot read the WAV file",
                    [&] { return audio::WavReader::Open(wavPath); });
    } catch (const audio::WavFormatError& bad) {
      Refuse(wavPath, std::string("cannot use the WAV file: ") + bad.what());
    }
  }();
  const audio::WavSound& sound = wav.Sound();
  // The copy of the bank, read from the handle the scan opened.
  bank::BankRewrite rewrite = OnFile(bankPath, "cannot read the bank",
                                     [&] { return bank::BankRewrite(scanned.Bank->Handle()); });
  std::vector<platform::FileIdentity> inputs{
      scanned.Identity,
      OnFile(wavPath, "cannot query the WAV file", [&] { return wav.Identity(); })};

  bank::BankEntry changed = old;
  changed.SampleRate = static_cast<std::int32_t>(sound.SampleRate);
  changed.Channels = sound.Channels;
  std::array<std::uint8_t, bank::kStreamHeaderSize> oldHeader{};
  std::string streamPath;
  platform::FileLock streamLock;
  std::uint64_t streamLength = 0;
  PartLayout layout;
  if (streamed) {
    if (sound.BitsPerSample != 16) {
      Refuse(wavPath, "a streamed part takes 16-bit PCM; this file is " +
                          std::to_string(sound.BitsPerSample) + "-bit");
    }
    if (sound.Channels > 2) {
      Refuse(wavPath, "a streamed part is mono or stereo; this file has " +
                          std::to_string(sound.Channels) + " channels");
    }
    streamPath = bank::StreamFilePath(bankPath, old);
    OnFile(streamPath, "cannot read the stream file of " + entryText, [&] {
      platform::File stream = bank::OpenStreamFile(bankPath, old);
      inputs.push_back(stream.Identity());
      // Locked once the open has judged the name; its length is read under the lock.
      streamLock = LockForTheRun(streamPath, "cannot read the stream file of " + entryText,
                                 "another sb0 replace is changing this stream file");
      if (streamLock.Identity() != inputs.back()) {
        throw platform::IoError::Refusal("the file was replaced while it was read");
      }
      stream.Seek(old.DataOffset);
      stream.ReadUpTo(oldHeader);
      stream.Close();
      const std::optional<std::uint64_t> length = platform::QueryFileSize(streamPath);
      if (!length) throw platform::IoError::Refusal("its length cannot be queried");
      streamLength = *length;
    });
    if (inputs[2] == scanned.Identity) Refuse(streamPath, "the stream file is the bank itself");
    layout = LayOutPart(sound, bank::ParseStreamHeader(oldHeader));
    if (streamLength >= platform::kSeekLimit) {
      Refuse(streamPath, "the new part would start at byte " + std::to_string(streamLength) +
                             ", 2^31 or beyond, where sb0decode cannot seek");
    }
    if (layout.DataSize > 0xFFFFFFFFu) {
      Refuse(wavPath, "the new part's DataSize (" + std::to_string(layout.DataSize) +
                          " bytes) would not fit in 32 bits");
    }
    changed.DataOffset = static_cast<std::uint32_t>(streamLength);
    changed.DataSize = static_cast<std::uint32_t>(layout.DataSize);
    changed.BitsPerSample = 16;
  } else {
    if (rewrite.AppendedDataStart() >= platform::kSeekLimit) {
      Refuse(bankPath, "the new data would start at byte " +
                           std::to_string(rewrite.AppendedDataStart()) +
                           ", 2^31 or beyond, where sb0decode cannot seek");
    }
    if (audio::kWaveHeaderSize + std::uint64_t{sound.DataSize} > audio::kMaxWaveFileLength) {
      Refuse(wavPath, "sb0decode's WAV file of this data would pass 4 GiB");
    }
    changed.DataOffset = rewrite.AppendedDataOffset();
    changed.DataSize = sound.DataSize;
    changed.BitsPerSample = sound.BitsPerSample;
  }

  std::vector<bank::BankEntry> afterEntries = scanned.Entries;
  afterEntries[index] = changed;
  const std::optional<std::string> warning =
      GroupingChange(before, PlanEntries(bankPath, afterEntries));

  // Where the new bank and stream file go.
  std::string bankTarget = bankPath;
  std::string streamTarget = streamPath;
  std::optional<std::string> outsideWarning;
  if (!options.InPlace) {
    const std::string dir = OnFile(options.OutDir, "cannot make the output directory",
                                   [&] { return unpack::PrepareOutputDir(options.OutDir); });
    bankTarget = dir + bank::SplitBankPath(bankPath).Leaf;
    RefuseInput(bankTarget, inputs);
    if (streamed && outside) {
      // The new bank reads it at its stream name, so the user must carry it there.
      const std::string base = BaseName(streamName);
      if (base.empty() || base == "." || base == "..") {
        Refuse(bankPath, entryText + ": the stream file \"" + EscapeBytes(streamName) +
                             "\" has no file name to write it under in the output directory");
      }
      streamTarget = dir + base;
      outsideWarning = entryText + ": the stream file \"" + EscapeBytes(streamName) +
                       "\" lies outside the bank's directory, so it is written as " +
                       EscapeBytes(streamTarget) + "; the game reads it at \"" +
                       EscapeBytes(streamName) + "\" relative to the bank: move it there";
    } else if (streamed) {
      streamTarget = StreamTargetInside(dir, streamName);
    }
    if (streamed) RefuseInput(streamTarget, inputs);
  }

  // The new bank is built aside first: nothing the user has changes before it is complete. It
  // is the bank copied once, with the entry's record laid over and an in-bank sound's data after.
  rewrite.Patch(static_cast<std::uint32_t>(index), changed);
  platform::StagedFile newBank = Stage(bankTarget);
  OnFile(newBank.TemporaryName(), "cannot write the new bank", [&] {
    bank::DataSource data;
    if (!streamed) data = [&wav](std::span<std::uint8_t> buffer) { return wav.ReadData(buffer); };
    rewrite.WriteTo(newBank.Handle(), data);
  });
  // Closed before anything is renamed over it.
  OnFile(bankPath, "cannot read the bank", [&] { scanned.Bank->CloseBank(); });
  Finish(newBank);

  std::string streamNote;
  if (streamed && options.InPlace) {
    platform::File stream = OnFile(streamPath, "cannot open the stream file for writing",
                                   [&] { return platform::File::OpenForUpdate(streamPath); });
    // Only appended to, and cut back unless the new bank is in place: other parts and other
    // banks' offsets never see a change.
    platform::AppendGuard guard = OnFile(streamPath, "cannot append the new part", [&] {
      if (stream.Length() != streamLength) {
        throw platform::IoError::Refusal("the stream file changed while it was read");
      }
      return platform::AppendGuard(stream, streamLength);
    });
    OnFile(streamPath, "cannot append the new part", [&] {
      AppendOutput to(stream);
      WritePart(wav, layout, oldHeader, to);
      stream.Sync();
    });
    {
      // The bank and the stream file's new end are one change: an interrupt sees both or neither.
      const platform::InterruptsHeld held;
      bankLock.PrepareRenameOver();
      Commit(newBank);
      guard.Release();
    }
    OnFile(streamPath, "cannot close the stream file", [&] { stream.Close(); });
    streamNote = "changed: " + EscapeBytes(streamPath) + " (the new part appended at " +
                 std::to_string(streamLength) + ")\n";
  } else if (streamed) {
    platform::StagedFile newStream = Stage(streamTarget);
    OnFile(newStream.TemporaryName(), "cannot write the new stream file", [&] {
      FileOutput to(newStream.Handle());
      CopyFile(streamPath, to);
      WritePart(wav, layout, oldHeader, to);
    });
    Finish(newStream);
    const platform::InterruptsHeld held;
    Commit(newStream);
    Commit(newBank);
    streamNote = "written: " + EscapeBytes(streamTarget) + " (" + EscapeBytes(streamPath) +
                 " with the new part appended at " + std::to_string(streamLength) + ")\n";
  } else {
    const platform::InterruptsHeld held;
    if (options.InPlace) bankLock.PrepareRenameOver();
    Commit(newBank);
  }

  out.Print(EscapeBytes(bankPath) + ": " + entryText + ": " + FieldChanges(old, changed) + "\n");
  out.Print((options.InPlace ? "changed: " : "written: ") + EscapeBytes(bankTarget) + "\n");
  out.Print(streamNote);
  if (outsideWarning) err.Print(EscapeBytes(bankPath) + ": warning: " + *outsideWarning + "\n");
  if (warning) {
    err.Print(EscapeBytes(bankPath) + ": warning: " + entryText + ": " + *warning + "\n");
  }
  return warning || outsideWarning ? 1 : 0;
}

}  // namespace

void AddReplaceCommand(CLI::App& app, CommandContext& context) {
  const auto shared = std::make_shared<ReplaceOptions>();
  ReplaceOptions& options = *shared;
  CLI::App* sub = app.add_subcommand(
      "replace",
      "Replace an entry's sound with a WAV file: an in-bank sound takes any PCM, a streamed part "
      "16-bit mono or stereo PCM, which is encoded; writes new copies into DIR or changes the "
      "originals");
  sub->footer(
      "-o DIR writes the bank into DIR and a stream file under its stream name below DIR,\n"
      "making the missing levels; nothing is written outside DIR. --in-place renames a complete\n"
      "new bank over BANK and appends to the stream file. A stream name that leaves the bank's\n"
      "directory is refused without --allow-outside-streams.\n"
      "New files are written as NAME.<8 hex digits>.part and renamed when complete. SIGINT,\n"
      "SIGTERM and SIGHUP remove them and cut the stream file back (exit 130, 143, 129); after a\n"
      "kill a .part file or a longer stream file may be left, both safe to delete.\n"
      "A second replace of the same bank or stream file at the same time fails at once (exit "
      "2).\n");
  sub->add_option("BANK", options.Bank, "the bank")->required();
  // NAME is left out with --entry; the callback then moves the one operand to NEW.wav.
  sub->add_option("NAME", options.Name,
                  "an in-bank sound's name or output file name, or a streamed part's file name "
                  "<bank>_<group>.<k>.wav (left out with --entry)")
      ->required();
  sub->add_option("NEW.wav", options.Wav, "the new sound");
  sub->add_option("--entry", options.Entry, "the entry by its index in the table");
  CLI::Option* outDir = sub->add_option("-o,--output", options.OutDir,
                                        "write the new bank (and stream file) into DIR");
  CLI::Option* inPlace =
      sub->add_flag("--in-place", options.InPlace, "change the bank (and stream file) itself");
  outDir->excludes(inPlace);
  sub->add_flag("--allow-outside-streams", options.AllowOutsideStreams,
                "use a stream file whose name leaves the bank's directory: --in-place appends "
                "to it, -o writes it into DIR under its file name (with a warning)");
  sub->callback([shared, &context] {
    ReplaceOptions& options = *shared;
    if (options.OutDir.empty() && !options.InPlace) {
      throw CLI::RequiredError("-o DIR or --in-place");
    }
    if (options.Entry) {
      if (!options.Wav.empty()) throw CLI::ValidationError("with --entry N, give BANK NEW.wav");
      options.Wav = std::exchange(options.Name, std::string());
    } else if (options.Wav.empty()) {
      throw CLI::RequiredError("NEW.wav (give BANK NAME NEW.wav, or --entry N BANK NEW.wav)");
    }
    context.Status = RunReplace(options, context.Out, context.Err);
  });
}

int RunReplace(const ReplaceOptions& options, platform::Console& out, platform::Console& err) {
  // An interrupt removes the staged files and cuts the stream file back, then ends the run.
  platform::InstallInterruptHandlers(platform::InterruptAction::CleanUpAndExit);
  try {
    return Replace(options, out, err);
  } catch (const Refused& refused) {
    err.Print(EscapeBytes(refused.File) + ": error: " + refused.What + "\n");
    return 2;
  }
}

}  // namespace sb0::companion
