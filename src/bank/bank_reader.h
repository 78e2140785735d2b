// Reading a bank: its header, its entry table in file order, and the data of in-bank sounds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bank/records.h"
#include "platform/file.h"

namespace sb0::bank {

// The bytes of an in-bank sound's data that a bank of `bankSize` bytes holds: up to DataSize
// from DataAreaStart + DataOffset (modulo 2^32) on. Nothing when that position is 2^31 or more,
// where a read of the data is refused.
std::optional<std::uint64_t> InBankBytesHeld(std::uint32_t dataAreaStart, const BankEntry& entry,
                                             std::uint64_t bankSize) noexcept;

// An open bank. Every operation throws platform::IoError when the platform refuses it; reads
// that the file ends early are no failure. The entry table is read through a buffer, but the
// positions it works with are those of one read per record: a data read notes and returns to
// the position of the next entry record.
class Bank {
 public:
  // Opens the existing file for reading only, positioned at 0.
  static Bank OpenBank(const std::string& bankPath);

  // Reads 28 bytes at the current position; bytes the file does not deliver read as 0.
  BankHeader ReadBankHeader();

  // Moves past the prefix records (the current position plus PrefixRecordCount * 108, modulo
  // 2^32; 2^31 or more is refused) and gives DataAreaStart. ReadBankEntry then hands out up to
  // EntryCount records.
  std::uint32_t SeekEntryTable(const BankHeader& header);

  // The next entry record, or null once EntryCount records are handed out or the file delivers
  // only part of one or none: the table ends there. The record stays valid until the next call.
  // The reader alone counts the entries; its callers loop until null.
  const BankEntry* ReadBankEntry();

  // As ReadBankEntry, but hands out only the records of streamed parts: the others are counted
  // as read and passed over without being parsed.
  const BankEntry* ReadStreamedPartEntry();

  // The records ReadBankEntry has handed out since SeekEntryTable.
  std::uint32_t EntriesRead() const noexcept { return entriesRead_; }
  // True once the file ended before EntryCount whole records.
  bool TableCutShort() const noexcept { return tableCutShort_; }

  // Positions the bank at an in-bank sound's data, DataAreaStart + DataOffset modulo 2^32
  // (2^31 or more is refused), after noting where the entry table goes on. Then ReadData
  // delivers the data, up to DataSize bytes, and EndInBankData returns to the table.
  void BeginInBankData(std::uint32_t dataAreaStart, const BankEntry& entry);
  // Reads up to buffer.size() bytes of the data still due; returns the count delivered, 0 when
  // the data or the file ends.
  std::size_t ReadData(std::span<std::uint8_t> buffer);
  void EndInBankData();

  void CloseBank();

  // The identity of the open bank file.
  platform::FileIdentity Identity() const { return file_.Identity(); }

  // The open file, for a caller that goes on to read it whole (a rewrite of the bank): once it
  // has moved the file, the walk's positions no longer hold and only CloseBank is left.
  platform::File& Handle() noexcept { return file_; }

 private:
  explicit Bank(platform::File file);
  std::uint32_t LogicalPosition() const;
  // The next whole record in the buffer, read ahead as needed; null where the table ends.
  const std::uint8_t* NextRecord();

  platform::File file_;
  std::uint32_t filePosition_ = 0;   // where the file stands, as the platform reports it
  BankEntry entry_;                  // the record ReadBankEntry handed out last
  std::vector<std::uint8_t> table_;  // entry records read ahead
  std::size_t tableUsed_ = 0;        // bytes of table_ already handed out
  std::size_t tableFilled_ = 0;      // bytes of table_ that the file delivered
  std::uint32_t entriesLeft_ = 0;    // records the walk may still ask for
  std::uint32_t entriesRead_ = 0;    // records handed out
  bool tableCutShort_ = false;       // the file ended inside the table
  std::uint32_t resumeAt_ = 0;       // the entry position noted by BeginInBankData
  std::uint32_t dataLeft_ = 0;       // data bytes still due from ReadData
};

}  // namespace sb0::bank
