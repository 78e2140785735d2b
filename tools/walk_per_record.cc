// walk_per_record: walks a bank's entry table with one read per 132-byte record, the yardstick
// against which bench/compare judges the tool's buffered walk.
//
//   walk_per_record BANK
//
// Follows the walk's position rules: the header at 0, one seek past the prefix records, then up
// to EntryCount records in file order, ending at a record the file delivers only in part. Prints
// the number of records read and of sounds among them.
#include <array>
#include <cstdint>
#include <cstdio>
#include <exception>

#include "bank/records.h"
#include "platform/file.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: walk_per_record BANK\n");
    return 2;
  }
  namespace rec = sb0::bank;
  try {
    sb0::platform::File bank = sb0::platform::File::OpenForReading(argv[1]);
    std::array<std::uint8_t, rec::kBankHeaderSize> rawHeader{};
    const auto afterHeader = static_cast<std::uint32_t>(bank.ReadUpTo(rawHeader));
    const rec::BankHeader header = rec::ParseBankHeader(rawHeader);
    std::uint64_t records = 0, sounds = 0;
    if (rec::IsAcceptedVersion(header.Version) && header.EntryCount > 0) {
      bank.Seek(rec::EntryTableStart(afterHeader, header));
      std::array<std::uint8_t, rec::kBankEntrySize> raw{};
      for (std::int32_t i = 0; i < header.EntryCount; ++i) {
        if (bank.ReadUpTo(raw) < raw.size()) break;
        ++records;
        if (rec::RoleOf(rec::ParseBankEntry(raw)) != rec::EntryRole::Skipped) ++sounds;
      }
    }
    bank.Close();
    std::printf("%llu records, %llu sounds\n", static_cast<unsigned long long>(records),
                static_cast<unsigned long long>(sounds));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "walk_per_record: %s\n", e.what());
    return 1;
  }
  return 0;
}
