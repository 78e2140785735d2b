// The one walk over a bank: open, header, version, entry table, and for each entry what it
// becomes. Every reader of a bank's table in the companion goes through it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "bank/bank_reader.h"
#include "bank/records.h"
#include "platform/file.h"
#include "unpack/planner.h"

namespace sb0::unpack {

// The companion's rules, chosen once at its start: the system's own path rules
// (platform::PathStyle::Native) and stream files looked up in the letter case of the file where
// the name's own is not there (bank::StreamNameLookup::LetterCaseWhenUnique), for the banks made
// on Windows. sb0decode keeps the format's rules, the defaults.
void UseCompanionRules() noexcept;

// One entry as the walk hands it out.
struct WalkEntry {
  std::int32_t Index = 0;  // its place in the table, from 0
  bank::BankEntry Entry;
  EntryPlan Plan;               // its role, its group, and the name sb0decode writes it under
  std::int32_t PartNumber = 0;  // a streamed part's number within its group, from 1; else 0
  std::string Name;             // the entry's Name as text
  // The file the companion writes: an in-bank sound's mended name, a streamed part's group file
  // (PartOutputName is its own file with --parts); empty for a skipped entry.
  std::string OutputName;
  std::string PartOutputName;
  std::string StreamFile;  // a streamed part's stream file path; empty for other entries

  bool IsInBank() const noexcept { return Plan.Role == bank::EntryRole::InBankSound; }
  bool IsStreamed() const noexcept { return Plan.Role == bank::EntryRole::StreamedPart; }
  // True when `name` names this entry's sound: its output file name (mended or not), a part's own
  // file name, or the raw entry name of an in-bank sound.
  bool AnswersTo(const std::string& name) const;
};

// What the walk works out for each entry beyond its plan.
enum class WalkNames {
  All,   // Name, OutputName, PartOutputName and StreamFile
  None,  // they stay empty: for a front end that writes what the plans say, at the table's speed
};

// The walk, in memory bounded by one entry whatever the table's size. Throws platform::IoError
// when the platform refuses to open, seek or read the bank.
class BankWalk {
 public:
  // Opens the bank and reads its header; the table is reached by the first Next.
  explicit BankWalk(std::string bankPath, WalkNames names = WalkNames::All);

  const std::string& BankPath() const noexcept { return bankPath_; }
  const std::string& BaseName() const noexcept { return baseName_; }
  const bank::BankHeader& Header() const noexcept { return header_; }
  bool VersionAccepted() const noexcept { return bank::IsAcceptedVersion(header_.Version); }
  // True when the walk has a table to read: the version is accepted and EntryCount is above 0.
  bool HasTable() const noexcept { return VersionAccepted() && header_.EntryCount > 0; }
  platform::FileIdentity BankIdentity() const { return bank_.Identity(); }

  // Moves to the entry table (done by the first Next when not called before); nothing happens
  // for a bank without a table.
  void Start();
  // The position the data area starts at, known once the table is reached (0 before).
  std::uint32_t DataAreaStart() const noexcept { return dataAreaStart_; }

  // The next entry, or null at the end of the table: after EntryCount entries or where the
  // file cuts it short. The entry stays valid until the next call.
  const WalkEntry* Next();

  std::int32_t EntriesRead() const noexcept {
    return static_cast<std::int32_t>(bank_.EntriesRead());
  }
  bool CutShort() const noexcept { return bank_.TableCutShort(); }

  // The open bank, for reading the data of the entry Next handed out last
  // (BeginInBankData / ReadData / EndInBankData).
  bank::Bank& Bank() noexcept { return bank_; }

 private:
  // Fills in the names WalkNames::All asks for.
  void AddNames(WalkEntry& e) const;

  std::string bankPath_;
  std::string baseName_;
  bank::Bank bank_;
  bank::BankHeader header_;
  WalkNames names_;
  bool started_ = false;
  bool reading_ = false;  // started, with a table to read
  std::uint32_t dataAreaStart_ = 0;
  EntryPlanner planner_;
  std::int32_t partInGroup_ = 0;
  WalkEntry current_;
};

}  // namespace sb0::unpack
