// sb0decode's sink and the writing of a bank as it is walked.
#include "unpack/decode_sink.h"

#include <array>
#include <functional>
#include <unordered_set>
#include <utility>

#include "bank/bank_reader.h"
#include "bank/records.h"
#include "bank/stream_part.h"
#include "unpack/transfer.h"

namespace sb0::unpack {

namespace {

// For the set that keeps each stream file once, however many entries name it.
struct IdentityHash {
  std::size_t operator()(const platform::FileIdentity& id) const noexcept {
    return std::hash<std::uint64_t>()(id.Index * 0x9E3779B97F4A7C15ull ^ id.Volume);
  }
};

// Adds the stream files that the entries of the bank's table read, each once, walked by a reader
// of its own. Every one is the user's data before its part is read and after: no output may
// replace it. A name that reaches no file yet is none of them.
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

}  // namespace

DecodeSink::DecodeSink(std::string bankPath, platform::FileIdentity bank, std::string outDir,
                       std::function<void()> fileMade)
    : bankPath_(std::move(bankPath)),
      outDir_(std::move(outDir)),
      fileMade_(std::move(fileMade)),
      inputs_{bank} {}

void DecodeSink::CollectInputs() {
  if (streamFilesCollected_) return;
  CollectStreamFiles(bankPath_, inputs_);
  streamFilesCollected_ = true;
}

void DecodeSink::Create(const OutputFile& file, const bank::StreamPart* firstPart) {
  CollectInputs();
  const std::size_t collected = inputs_.size();
  if (firstPart != nullptr) inputs_.push_back(firstPart->Identity());
  // Taken back out whatever OpenWave does: it is this file's alone.
  struct Restore {
    std::vector<platform::FileIdentity>& Inputs;
    std::size_t Size;
    ~Restore() { Inputs.resize(Size); }
  } restore{inputs_, collected};
  const bank::BankEntry& first = file.Pieces.front().Entry;
  wave_ = writer_.OpenWave(outDir_ + file.Name, first.BitsPerSample, first.Channels,
                           first.SampleRate, inputs_);
}

void DecodeSink::Begin(const OutputFile& file, std::uint64_t) {
  inBank_ = file.InBank;
  if (inBank_) {
    Create(file, nullptr);
  } else {
    toMake_ = &file;
  }
}

void DecodeSink::CopyInBankData(bank::Bank& bank, std::span<std::uint8_t> buffer,
                                const ChunkDone& chunkDone) {
  unpack::CopyInBankData(bank, wave_, buffer, chunkDone);
}

void DecodeSink::AppendPart(bank::StreamPart& part, std::span<std::uint8_t> codes,
                            const ChunkDone& chunkDone) {
  if (toMake_ != nullptr) {
    // The group file is made once its first part has been read: the part's own stream file may
    // have appeared since the inputs were collected, and the file may not replace it either.
    if (!appender_) appender_.emplace(kChunkSamples);
    Create(*toMake_, &part);
    writing_ = wave_.Identity();
    toMake_ = nullptr;
    fileMade_();
    appender_->Begin(wave_);
    appending_ = true;
  }
  unpack::AppendPart(part, *appender_, codes, chunkDone);
}

std::optional<platform::FileIdentity> DecodeSink::Writing() const {
  if (!wave_.IsOpen() || inBank_) return std::nullopt;
  return writing_;
}

WrittenFile DecodeSink::Complete() {
  // The last chunks reach the file before its header is completed.
  if (appending_) {
    appender_->Drain();
    appending_ = false;
  }
  writer_.CloseWave(wave_);
  if (inBank_) fileMade_();
  return WaveWritten(writer_.Header(), wave_.Length());
}

void DecodeSink::Abandon() noexcept {
  // What the writer thread was handed before the failure still reaches the file, as it would
  // have on one thread; the file stays as it is.
  if (appending_) appender_->Abandon();
  appending_ = false;
  toMake_ = nullptr;
}

std::optional<OutputResult> WriteAsWalked(BankWalk& walk, OutputWriter& writer, OutputSink& sink) {
  walk.Start();
  const OutputSource source{walk.BankPath(), walk.Bank(), walk.DataAreaStart()};
  const WalkEntry* entry = walk.Next();
  // A group's parts after its first, up to the entry that ends the group, which stays in `entry`.
  OutputPiece joining;
  const MorePieces more = [&]() -> const OutputPiece* {
    entry = walk.Next();
    if (entry == nullptr || !entry->IsStreamed() || entry->Plan.StartsGroup) return nullptr;
    joining = {entry->Index, entry->Entry};
    return &joining;
  };
  OutputFile file;
  file.Pieces.resize(1);
  while (entry != nullptr) {
    if (entry->Plan.Role == bank::EntryRole::Skipped) {
      entry = walk.Next();
      continue;
    }
    file.Name = entry->Plan.FileName;
    file.InBank = entry->IsInBank();
    file.Pieces.front() = {entry->Index, entry->Entry};
    // A group file's write reads the entries up to the one after its last part.
    OutputResult result =
        file.InBank ? writer.Write(source, file, sink) : writer.Write(source, file, more, sink);
    if (result.Status != OutputStatus::Complete) return result;
    if (file.InBank) entry = walk.Next();
  }
  return std::nullopt;
}

}  // namespace sb0::unpack
