// The listing walk.
#include "unpack/listing.h"

#include <array>
#include <utility>

#include "audio/wav_writer.h"
#include "bank/bank_reader.h"
#include "bank/stream_part.h"
#include "platform/file.h"
#include "platform/file_size.h"
#include "unpack/output_format.h"

namespace sb0::unpack {

Duration DurationOf(const bank::BankEntry& entry, std::optional<std::uint64_t> dataBytes) {
  if (dataBytes && *dataBytes > audio::kMaxWaveFileLength - audio::kWaveHeaderSize) {
    dataBytes.reset();
  }
  const SampleFormat format = SampleFormatOf(entry);
  Duration duration;
  duration.SampleRate = format.SampleRate;
  // Frames mean nothing without a rate.
  if (format.SampleRate != 0 && dataBytes)
    duration.Frames = FramesIn(*dataBytes, format.BlockAlign);
  return duration;
}

// The second walk of the table: from the first part of a group, it reads the stream headers of
// the group's parts to sum the PCM bytes the group file receives. A stream file stays open while
// consecutive parts lie in it.
class ListingWalk::GroupLookahead {
 public:
  explicit GroupLookahead(const std::string& bankPath) : walk_(bankPath) {
    pending_ = walk_.Next();
  }

  // The PCM bytes of the group that `first` starts; empty when a part's cannot be known.
  std::optional<std::uint64_t> GroupBytes(const WalkEntry& first) {
    while (pending_ != nullptr && pending_->Index < first.Index) pending_ = walk_.Next();
    std::optional<std::uint64_t> total = 0;
    while (pending_ != nullptr && pending_->IsStreamed() &&
           pending_->Plan.GroupNumber == first.Plan.GroupNumber) {
      const std::optional<std::uint64_t> part = PartBytes(*pending_);
      if (total && part) {
        *total += *part;
      } else {
        total.reset();
      }
      pending_ = walk_.Next();
    }
    return total;
  }

 private:
  // What the extraction writes for a part. Empty when the stream file cannot be opened or its
  // size asked, or the part's header cannot be reached.
  std::optional<std::uint64_t> PartBytes(const WalkEntry& part) {
    if (!stream_ || streamPath_ != part.StreamFile) {
      stream_.reset();
      streamPath_ = part.StreamFile;
      try {
        stream_.emplace(bank::OpenStreamFile(walk_.BankPath(), part.Entry));
      } catch (const platform::IoError&) {
        return std::nullopt;
      }
      streamSize_ = platform::QueryFileSize(streamPath_);
    }
    if (!streamSize_ || part.Entry.DataOffset >= platform::kSeekLimit) return std::nullopt;
    std::array<std::uint8_t, bank::kStreamHeaderSize> raw{};
    try {
      stream_->Seek(part.Entry.DataOffset);
      stream_->ReadUpTo(raw);
    } catch (const platform::IoError&) {
      return std::nullopt;
    }
    return bank::PartPcmBytes(part.Entry, bank::ParseStreamHeader(raw), *streamSize_);
  }

  BankWalk walk_;
  const WalkEntry* pending_ = nullptr;  // the lookahead's next entry, owned by walk_
  std::optional<platform::File> stream_;
  std::string streamPath_;
  std::optional<std::uint64_t> streamSize_;
};

ListingWalk::ListingWalk(std::string bankPath) try
    : walk_(std::move(bankPath)), bankSize_(platform::QueryFileSize(walk_.BankPath())) {
  walk_.Start();
} catch (const platform::IoError& failure) {
  throw BankReadFailure{failure};
}

ListingWalk::~ListingWalk() = default;

const WalkEntry* ListingWalk::Next() {
  try {
    return NextEntry();
  } catch (const platform::IoError& failure) {
    throw BankReadFailure{failure};
  }
}

const WalkEntry* ListingWalk::NextEntry() {
  const WalkEntry* entry = walk_.Next();
  length_ = Duration{};
  if (entry == nullptr) return nullptr;
  counts_.Count(entry->Plan);
  switch (entry->Plan.Role) {
    case bank::EntryRole::Skipped:
      break;
    case bank::EntryRole::InBankSound: {
      std::optional<std::uint64_t> bytes;
      if (bankSize_) bytes = bank::InBankBytesHeld(walk_.DataAreaStart(), entry->Entry, *bankSize_);
      length_ = DurationOf(entry->Entry, bytes);
      break;
    }
    case bank::EntryRole::StreamedPart:
      if (entry->Plan.StartsGroup) {
        if (!lookahead_) lookahead_ = std::make_unique<GroupLookahead>(walk_.BankPath());
        group_ = DurationOf(entry->Entry, lookahead_->GroupBytes(*entry));
      }
      length_ = group_;
      break;
  }
  return entry;
}

}  // namespace sb0::unpack
