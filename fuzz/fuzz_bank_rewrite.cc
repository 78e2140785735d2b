// Fuzz target: a bank rewritten with a patch, an insert and a removal, from any bytes. What it
// writes is checked against what it said it would: the length moves by one record per insert and
// removal plus the appended bytes, EntryCount is the new count, and the bytes before the table
// are the source's. A bank it refuses is refused with platform::IoError only.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "bank/bank_writer.h"
#include "bank/records.h"
#include "fixtures/files.h"
#include "fixtures/layout.h"
#include "fuzz_input.h"
#include "platform/file.h"
#include "platform/io_error.h"

namespace {

namespace bank = sb0::bank;
namespace platform = sb0::platform;

void Check(bool ok, const char* what) { sb0::fuzz::Check(ok, "fuzz_bank_rewrite", what); }

using sb0::fuzz::Le32;

}  // namespace

// Layout: one byte of which edits to make (bit 0 patch, bit 1 insert, bit 2 remove), one byte
// that picks the entries, one byte of how many bytes to append, then the bank.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const std::uint8_t edits = data[0];
  const std::uint8_t pick = data[1];
  const std::size_t appendCount = data[2];
  const std::span<const std::uint8_t> source(data + 3, size - 3);

  const sb0::testing::TempDir dir;
  sb0::testing::WriteFileBytes(dir / "in.sb0", source);
  platform::File in = platform::File::OpenForReading(dir / "in.sb0");
  std::uint32_t inserted = 0, removed = 0;
  std::uint32_t newCount = 0;
  try {
    bank::BankRewrite rewrite(in);
    const std::uint32_t count = rewrite.SourceEntryCount();
    Check(rewrite.SourceLength() == source.size(), "source length");
    if (count > 0 && (edits & 1) != 0) {
      bank::BankEntry entry;
      entry.Kind = 1;
      entry.DataSize = appendCount;
      entry.DataOffset = rewrite.AppendedDataOffset();
      rewrite.Patch(pick % count, entry);
    }
    if ((edits & 2) != 0) {
      std::array<std::uint8_t, bank::kBankEntrySize> record{};
      for (std::size_t i = 0; i < record.size(); ++i)
        record[i] = static_cast<std::uint8_t>(pick + i);
      rewrite.Insert(count == 0 ? 0 : (pick / 3) % (count + 1), record);
      ++inserted;
    }
    if (count > 1 && (edits & 4) != 0) {
      rewrite.Remove((pick / 7) % count);
      ++removed;
    }
    newCount = rewrite.EntryCount();
    Check(newCount == count + inserted - removed, "the new EntryCount");
    platform::File out = platform::File::CreateOrEmpty(dir / "out.sb0");
    std::size_t left = appendCount;
    rewrite.WriteTo(out, [&left](std::span<std::uint8_t> buffer) {
      const std::size_t n = std::min(left, buffer.size());
      std::memset(buffer.data(), 0xA5, n);
      left -= n;
      return n;
    });
    out.Close();
  } catch (const platform::IoError&) {
    return 0;
  }
  const std::vector<std::uint8_t> written = sb0::testing::ReadFileBytes(dir / "out.sb0");
  // Sizes and offsets from the fixtures' own layout, not the product's.
  namespace layout = sb0::testing::layout;
  Check(written.size() + std::uint64_t{removed} * layout::kBankEntrySize ==
            source.size() + std::uint64_t{inserted} * layout::kBankEntrySize + appendCount,
        "the new length");
  Check(written.size() >= layout::kBankHeaderSize, "a header");
  Check(Le32(written.data() + layout::header_at::EntryCount) == newCount, "EntryCount written");
  Check(std::memcmp(written.data(), source.data(), layout::header_at::EntryCount) == 0,
        "the header before EntryCount");
  return 0;
}
