// The replace: the bank walked once under its lock, the WAV file checked against the entry, the
// new files staged and written, and the bank and stream file put in place together.
#include "edit/replace.h"

#include <array>
#include <span>
#include <utility>

#include "audio/wav_reader.h"
#include "bank/bank_path.h"
#include "bank/bank_reader.h"
#include "bank/bank_writer.h"
#include "bank/stream_part.h"
#include "edit/new_part.h"
#include "edit/steps.h"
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
#include "unpack/bank_walk.h"
#include "unpack/close_names.h"
#include "unpack/names.h"
#include "unpack/output_dir.h"
#include "unpack/output_names.h"
#include "unpack/planner.h"

namespace sb0::edit {

namespace {

using Code = RefusalCode;

constexpr std::size_t kCopyChunk = 1 << 20;

// The bank's table as the walk read it: each entry, what sb0decode writes it to, and the
// entries that answer to the name asked for.
struct ScannedBank {
  std::vector<bank::BankEntry> Entries;
  std::vector<unpack::EntryPlan> Plans;
  std::vector<std::uint32_t> Named;
  std::vector<std::string> CloseNames;  // none answers to the name: the closest names
  platform::FileIdentity Identity;
};

// Walks the whole table, refusing a bank sb0decode would not read and one whose table ends
// early (bytes appended to it would be read as the table's missing entries).
ScannedBank ScanBank(unpack::BankWalk& walk, const ReplaceRequest& request) {
  const std::string& bankPath = request.Bank;
  ScannedBank scanned;
  scanned.Identity = walk.BankIdentity();
  const bank::BankHeader& header = walk.Header();
  if (!walk.VersionAccepted()) {
    Refusal refusal{Code::VersionNotAccepted, bankPath, ""};
    refusal.Version = header.Version;
    throw Refused{refusal};
  }
  if (header.EntryCount <= 0) Refuse(Code::NoEntries, bankPath, "the bank has no entries");
  // The one rule for names: the file extract writes under the name ("dup~2.wav" names the
  // entries of the file written under it).
  unpack::NameResolver names;
  OnFile(Code::BankUnreadable, bankPath, "cannot read the bank", [&] {
    while (const unpack::WalkEntry* e = walk.Next()) {
      scanned.Entries.push_back(e->Entry);
      scanned.Plans.push_back(e->Plan);
      if (!request.Entry) names.Add(*e);
    }
  });
  if (!request.Entry) {
    names.Decide();
    if (const unpack::OutputNameTable::File* file = names.Resolve(request.Name)) {
      for (const std::int32_t i : file->Entries) {
        scanned.Named.push_back(static_cast<std::uint32_t>(i));
      }
    } else {
      unpack::CloseNames close(request.Name);
      names.OfferNames(close);
      scanned.CloseNames = close.Names();
    }
  }
  if (walk.CutShort()) {
    Refusal refusal{Code::TableCutShort, bankPath,
                    "data appended to the bank would become entries"};
    refusal.EntryCount = header.EntryCount;
    refusal.EntriesRead = walk.EntriesRead();
    throw Refused{refusal};
  }
  return scanned;
}

// What sb0decode writes each entry of a table to.
std::vector<unpack::EntryPlan> PlanEntries(const std::string& bankPath,
                                           const std::vector<bank::BankEntry>& entries) {
  unpack::EntryPlanner planner(unpack::BankBaseName(bankPath));
  std::vector<unpack::EntryPlan> plans;
  plans.reserve(entries.size());
  for (const bank::BankEntry& entry : entries) plans.push_back(planner.Plan(entry));
  return plans;
}

// The entry the request names: by index, or the one entry that answers to the name.
std::uint32_t SelectEntry(const ReplaceRequest& request, const ScannedBank& scanned) {
  const std::size_t count = scanned.Entries.size();
  const ShowName& show = request.Show;
  if (request.Entry) {
    if (*request.Entry >= count) {
      Refuse(Code::NoSuchEntry, request.Bank,
             "there is no entry " + std::to_string(*request.Entry) + ": the bank has " +
                 std::to_string(count) + " entries");
    }
    return *request.Entry;
  }
  if (scanned.Named.empty()) {
    Refusal refusal{Code::NoSuchEntry, request.Bank,
                    "no in-bank sound or streamed part is named \"" + show(request.Name) +
                        "\" (give --entry N; sb0 list shows the entries)" +
                        unpack::DidYouMean(scanned.CloseNames, show)};
    refusal.CloseNames = scanned.CloseNames;
    throw Refused{refusal};
  }
  if (scanned.Named.size() > 1) {
    std::string list;
    for (const std::uint32_t i : scanned.Named) {
      if (!list.empty()) list += ", ";
      list += std::to_string(i);
    }
    Refuse(Code::AmbiguousName, request.Bank,
           std::string("\"") + show(request.Name) + "\" names entries " + list +
               ": give --entry N to choose one");
  }
  return scanned.Named.front();
}

// Copies a whole file to `out`.
void CopyFile(const std::string& from, const ByteSink& out) {
  platform::File in = platform::File::OpenForReading(from);
  std::vector<std::uint8_t> buffer(kCopyChunk);
  while (const std::size_t got = in.ReadUpTo(buffer)) out(std::span(buffer).first(got));
  in.Close();
}

ReplaceResult Replace(const ReplaceRequest& request) {
  const std::string& bankPath = request.Bank;
  const std::string& wavPath = request.Wav;
  const ShowName& show = request.Show;
  platform::FileLock bankLock =
      LockForTheRun(Code::BankUnreadable, bankPath, "cannot read the bank",
                    "another sb0 replace is changing this bank");
  // The one open of the bank: the walk reads its table, the rewrite then copies it.
  std::optional<unpack::BankWalk> walk;
  OnFile(Code::BankUnreadable, bankPath, "cannot read the bank", [&] { walk.emplace(bankPath); });
  const ScannedBank scanned = ScanBank(*walk, request);
  if (scanned.Identity != bankLock.Identity()) {
    Refuse(Code::BankChanged, bankPath, "the bank was replaced while it was read");
  }
  const std::uint32_t index = SelectEntry(request, scanned);
  const bank::BankEntry& old = scanned.Entries[index];
  const bank::EntryRole role = scanned.Plans[index].Role;
  const std::string entryText = "entry " + std::to_string(index);
  if (role == bank::EntryRole::Skipped) {
    Refuse(Code::NotASound, bankPath,
           entryText + " has Kind " + std::to_string(old.Kind) +
               ": only sounds (Kind 1) can be replaced");
  }
  const bool streamed = role == bank::EntryRole::StreamedPart;
  const std::string streamName = streamed ? bank::EntryFileName(old) : std::string();
  const bool outside = streamed && platform::LeavesDirectory(streamName);
  if (outside && !request.AllowOutsideStreams) {
    Refuse(Code::StreamOutside, bankPath,
           entryText + ": the stream file \"" + show(streamName) +
               "\" lies outside the bank's directory (--allow-outside-streams lets replace use "
               "it)");
  }

  audio::WavReader wav = OpenWav(wavPath);
  const audio::WavSound& sound = wav.Sound();
  bank::BankRewrite rewrite = OnFile(Code::BankUnreadable, bankPath, "cannot read the bank",
                                     [&] { return bank::BankRewrite(walk->Bank().Handle()); });
  std::vector<platform::FileIdentity> inputs{
      scanned.Identity, OnFile(Code::WavUnreadable, wavPath, "cannot query the WAV file",
                               [&] { return wav.Identity(); })};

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
      Refuse(Code::WavUnusable, wavPath,
             "a streamed part takes 16-bit PCM; this file is " +
                 std::to_string(sound.BitsPerSample) + "-bit");
    }
    if (sound.Channels > 2) {
      Refuse(Code::WavUnusable, wavPath,
             "a streamed part is mono or stereo; this file has " + std::to_string(sound.Channels) +
                 " channels");
    }
    streamPath = bank::StreamFilePath(bankPath, old);
    const std::string unreadable = "cannot read the stream file of " + entryText;
    OnFile(Code::StreamUnreadable, streamPath, unreadable, [&] {
      platform::File stream = bank::OpenStreamFile(bankPath, old);
      inputs.push_back(stream.Identity());
      // Locked once the open has judged the name; its length is read under the lock.
      streamLock = LockForTheRun(Code::StreamUnreadable, streamPath, unreadable,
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
    if (inputs[2] == scanned.Identity) {
      Refuse(Code::StreamIsTheBank, streamPath, "the stream file is the bank itself");
    }
    layout = LayOutPart(sound.Channels, sound.DataSize / sound.BlockAlign,
                        bank::ParseStreamHeader(oldHeader));
    RefusePastSeekLimit(streamPath, "", "part", streamLength);
    RefusePartTooLarge(wavPath, layout.DataSize);
    changed.DataOffset = static_cast<std::uint32_t>(streamLength);
    changed.DataSize = static_cast<std::uint32_t>(layout.DataSize);
    changed.BitsPerSample = 16;
  } else {
    RefusePastSeekLimit(bankPath, "", "data", rewrite.AppendedDataStart());
    RefuseInBankTooLarge(wavPath, sound.DataSize);
    changed.DataOffset = rewrite.AppendedDataOffset();
    changed.DataSize = sound.DataSize;
    changed.BitsPerSample = sound.BitsPerSample;
  }

  std::vector<bank::BankEntry> afterEntries = scanned.Entries;
  afterEntries[index] = changed;
  const std::optional<std::string> regrouped =
      GroupingChange(scanned.Plans, PlanEntries(bankPath, afterEntries), show);

  ReplaceResult result;
  result.Index = index;
  result.Before = old;
  result.After = changed;
  result.InPlace = request.InPlace;

  // Where the new bank and stream file go.
  std::string bankTarget = bankPath;
  std::string streamTarget = streamPath;
  if (!request.InPlace) {
    const std::string dir =
        OnFile(Code::OutsideOutputDir, request.OutDir, "cannot make the output directory",
               [&] { return unpack::PrepareOutputDir(request.OutDir); });
    bankTarget = dir + bank::SplitBankPath(bankPath).Leaf;
    RefuseInput(bankTarget, inputs);
    if (streamed && outside) {
      // The new bank reads it at its stream name, so the user must carry it there.
      const std::string base = BaseName(streamName);
      if (base.empty() || base == "." || base == "..") {
        Refuse(Code::OutsideOutputDir, bankPath,
               entryText + ": the stream file \"" + show(streamName) +
                   "\" has no file name to write it under in the output directory");
      }
      streamTarget = dir + base;
      result.Warnings.push_back({unpack::Severity::Warning, bankPath,
                                 entryText + ": the stream file \"" + show(streamName) +
                                     "\" lies outside the bank's directory, so it is written as " +
                                     show(streamTarget) + "; the game reads it at \"" +
                                     show(streamName) + "\" relative to the bank: move it there",
                                 unpack::FindingCode::StreamWrittenElsewhere,
                                 static_cast<std::int32_t>(index)});
    } else if (streamed) {
      streamTarget = StreamTargetInside(dir, streamName, show);
    }
    // A copy there may hold the parts of banks written into DIR before: copying the original
    // over it would take them away.
    if (streamed && platform::QueryFileStatus(streamTarget)) {
      Refuse(Code::CopyDiffers, streamTarget,
             "is there already, and may hold parts that banks written there before read: "
             "replace --from builds on it; or write into another directory");
    }
    if (streamed) RefuseInput(streamTarget, inputs);
  }
  if (regrouped) {
    result.Warnings.push_back({unpack::Severity::Warning, bankPath, entryText + ": " + *regrouped,
                               unpack::FindingCode::GroupingChanges,
                               static_cast<std::int32_t>(index)});
  }

  // The new bank is built aside first: nothing the user has changes before it is complete. It
  // is the bank copied once, with the entry's record laid over and an in-bank sound's data after.
  rewrite.Patch(index, changed);
  platform::StagedFile newBank = Stage(bankTarget);
  OnFile(Code::WriteFailed, newBank.TemporaryName(), "cannot write the new bank", [&] {
    bank::DataSource data;
    if (!streamed) data = WavData(wav);
    rewrite.WriteTo(newBank.Handle(), data);
  });
  // Closed before anything is renamed over it.
  OnFile(Code::BankUnreadable, bankPath, "cannot read the bank", [&] { walk->Bank().CloseBank(); });
  Finish(newBank);

  if (streamed && request.InPlace) {
    platform::File stream =
        OnFile(Code::WriteFailed, streamPath, "cannot open the stream file for writing",
               [&] { return platform::File::OpenForUpdate(streamPath); });
    // Only appended to, and cut back unless the new bank is in place: other parts and other
    // banks' offsets never see a change.
    platform::AppendGuard guard =
        OnFile(Code::WriteFailed, streamPath, "cannot append the new part", [&] {
          if (stream.Length() != streamLength) {
            throw platform::IoError::Refusal("the stream file changed while it was read");
          }
          return platform::AppendGuard(stream, streamLength);
        });
    OnFile(Code::WriteFailed, streamPath, "cannot append the new part", [&] {
      WritePart(WavData(wav), layout, oldHeader,
                [&stream](std::span<const std::uint8_t> bytes) { stream.Append(bytes); });
      stream.Sync();
    });
    {
      // The bank and the stream file's new end are one change: an interrupt sees both or neither.
      const platform::InterruptsHeld held;
      bankLock.PrepareRenameOver();
      Commit(newBank);
      guard.Release();
    }
    OnFile(Code::WriteFailed, streamPath, "cannot close the stream file", [&] { stream.Close(); });
  } else if (streamed) {
    platform::StagedFile newStream = Stage(streamTarget);
    OnFile(Code::WriteFailed, newStream.TemporaryName(), "cannot write the new stream file", [&] {
      platform::File& to = newStream.Handle();
      const ByteSink sink = [&to](std::span<const std::uint8_t> bytes) { to.WriteStrict(bytes); };
      CopyFile(streamPath, sink);
      WritePart(WavData(wav), layout, oldHeader, sink);
    });
    Finish(newStream);
    const platform::InterruptsHeld held;
    Commit(newStream);
    Commit(newBank);
  } else {
    const platform::InterruptsHeld held;
    if (request.InPlace) bankLock.PrepareRenameOver();
    Commit(newBank);
  }

  result.BankTarget = bankTarget;
  if (streamed) result.Stream = StreamFileWrite{streamPath, streamTarget, streamLength};
  return result;
}

}  // namespace

ReplaceResult ReplaceSound(const ReplaceRequest& request) {
  ReplaceRequest shown = request;
  if (!shown.Show) shown.Show = [](std::string_view name) { return std::string(name); };
  try {
    return Replace(shown);
  } catch (Refused& refused) {
    ReplaceResult result;
    result.Refused = std::move(refused.Why);
    return result;
  }
}

}  // namespace sb0::edit
