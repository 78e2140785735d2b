// The bank reader.
#include "bank/bank_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <new>

#include "platform/aligned_buffer.h"
#include "platform/byte_order.h"
#include "platform/io_error.h"

namespace sb0::bank {

namespace {
// Records read ahead at a time: a whole number of entries, about 64 KiB.
constexpr std::size_t kTableBufferEntries = 496;
using platform::kPageSize;
}  // namespace

std::optional<std::uint64_t> InBankBytesHeld(std::uint32_t dataAreaStart, const BankEntry& entry,
                                             std::uint64_t bankSize) noexcept {
  const std::uint32_t at = dataAreaStart + entry.DataOffset;
  if (at >= platform::kSeekLimit) return std::nullopt;
  return at >= bankSize ? 0 : std::min<std::uint64_t>(entry.DataSize, bankSize - at);
}

Bank::Bank(platform::File file) : file_(std::move(file)) {}

Bank Bank::OpenBank(const std::string& bankPath) {
  return Bank(platform::File::OpenForReading(bankPath));
}

BankHeader Bank::ReadBankHeader() {
  std::array<std::uint8_t, kBankHeaderSize> raw{};
  filePosition_ += static_cast<std::uint32_t>(file_.ReadUpTo(raw));
  return ParseBankHeader(raw);
}

std::uint32_t Bank::SeekEntryTable(const BankHeader& header) {
  const std::uint32_t tableStart = EntryTableStart(filePosition_, header);
  file_.Seek(tableStart);
  filePosition_ = tableStart;
  entriesLeft_ = header.EntryCount > 0 ? static_cast<std::uint32_t>(header.EntryCount) : 0;
  entriesRead_ = 0;
  tableCutShort_ = false;
  tableUsed_ = tableFilled_ = 0;
  return ComputeDataAreaStart(tableStart, header);
}

std::uint32_t Bank::LogicalPosition() const {
  return filePosition_ - static_cast<std::uint32_t>(tableFilled_ - tableUsed_);
}

const std::uint8_t* Bank::NextRecord() {
  if (entriesLeft_ == 0) return nullptr;
  if (tableFilled_ - tableUsed_ < kBankEntrySize) {
    // Keep what is left of a record, then read ahead no further than the table reaches. The read
    // lands where the buffer's address agrees with the file position modulo a page, the kernel's
    // fastest copy; what is kept goes right in front of it.
    if (table_.empty()) table_.resize(kTableBufferEntries * kBankEntrySize + 2 * kPageSize);
    const std::size_t kept = tableFilled_ - tableUsed_;
    const auto address = reinterpret_cast<std::uintptr_t>(table_.data());
    std::size_t at = static_cast<std::size_t>((filePosition_ - address) % kPageSize);
    if (at < kept) at += kPageSize;
    std::memmove(table_.data() + at - kept, table_.data() + tableUsed_, kept);
    tableUsed_ = at - kept;
    tableFilled_ = at;
    const std::size_t want =
        std::min<std::size_t>(kTableBufferEntries, entriesLeft_) * kBankEntrySize - kept;
    const std::size_t got = file_.ReadUpTo(std::span(table_).subspan(at, want));
    tableFilled_ += got;
    filePosition_ += static_cast<std::uint32_t>(got);
    if (tableFilled_ - tableUsed_ < kBankEntrySize) {
      entriesLeft_ = 0;
      tableCutShort_ = true;
      return nullptr;
    }
  }
  const std::uint8_t* record = table_.data() + tableUsed_;
  tableUsed_ += kBankEntrySize;
  --entriesLeft_;
  ++entriesRead_;
  return record;
}

const BankEntry* Bank::ReadBankEntry() {
  const std::uint8_t* record = NextRecord();
  if (record == nullptr) return nullptr;
  // Parsed straight into place: a copy of the parse's result would read back the field stores
  // it has just made, which stalls the walk.
  ::new (static_cast<void*>(&entry_)) BankEntry(
      ParseBankEntry(std::span<const std::uint8_t, kBankEntrySize>(record, kBankEntrySize)));
  return &entry_;
}

const BankEntry* Bank::ReadStreamedPartEntry() {
  while (const std::uint8_t* record = NextRecord()) {
    const std::span<const std::uint8_t, kBankEntrySize> raw(record, kBankEntrySize);
    if (RoleOf(GetLe32(raw, entry_at::Kind), GetLe32(raw, entry_at::Location)) ==
        EntryRole::StreamedPart) {
      ::new (static_cast<void*>(&entry_)) BankEntry(ParseBankEntry(raw));
      return &entry_;
    }
  }
  return nullptr;
}

void Bank::BeginInBankData(std::uint32_t dataAreaStart, const BankEntry& entry) {
  resumeAt_ = LogicalPosition();
  // Returning there must be possible before anything of the sound is written.
  if (resumeAt_ >= platform::kSeekLimit) {
    throw platform::IoError::Refusal("an entry table position of 2^31 or more");
  }
  const std::uint32_t at = dataAreaStart + entry.DataOffset;
  file_.Seek(at);
  filePosition_ = at;
  dataLeft_ = entry.DataSize;
}

std::size_t Bank::ReadData(std::span<std::uint8_t> buffer) {
  const std::size_t want = std::min<std::size_t>(buffer.size(), dataLeft_);
  const std::size_t got = file_.ReadUpTo(buffer.first(want));
  filePosition_ += static_cast<std::uint32_t>(got);
  dataLeft_ = got < want ? 0 : dataLeft_ - static_cast<std::uint32_t>(got);
  return got;
}

void Bank::EndInBankData() {
  // The records read ahead stay valid: the file goes back to where they end when it can.
  const std::uint32_t bufferEnd = resumeAt_ + static_cast<std::uint32_t>(tableFilled_ - tableUsed_);
  if (bufferEnd >= resumeAt_ && bufferEnd < platform::kSeekLimit) {
    file_.Seek(bufferEnd);
    filePosition_ = bufferEnd;
  } else {
    file_.Seek(resumeAt_);
    filePosition_ = resumeAt_;
    tableUsed_ = tableFilled_ = 0;
  }
  dataLeft_ = 0;
}

void Bank::CloseBank() { file_.Close(); }

}  // namespace sb0::bank
