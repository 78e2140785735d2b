// The extraction run.
#include "sb0decode/extract.h"

#include <cstdint>
#include <optional>
#include <span>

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

class ExtractionRun {
 public:
  ExtractionRun(platform::Console& console, const std::string& bankPath, std::string outDir,
                platform::FileIdentity bank)
      : console_(console),
        bankPath_(bankPath),
        outDir_(std::move(outDir)),
        planner_(unpack::BankBaseName(bankPath)),
        bankIdentity_(bank) {}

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

  std::uint8_t* CopyBuffer() {
    if (!copyBuffer_) copyBuffer_ = platform::AllocatePageAligned<std::uint8_t>(kCopyChunk);
    return copyBuffer_.get();
  }

  void WriteInBankSound(bank::Bank& bank, std::uint32_t dataAreaStart, const bank::BankEntry& entry,
                        const std::string& fileName) {
    Settle();
    bank.BeginInBankData(dataAreaStart, entry);
    // The bank is the one file the run reads at this moment: no output may empty it.
    audio::WaveFile file = writer_.OpenWave(outDir_ + fileName, entry.BitsPerSample, entry.Channels,
                                            entry.SampleRate, std::span(&bankIdentity_, 1));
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
    // on its own output; a new group file may be neither the bank nor the part's stream file.
    bank::StreamPart part = bank::StreamPart::ReadStreamPart(
        bankPath_, entry,
        plan.StartsGroup ? std::span<const platform::FileIdentity>()
                         : std::span(&groupIdentity_, 1));
    audio::SampleAppender& appender = Appender();
    if (plan.StartsGroup) {
      Settle();
      const platform::FileIdentity inputs[] = {bankIdentity_, part.Identity()};
      groupFile_ = writer_.OpenWave(outDir_ + plan.FileName, entry.BitsPerSample, entry.Channels,
                                    entry.SampleRate, inputs);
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
  const platform::FileIdentity bankIdentity_;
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
