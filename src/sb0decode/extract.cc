// The extraction run.
#include "sb0decode/extract.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <unordered_set>
#include <vector>

#include "audio/sample_appender.h"
#include "audio/wav_writer.h"
#include "bank/bank_reader.h"
#include "bank/stream_part.h"
#include "platform/aligned_buffer.h"
#include "unpack/names.h"
#include "unpack/output_dir.h"
#include "unpack/planner.h"
#include "unpack/transfer.h"

namespace sb0::decode {

namespace {

constexpr std::string_view kDot = ".";
// Copy chunks; the decode chunk at their front is whole ADPCM bytes, so a stereo part keeps its
// channel order.
constexpr std::size_t kCopyChunk = 1 << 20;
static_assert(kCopyChunk >= unpack::kCodeChunk);

// For the set that keeps each stream file once, however many entries name it.
struct IdentityHash {
  std::size_t operator()(const platform::FileIdentity& id) const noexcept {
    return std::hash<std::uint64_t>()(id.Index * 0x9E3779B97F4A7C15ull ^ id.Volume);
  }
};

// The stream files that the entries of the bank's table read, each once, walked by a reader of
// its own. Every one is the user's data before its part is read and after: no output may replace
// it. A name that reaches no file yet is none of them.
void CollectStreamFiles(const std::string& bankPath, std::vector<platform::FileIdentity>& into) {
  bank::Bank bank = bank::Bank::OpenBank(bankPath);
  const bank::BankHeader header = bank.ReadBankHeader();
  bank.SeekEntryTable(header);
  std::unordered_set<platform::FileIdentity, IdentityHash> found(into.begin(), into.end());
  // Consecutive parts mostly come from one stream file: it is asked for once.
  std::optional<std::array<std::uint8_t, bank::kNameSize>> lastName;
  while (const bank::BankEntry* entry = bank.ReadStreamedPartEntry()) {
    if (lastName == entry->Name) continue;
    lastName = entry->Name;
    const std::optional<platform::FileIdentity> identity =
        bank::StreamFileIdentity(bankPath, *entry);
    if (identity && found.insert(*identity).second) into.push_back(*identity);
  }
  bank.CloseBank();
}

class ExtractionRun {
 public:
  ExtractionRun(platform::Console& console, const std::string& bankPath, std::string outDir,
                platform::FileIdentity bank)
      : console_(console),
        bankPath_(bankPath),
        outDir_(std::move(outDir)),
        planner_(unpack::BankBaseName(bankPath)),
        inputs_{bank} {}

  // The reader ends the walk: after EntryCount entries or where the table is cut short.
  void WalkEntries(bank::Bank& bank, std::uint32_t dataAreaStart) {
    while (const bank::BankEntry* entry = bank.ReadBankEntry()) {
      const unpack::EntryPlan plan = planner_.Plan(*entry);
      if (plan.ClosesGroup) CompleteGroup();
      switch (plan.Role) {
        case bank::EntryRole::Skipped:
          break;
        case bank::EntryRole::InBankSound:
          WriteInBankSound(bank, dataAreaStart, *entry, plan.FileName);
          break;
        case bank::EntryRole::StreamedPart:
          AppendStreamPart(*entry, plan);
          break;
      }
    }
    if (groupFile_.IsOpen()) CompleteGroup();
  }

 private:
  // The one way a group file is finished: when the planner closes its group and at the end.
  void CompleteGroup() {
    Settle();
    writer_.CloseWave(groupFile_);
  }

  // Waits for the writer thread: a dot, an output file opened or a group completed comes only
  // after every earlier write, and a refused one ends the run here.
  void Settle() {
    if (appender_) appender_->Drain();
  }

  // Completes inputs_ before the first output is created: a bank that writes nothing never
  // walks its table twice.
  void CollectInputs() {
    if (streamFilesCollected_) return;
    CollectStreamFiles(bankPath_, inputs_);
    streamFilesCollected_ = true;
  }

  std::uint8_t* CopyBuffer() {
    if (!copyBuffer_) copyBuffer_ = platform::AllocatePageAligned<std::uint8_t>(kCopyChunk);
    return copyBuffer_.get();
  }

  void WriteInBankSound(bank::Bank& bank, std::uint32_t dataAreaStart, const bank::BankEntry& entry,
                        const std::string& fileName) {
    Settle();
    bank.BeginInBankData(dataAreaStart, entry);
    CollectInputs();
    audio::WaveFile file = writer_.OpenWave(outDir_ + fileName, entry.BitsPerSample, entry.Channels,
                                            entry.SampleRate, inputs_);
    unpack::CopyInBankData(bank, file, std::span(CopyBuffer(), kCopyChunk));
    bank.EndInBankData();
    writer_.CloseWave(file);
    console_.Print(kDot);
  }

  // One writer thread for the run, started by its first streamed part.
  audio::SampleAppender& Appender() {
    if (!appender_) appender_.emplace(unpack::kChunkSamples);
    return *appender_;
  }

  // The part's lead-in and samples are handed to the writer thread, which appends them while
  // the next chunk, or the next part of the group, is read and decoded.
  void AppendStreamPart(const bank::BankEntry& entry, const unpack::EntryPlan& plan) {
    // A part joining the open group may not come from the group file itself, which would feed
    // on its own output; a new group file may be none of the run's inputs, nor the part's stream
    // file (which may have appeared since they were collected).
    bank::StreamPart part = bank::StreamPart::ReadStreamPart(
        bankPath_, entry,
        plan.StartsGroup ? std::span<const platform::FileIdentity>()
                         : std::span(&groupIdentity_, 1));
    audio::SampleAppender& appender = Appender();
    if (plan.StartsGroup) {
      Settle();
      CollectInputs();
      inputs_.push_back(part.Identity());
      groupFile_ = writer_.OpenWave(outDir_ + plan.FileName, entry.BitsPerSample, entry.Channels,
                                    entry.SampleRate, inputs_);
      inputs_.pop_back();
      groupIdentity_ = groupFile_.Identity();
      console_.Print(kDot);
      appender.Begin(groupFile_);
    }

    unpack::AppendPart(part, appender, std::span(CopyBuffer(), kCopyChunk));
    part.ReleaseStreamPart();
  }

  platform::Console& console_;
  const std::string& bankPath_;
  const std::string outDir_;
  unpack::EntryPlanner planner_;
  // The files no output may be: the bank, then every stream file its entries read, earlier or
  // later.
  std::vector<platform::FileIdentity> inputs_;
  bool streamFilesCollected_ = false;
  audio::WaveWriter writer_;
  audio::WaveFile groupFile_;
  platform::FileIdentity groupIdentity_;
  platform::PageAlignedArray<std::uint8_t> copyBuffer_;
  // After the group file: on a failure its destructor still writes the chunks handed over
  // before it (as the one-thread order would have), then the file is closed.
  std::optional<audio::SampleAppender> appender_;
};

}  // namespace

void ExtractBank(platform::Console& console, const std::string& bankPath, std::string outDir) {
  try {
    outDir = unpack::PrepareOutputDir(outDir);
    console.Print("--- " + bankPath + " - ");
    bank::Bank bank = bank::Bank::OpenBank(bankPath);
    const bank::BankHeader header = bank.ReadBankHeader();
    if (!bank::IsAcceptedVersion(header.Version)) {
      console.Print(kVersionMessage);
    } else if (header.EntryCount > 0) {
      const std::uint32_t dataAreaStart = bank.SeekEntryTable(header);
      ExtractionRun run(console, bankPath, std::move(outDir), bank.Identity());
      run.WalkEntries(bank, dataAreaStart);
    }
    bank.CloseBank();
  } catch (...) {
    // The one handler of the run: nothing is completed, closed or removed on the way here.
    console.Print(kFailureMessage);
  }
  console.Print(kLineEnd);
}

}  // namespace sb0::decode
