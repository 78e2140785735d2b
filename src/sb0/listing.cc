// The entry walk and the listing of sb0.
#include "sb0/listing.h"

#include <algorithm>
#include <array>

#include "bank/stream_part.h"
#include "sb0/text.h"
#include "unpack/names.h"

namespace sb0::companion {

void OutputCounts::Count(const unpack::EntryPlan& plan) noexcept {
  switch (plan.Role) {
    case bank::EntryRole::Skipped:
      ++Skipped;
      break;
    case bank::EntryRole::InBankSound:
      ++InBankSounds;
      break;
    case bank::EntryRole::StreamedPart:
      ++StreamedParts;
      if (plan.StartsGroup) ++Groups;
      break;
  }
}

EntryWalk::EntryWalk(const std::string& bankPath, bank::Bank& bank, const bank::BankHeader& header)
    : bankPath_(bankPath),
      bank_(bank),
      dataAreaStart_(bank.SeekEntryTable(header)),
      planner_(unpack::BankBaseName(bankPath)) {}

std::optional<ListedEntry> EntryWalk::Next() {
  const bank::BankEntry* entry = bank_.ReadBankEntry();
  if (!entry) return std::nullopt;
  ListedEntry listed;
  listed.Index = EntriesRead() - 1;
  listed.Entry = *entry;
  listed.Plan = planner_.Plan(*entry);
  listed.Name = bank::EntryFileName(*entry);
  if (listed.Plan.Role == bank::EntryRole::StreamedPart) {
    listed.StreamFile = bank::StreamFilePath(bankPath_, *entry);
  }
  return listed;
}

BankListing ListBank(const std::string& bankPath) {
  BankListing listing;
  bank::Bank bank = bank::Bank::OpenBank(bankPath);
  listing.Header = bank.ReadBankHeader();
  listing.VersionAccepted = bank::IsAcceptedVersion(listing.Header.Version);
  if (listing.VersionAccepted && listing.Header.EntryCount > 0) {
    EntryWalk walk(bankPath, bank, listing.Header);
    listing.DataAreaStart = walk.DataAreaStart();
    while (std::optional<ListedEntry> entry = walk.Next()) {
      listing.Counts.Count(entry->Plan);
      listing.Entries.push_back(std::move(*entry));
    }
    listing.CutShort = walk.CutShort();
  }
  bank.CloseBank();
  return listing;
}

namespace {

const char* ActionText(bank::EntryRole role) {
  switch (role) {
    case bank::EntryRole::InBankSound:
      return "in-bank";
    case bank::EntryRole::StreamedPart:
      return "streamed";
    case bank::EntryRole::Skipped:
      break;
  }
  return "skipped";
}

const char* ActionJson(bank::EntryRole role) {
  switch (role) {
    case bank::EntryRole::InBankSound:
      return "in_bank_sound";
    case bank::EntryRole::StreamedPart:
      return "streamed_part";
    case bank::EntryRole::Skipped:
      break;
  }
  return "skipped";
}

std::string NameCell(const std::string& bytes) {
  return bytes.empty() ? std::string("(empty)") : EscapeBytes(bytes);
}

std::string Num(std::int64_t v) { return std::to_string(v); }

}  // namespace

std::string FormatListing(const std::string& bankPath, const BankListing& listing) {
  const bank::BankHeader& h = listing.Header;
  std::string out = EscapeBytes(bankPath) + ": version " + Hex32(h.Version);
  if (!listing.VersionAccepted) return out + " (not accepted: an extraction writes nothing)\n";
  const OutputCounts& c = listing.Counts;
  out += ", EntryCount " + Num(h.EntryCount) + ": " + Num(c.InBankSounds) + " in-bank sounds, " +
         Num(c.StreamedParts) + " streamed parts in " + Num(c.Groups) + " group files, " +
         Num(c.Skipped) + " skipped";
  if (listing.CutShort) {
    out += "; the table ends after " + Num(static_cast<std::int64_t>(listing.Entries.size())) +
           " entries";
  }
  out += "\n";
  if (listing.Entries.empty()) return out;

  constexpr std::size_t kColumns = 12;
  using Row = std::array<std::string, kColumns>;
  std::vector<Row> rows;
  rows.reserve(listing.Entries.size() + 1);
  rows.push_back({"#", "action", "Kind", "Location", "name", "bits", "channels", "rate", "DataSize",
                  "DataOffset", "stream file", "output"});
  for (const ListedEntry& e : listing.Entries) {
    const bank::EntryRole role = e.Plan.Role;
    std::string output = "-";
    if (role == bank::EntryRole::InBankSound) output = NameCell(e.Plan.FileName);
    if (role == bank::EntryRole::StreamedPart) {
      output = EscapeBytes(e.Plan.FileName) + " (group " + Num(e.Plan.GroupNumber) + ")";
    }
    rows.push_back({Num(e.Index), ActionText(role), Num(e.Entry.Kind), Num(e.Entry.Location),
                    NameCell(e.Name), Num(e.Entry.BitsPerSample), Num(e.Entry.Channels),
                    Num(e.Entry.SampleRate), Num(e.Entry.DataSize), Num(e.Entry.DataOffset),
                    role == bank::EntryRole::StreamedPart ? NameCell(e.StreamFile) : "-", output});
  }
  std::array<std::size_t, kColumns> width{};
  for (const Row& row : rows) {
    for (std::size_t i = 0; i < kColumns; ++i) width[i] = std::max(width[i], row[i].size());
  }
  for (const Row& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < kColumns; ++i) {
      line += row[i];
      if (i + 1 < kColumns) line.append(width[i] - row[i].size() + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

namespace {

std::string JsonBytes(const std::string& bytes) {
  return "{\"text\": " + JsonString(EscapeBytes(bytes)) +
         ", \"hex\": " + JsonString(HexBytes(bytes)) + "}";
}

}  // namespace

std::string FormatListingJson(const std::string& bankPath, const BankListing& listing) {
  const bank::BankHeader& h = listing.Header;
  const OutputCounts& c = listing.Counts;
  std::string out = "{\n";
  out += "  \"bank\": " + JsonBytes(bankPath) + ",\n";
  out += "  \"version\": " + Num(h.Version) + ",\n";
  out +=
      "  \"version_accepted\": " + std::string(listing.VersionAccepted ? "true" : "false") + ",\n";
  out += "  \"entry_count\": " + Num(h.EntryCount) + ",\n";
  out += "  \"entries_read\": " + Num(static_cast<std::int64_t>(listing.Entries.size())) + ",\n";
  out += "  \"table_cut_short\": " + std::string(listing.CutShort ? "true" : "false") + ",\n";
  out += "  \"data_area_start\": " + Num(listing.DataAreaStart) + ",\n";
  out += "  \"counts\": {\"output_files\": " + Num(c.OutputFiles()) +
         ", \"in_bank_sounds\": " + Num(c.InBankSounds) + ", \"groups\": " + Num(c.Groups) +
         ", \"streamed_parts\": " + Num(c.StreamedParts) + ", \"skipped\": " + Num(c.Skipped) +
         "},\n";
  out += "  \"entries\": [";
  bool first = true;
  for (const ListedEntry& e : listing.Entries) {
    const bank::EntryRole role = e.Plan.Role;
    const bool streamed = role == bank::EntryRole::StreamedPart;
    out += first ? "\n" : ",\n";
    first = false;
    out += "    {\"index\": " + Num(e.Index) + ", \"action\": " + JsonString(ActionJson(role)) +
           ", \"kind\": " + Num(e.Entry.Kind) + ", \"location\": " + Num(e.Entry.Location) +
           ", \"name\": " + JsonBytes(e.Name) +
           ", \"bits_per_sample\": " + Num(e.Entry.BitsPerSample) +
           ", \"channels\": " + Num(e.Entry.Channels) +
           ", \"sample_rate\": " + Num(e.Entry.SampleRate) +
           ", \"data_size\": " + Num(e.Entry.DataSize) +
           ", \"data_offset\": " + Num(e.Entry.DataOffset) +
           ", \"stream_file\": " + (streamed ? JsonBytes(e.StreamFile) : "null") +
           ", \"output_file\": " +
           (role == bank::EntryRole::Skipped ? "null" : JsonBytes(e.Plan.FileName)) +
           ", \"group\": " + (streamed ? Num(e.Plan.GroupNumber) : "null") + "}";
  }
  out += first ? "]\n" : "\n  ]\n";
  out += "}\n";
  return out;
}

}  // namespace sb0::companion
