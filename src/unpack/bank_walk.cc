// The bank walk.
#include "unpack/bank_walk.h"

#include <utility>

#include "bank/stream_part.h"
#include "platform/path_rules.h"
#include "unpack/names.h"

namespace sb0::unpack {

void UseCompanionRules() noexcept {
  platform::UsePathStyle(platform::PathStyle::Native);
  bank::UseStreamNameLookup(bank::StreamNameLookup::LetterCaseWhenUnique);
}

// Names compare byte for byte, letter case included. With WalkNames::None the names AddNames fills
// in stay empty, so only Plan.FileName can match a non-empty name.
bool WalkEntry::AnswersTo(const std::string& name) const {
  switch (Plan.Role) {
    case bank::EntryRole::Skipped:
      return false;
    case bank::EntryRole::InBankSound:
      return name == OutputName || name == Plan.FileName || name == Name;
    case bank::EntryRole::StreamedPart:
      return name == OutputName || name == PartOutputName;
  }
  return false;
}

// Members are initialized in the order the class declares them: bankPath_ takes over the argument
// first, and the later ones read bankPath_, not the moved-from parameter.
BankWalk::BankWalk(std::string bankPath, WalkNames names)
    : bankPath_(std::move(bankPath)),
      baseName_(BankBaseName(bankPath_)),
      bank_(bank::Bank::OpenBank(bankPath_)),
      header_(bank_.ReadBankHeader()),
      names_(names),
      planner_(baseName_) {}

void BankWalk::Start() {
  if (started_) return;
  started_ = true;
  reading_ = HasTable();
  if (reading_) dataAreaStart_ = bank_.SeekEntryTable(header_);
}

const WalkEntry* BankWalk::Next() {
  Start();
  if (!reading_) return nullptr;
  const bank::BankEntry* entry = bank_.ReadBankEntry();
  if (entry == nullptr) return nullptr;
  WalkEntry& e = current_;
  // The entry just read is already counted, so the first one gets 1 - 1 = 0.
  e.Index = EntriesRead() - 1;
  e.Entry = *entry;
  planner_.Plan(*entry, e.Plan);
  e.PartNumber = 0;
  if (e.IsStreamed()) {
    // Plans that start, join, join and start again give 1, 2, 3, 1; an entry that is not streamed
    // gets 0 and leaves the count as it is.
    partInGroup_ = e.Plan.StartsGroup ? 1 : partInGroup_ + 1;
    e.PartNumber = partInGroup_;
  }
  if (names_ == WalkNames::All) AddNames(e);
  return &e;
}

void BankWalk::AddNames(WalkEntry& e) const {
  e.Name = bank::EntryFileName(e.Entry);
  // The same WalkEntry is reused for each entry: without clearing, a skipped entry after a
  // streamed part would still carry that part's StreamFile.
  e.OutputName.clear();
  e.PartOutputName.clear();
  e.StreamFile.clear();
  switch (e.Plan.Role) {
    case bank::EntryRole::Skipped:
      break;
    case bank::EntryRole::InBankSound:
      e.OutputName = MendedOutputName(e.Plan.FileName);
      break;
    case bank::EntryRole::StreamedPart:
      e.OutputName = e.Plan.FileName;
      e.PartOutputName = PartFileName(e.Plan.FileName, e.PartNumber);
      e.StreamFile = bank::StreamFilePath(bankPath_, e.Entry);
      break;
  }
}

}  // namespace sb0::unpack
