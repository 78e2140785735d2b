// The bank writer: records written at their offsets, and rewrites (patch, append, insert,
// remove) compared byte for byte with banks the fixtures' builder lays out on its own, then read
// back by the bank reader.
#include "bank/bank_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "bank/bank_reader.h"
#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/layout.h"
#include "platform/file.h"
#include "platform/io_error.h"

namespace sb0::bank {
namespace {

using testing::Bytes;
namespace layout = testing::layout;

// Bytes that differ from their neighbours, so that a copy from a wrong place shows.
Bytes Pattern(std::size_t count, std::uint8_t seed) {
  Bytes b(count);
  // The step of 7 shares no factor with 256, so a run repeats after 256 bytes and not sooner. Seed
  // 0xA0 gives A0, A7, AE and so on; the cast drops the carry.
  for (std::size_t i = 0; i < count; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7);
  return b;
}

TEST(BankRecordWriterTest, HeaderFieldsGoToTheirOffsetsAndTheRestStays) {
  // Filled with a pattern instead of zeros, so a stray write into a byte that belongs to no field
  // shows up in the comparison at the end.
  std::array<std::uint8_t, kBankHeaderSize> raw;
  const Bytes before = Pattern(kBankHeaderSize, 0x31);
  std::copy(before.begin(), before.end(), raw.begin());
  BankHeader h;
  h.Version = 0x00120009u;
  h.PrefixRecordCount = 0x01020304u;
  // Negative on purpose: the signed count has to go out as its 32 bits, expected below as
  // 0xFFFFFFFE.
  h.EntryCount = -2;
  h.TrailerRecordCount = 0x0A0B0C0Du;
  h.TrailerByteCount = 0x11223344u;
  WriteBankHeader(raw, h);

  // Starts as a copy of the old bytes and has the five fields laid over it, so the comparison
  // covers both the written offsets and the bytes that must survive.
  Bytes want = before;
  testing::PutLe32(want, layout::header_at::Version, 0x00120009u);
  testing::PutLe32(want, layout::header_at::PrefixRecordCount, 0x01020304u);
  testing::PutLe32(want, layout::header_at::EntryCount, 0xFFFFFFFEu);
  testing::PutLe32(want, layout::header_at::TrailerRecordCount, 0x0A0B0C0Du);
  testing::PutLe32(want, layout::header_at::TrailerByteCount, 0x11223344u);
  EXPECT_EQ(Bytes(raw.begin(), raw.end()), want);
}

TEST(BankRecordWriterTest, EntryFieldsGoToTheirOffsetsAndTheRestStays) {
  std::array<std::uint8_t, kBankEntrySize> raw;
  const Bytes before = Pattern(kBankEntrySize, 0x47);
  std::copy(before.begin(), before.end(), raw.begin());
  testing::EntrySpec spec;
  spec.Kind = 1;
  spec.DataSize = 0xFEDCBA98u;
  spec.DataOffset = 0x80000001u;
  spec.Location = 7;
  spec.SampleRate = -16;
  // Needs more than 16 bits, so a writer that stored just the low half would lose the upper 0x0001
  // and fail.
  spec.BitsPerSample = 0x00010010;
  spec.Channels = 2;
  // The pattern wraps to a zero byte at index 16 (0x90 + 16 * 7 = 256) with nonzero bytes after
  // it. The name must therefore be copied at its full size, not up to the first zero.
  spec.RawName = Pattern(kNameSize, 0x90);
  BankEntry e;
  e.Kind = spec.Kind;
  e.DataSize = spec.DataSize;
  e.DataOffset = spec.DataOffset;
  e.Location = spec.Location;
  e.SampleRate = spec.SampleRate;
  e.BitsPerSample = spec.BitsPerSample;
  e.Channels = spec.Channels;
  std::copy(spec.RawName->begin(), spec.RawName->end(), e.Name.begin());
  WriteBankEntry(raw, e);

  // The fixture's record of the same fields, with the uninterpreted bytes taken from `before`.
  Bytes want = testing::EntryBytes(spec);
  // Half-open ranges of the 0x84-byte record that hold no field. The fixture fills them its own
  // way, so they are replaced by the old bytes before comparing; a new field in BankEntry means
  // taking its range out of this list.
  for (const auto& [from, to] : {std::pair<std::size_t, std::size_t>{0x00, 0x04},
                                 {0x0C, 0x10},
                                 {0x14, 0x24},
                                 {0x28, 0x44},
                                 {0x50, 0x54},
                                 {0x7C, 0x84}}) {
    std::copy(before.begin() + from, before.begin() + to, want.begin() + from);
  }
  EXPECT_EQ(Bytes(raw.begin(), raw.end()), want);
}

TEST(BankRecordWriterTest, StreamHeaderSetsChannelOneOnlyForStereo) {
  const Bytes old = Pattern(kStreamHeaderSize, 0x11);
  StreamHeader fields;
  fields.LeadInSamples = 0x1234;
  fields.Predictor0 = -2;
  fields.StepIndex0 = 40;
  fields.Predictor1 = 0x0102;
  fields.StepIndex1 = 41;
  for (const std::uint8_t stereo : {std::uint8_t{0}, std::uint8_t{1}}) {
    SCOPED_TRACE(stereo ? "stereo" : "mono");
    fields.Stereo = stereo;
    // The fixed-size span needs exactly kStreamHeaderSize bytes; `old` is made with that length,
    // and another length would be undefined behaviour.
    const auto raw = MakeStreamHeader(
        std::span<const std::uint8_t, kStreamHeaderSize>(old.data(), old.size()), fields);
    testing::StreamPartSpec spec;
    spec.Stereo = stereo;
    spec.LeadInSamples = 0x1234;
    spec.Predictor0 = 0xFFFE;
    spec.StepIndex0 = 40;
    // In mono the second channel's fields keep the old bytes, read here as little-endian. With
    // seed 0x11 these are 0x9D and 0xA4, so the expected predictor is 0xA49D, not the 0x0102
    // offered in `fields`.
    spec.Predictor1 = stereo ? 0x0102 : static_cast<std::uint16_t>(old[0x14] | old[0x15] << 8);
    spec.StepIndex1 = stereo ? 41 : old[0x16];
    Bytes want = testing::StreamHeaderBytes(spec);
    // Everything that is not a field comes from the old header: the first 0x0C bytes, the single
    // bytes at 0x0D and 0x13, and all from 0x17 on.
    std::copy(old.begin(), old.begin() + 0x0C, want.begin());
    want[0x0D] = old[0x0D];
    want[0x13] = old[0x13];
    std::copy(old.begin() + 0x17, old.end(), want.begin() + 0x17);
    EXPECT_EQ(Bytes(raw.begin(), raw.end()), want);
  }
}

// One entry of a test bank. An in-bank sound's data lies in the data area at DataOffset, or,
// with InPrefix, in the prefix records at that many bytes from their start.
struct Spec {
  testing::EntrySpec Entry;
  // When set, BuildBank works out the entry's DataOffset from this and ignores the one in Entry.
  // The value counts from the first prefix record, not from the start of the bank.
  std::optional<std::uint32_t> InPrefix;
};

constexpr std::uint32_t kPrefixRecords = 1;
constexpr std::uint32_t kTrailerRecords = 2, kTrailerBytes = 3;
// Offsets 0 to 14 belong to first.wav, mid.wav and last.wav without gaps (5 + 7 + 3 bytes). Sound
// appended to the bank therefore begins at offset 40, the size of this area.
const Bytes kArea = Pattern(40, 0xA0);  // the data area; its last 25 bytes no entry names
const Bytes kPrefix = Pattern(kPrefixRecords * layout::kPrefixRecordSize, 0x05);
const Bytes kTrailer = Pattern(kTrailerRecords * layout::kTrailerRecordSize + kTrailerBytes, 0x63);

// Leaves kind, location and sample format at the fixture's defaults, which have to describe an
// in-bank sound for the read-back comparison to include the data.
Spec InBank(const std::string& name, std::uint32_t offset, std::uint32_t size,
            std::uint8_t filler) {
  testing::EntrySpec e;
  e.Name = name;
  e.DataOffset = offset;
  e.DataSize = size;
  e.Filler = filler;
  return {e, std::nullopt};
}

// The test bank: five entries of every role, in-bank data before and after each, and one whose
// data lies in the prefix records.
std::vector<Spec> SourceSpecs() {
  // Tests name these entries by index, so their order matters: 0, 2 and 5 have their sound in the
  // data area, 4 in the prefix records, while 1 and 3 are not in-bank sounds.
  std::vector<Spec> specs;
  specs.push_back(InBank("first.wav", 0, 5, 0x61));
  testing::EntrySpec part;
  part.Location = 1;
  part.Name = "music.str";
  // Lies beyond the 40-byte data area. It is no position in this bank, so a rewrite has to carry
  // the number over unchanged even when the table shifts.
  part.DataOffset = 100;
  part.DataSize = 64;
  part.Filler = 0x62;
  specs.push_back({part, std::nullopt});
  Spec mid = InBank("mid.wav", 5, 7, 0x63);
  mid.Entry.BitsPerSample = 8;
  mid.Entry.Channels = 2;
  mid.Entry.SampleRate = 11025;
  specs.push_back(mid);
  testing::EntrySpec other;
  other.Kind = 7;
  other.Name = "other";
  other.Filler = 0x64;
  specs.push_back({other, std::nullopt});
  Spec early = InBank("early.wav", 0, 20, 0x65);
  // Covers bytes 10 to 29 of the prefix records; the 0 given as offset above is replaced in
  // BuildBank.
  early.InPrefix = 10;
  specs.push_back(early);
  specs.push_back(InBank("last.wav", 12, 3, 0x66));
  return specs;
}

// The bank the builder lays out for these entries, its uninterpreted regions patterned.
Bytes BuildBank(const std::vector<Spec>& specs, const Bytes& appended = {}) {
  testing::BankBuilder b;
  b.SetPrefixRecordCount(kPrefixRecords).SetTrailer(kTrailerRecords, kTrailerBytes);
  b.SetHeaderFiller(0x0BADF00Du, 0xC0FFEE01u);
  for (const Spec& s : specs) b.AddEntry(s.Entry);
  b.PutData(0, kArea);
  if (!appended.empty()) b.PutData(static_cast<std::uint32_t>(kArea.size()), appended);
  for (std::size_t i = 0; i < specs.size(); ++i) {
    if (specs[i].InPrefix) {
      // Offsets count from the start of the data area, and the prefix records lie before it, so
      // the difference is negative and wraps modulo 2^32. It is computed after every entry has
      // been added because that start moves with the table: one more record lowers this offset by
      // 132.
      b.Entry(i).DataOffset = static_cast<std::uint32_t>(layout::kBankHeaderSize) +
                              *specs[i].InPrefix - b.ClaimedDataAreaStart();
    }
  }
  Bytes bank = b.Build();
  // The patterns go in after Build, straight into the finished bytes, because the builder is given
  // just the counts for the prefix and trailer regions.
  std::copy(kPrefix.begin(), kPrefix.end(), bank.begin() + layout::kBankHeaderSize);
  const std::size_t trailerAt = b.EntryTableOffset() + specs.size() * layout::kBankEntrySize;
  // Confirms that the trailer pattern exactly fills the gap between table and data area; otherwise
  // the copy below would overwrite sound data or leave a hole. It has to be EXPECT, since the
  // ASSERT macros return without a value and this function returns one.
  EXPECT_EQ(b.DataAreaOffset() - trailerAt, kTrailer.size());
  std::copy(kTrailer.begin(), kTrailer.end(),
            bank.begin() + static_cast<std::ptrdiff_t>(trailerAt));
  return bank;
}

// The sound an entry of Spec holds: from the data area or from the prefix records.
Bytes SoundOf(const Spec& s) {
  // The range must lie wholly inside the region chosen. An entry that runs from the prefix into
  // the table cannot be described here, so the test with such an entry compares bank bytes and
  // does not call Expected.
  const Bytes& from = s.InPrefix ? kPrefix : kArea;
  const std::uint32_t at = s.InPrefix ? *s.InPrefix : s.Entry.DataOffset;
  return Bytes(from.begin() + at, from.begin() + at + s.Entry.DataSize);
}

// The bytes come from the fixture and not from WriteBankEntry, so tests of Insert do not depend on
// the record writer they sit beside.
std::array<std::uint8_t, kBankEntrySize> Record(const testing::EntrySpec& e) {
  const Bytes b = testing::EntryBytes(e);
  std::array<std::uint8_t, kBankEntrySize> r{};
  std::copy(b.begin(), b.end(), r.begin());
  return r;
}

// What the reader makes of a bank: each entry's name and, for an in-bank sound, its data.
struct ReadEntry {
  std::string Name;
  EntryRole Role;
  // Stays empty for every role but InBankSound.
  Bytes Data;
  friend bool operator==(const ReadEntry&, const ReadEntry&) = default;
};

// Each helper uses file names of its own in the temporary directory. That matters because an edit
// may call ReadBackEntry while Rewrite still holds in.sb0 and out.sb0 open.
class BankWriterTest : public ::testing::Test {
 protected:
  // The source bank rewritten with `edit`, then `append` handed out `piece` bytes at a time.
  Bytes Rewrite(const Bytes& source, const std::function<void(BankRewrite&)>& edit,
                const Bytes& append = {}, std::size_t piece = 4096) {
    testing::WriteFileBytes(dir_ / "in.sb0", source);
    platform::File in = platform::File::OpenForReading(dir_ / "in.sb0");
    platform::File out = platform::File::CreateOrEmpty(dir_ / "out.sb0");
    BankRewrite rewrite(in);
    // Edits are registered before WriteTo, which then produces the whole output in one pass.
    edit(rewrite);
    std::size_t handed = 0;
    // The callback is the sole source of the appended length: a short count does not mean the end,
    // a count of 0 does. With 1001 bytes and pieces of 3 it hands out 333 threes, then 2, then 0.
    rewrite.WriteTo(out, [&](std::span<std::uint8_t> buffer) {
      const std::size_t n = std::min({piece, buffer.size(), append.size() - handed});
      std::copy_n(append.begin() + static_cast<std::ptrdiff_t>(handed), n, buffer.begin());
      handed += n;
      return n;
    });
    out.Close();
    in.Close();
    return testing::ReadFileBytes(dir_ / "out.sb0");
  }

  std::vector<ReadEntry> ReadBack(const Bytes& bytes) {
    testing::WriteFileBytes(dir_ / "read.sb0", bytes);
    Bank bank = Bank::OpenBank(dir_ / "read.sb0");
    const BankHeader header = bank.ReadBankHeader();
    // The order is fixed: the header locates the table, and the seek also yields the data area
    // start that BeginInBankData needs for each entry.
    const std::uint32_t dataAreaStart = bank.SeekEntryTable(header);
    std::vector<ReadEntry> entries;
    while (const BankEntry* e = bank.ReadBankEntry()) {
      ReadEntry r{EntryFileName(*e), RoleOf(*e), {}};
      if (r.Role == EntryRole::InBankSound) {
        // Sound is read in the middle of the table walk. The Begin and End calls bracket it, and
        // the next ReadBankEntry must carry on with the following record.
        bank.BeginInBankData(dataAreaStart, *e);
        // Deliberately tiny, so that most sounds take several reads: the 5 bytes of first.wav
        // arrive as 3 and 2 before the 0 that ends the loop.
        std::array<std::uint8_t, 3> buffer;
        while (const std::size_t got = bank.ReadData(buffer)) {
          r.Data.insert(r.Data.end(), buffer.begin(), buffer.begin() + got);
        }
        bank.EndInBankData();
      }
      entries.push_back(r);
    }
    // The loop stops at a null entry; this makes sure the table really ended there and was not
    // cut.
    EXPECT_FALSE(bank.TableCutShort());
    bank.CloseBank();
    return entries;
  }

  // The record `index` of a bank as the reader hands it out.
  BankEntry ReadBackEntry(const Bytes& bytes, std::uint32_t index) {
    testing::WriteFileBytes(dir_ / "entry.sb0", bytes);
    Bank bank = Bank::OpenBank(dir_ / "entry.sb0");
    bank.SeekEntryTable(bank.ReadBankHeader());
    // Has no end condition: it leaves by returning the wanted record or by throwing when the table
    // runs out. The record is returned by value because the bank that handed out the pointer is
    // destroyed on return.
    for (std::uint32_t i = 0;; ++i) {
      const BankEntry* e = bank.ReadBankEntry();
      if (e == nullptr) throw std::runtime_error("no such entry");
      if (i == index) return *e;
    }
  }

  static std::vector<ReadEntry> Expected(const std::vector<Spec>& specs) {
    std::vector<ReadEntry> entries;
    for (const Spec& s : specs) {
      // Uses the library's own RoleOf, so a comparison with ReadBack checks names, data and the
      // stored kind and location, but not the role rules themselves.
      const EntryRole role = RoleOf(s.Entry.Kind, s.Entry.Location);
      entries.push_back(
          {s.Entry.Name, role, role == EntryRole::InBankSound ? SoundOf(s) : Bytes{}});
    }
    return entries;
  }

  testing::TempDir dir_;
};

TEST_F(BankWriterTest, NoEditCopiesTheBankAsItIs) {
  // Equality covers the prefix, the trailer, the header's uninterpreted fields and the data no
  // entry names, none of which a rewrite may drop.
  const Bytes source = BuildBank(SourceSpecs());
  EXPECT_EQ(Rewrite(source, [](BankRewrite&) {}), source);
}

TEST_F(BankWriterTest, PatchLaysTheFieldsOverTheRecordAndAppendedDataFollowsTheBank) {
  const Bytes sound = Pattern(1001, 0x3D);  // odd, and longer than several pieces
  for (const std::uint32_t index : {0u, 2u, 5u}) {
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{4096}}) {
      SCOPED_TRACE("entry " + std::to_string(index) + ", pieces of " + std::to_string(piece));
      const std::vector<Spec> specs = SourceSpecs();
      const Bytes source = BuildBank(specs);
      std::uint32_t offset = 0;
      const Bytes got = Rewrite(
          source,
          [&](BankRewrite& rewrite) {
            // A patch keeps the table's size, so the absolute start of the appended data is simply
            // the old end of the bank, while the offset to store in the entry counts from the data
            // area and is 40.
            EXPECT_EQ(rewrite.AppendedDataStart(), source.size());
            offset = rewrite.AppendedDataOffset();
            // Starting from the record as read keeps the name, kind and location; Patch receives a
            // full BankEntry, not just the changed fields.
            BankEntry e = ReadBackEntry(source, index);
            e.DataOffset = offset;
            e.DataSize = static_cast<std::uint32_t>(sound.size());
            e.SampleRate = 44100;
            e.BitsPerSample = 16;
            e.Channels = 2;
            rewrite.Patch(index, e);
          },
          sound, piece);

      std::vector<Spec> want = specs;
      want[index].Entry.DataOffset = static_cast<std::uint32_t>(kArea.size());
      want[index].Entry.DataSize = static_cast<std::uint32_t>(sound.size());
      want[index].Entry.SampleRate = 44100;
      want[index].Entry.BitsPerSample = 16;
      want[index].Entry.Channels = 2;
      want[index].InPrefix.reset();
      EXPECT_EQ(offset, kArea.size());
      // The expected bank still contains all of kArea: the replaced sound's old bytes stay where
      // they were, merely unnamed by this entry.
      EXPECT_EQ(got, BuildBank(want, sound));
      // Built from the old specs and then given the new sound, because SoundOf looks in kArea and
      // the patched offset of 40 lies just past its end.
      std::vector<ReadEntry> read = Expected(specs);
      read[index].Data = sound;
      EXPECT_EQ(ReadBack(got), read);
    }
  }
}

TEST_F(BankWriterTest, InsertAndRemoveShiftTheTableAndKeepEverySound) {
  testing::EntrySpec added;
  added.Name = "added.wav";
  added.DataOffset = 30;  // bytes of the data area no other entry names
  added.DataSize = 6;
  added.Filler = 0x77;
  struct Case {
    const char* what;
    std::optional<std::uint32_t> insertAt;
    std::optional<std::uint32_t> removeAt;
  };
  // Indexes count entries of the source bank, whatever other edits are pending. In the last case,
  // inserting at 1 does not turn source entry 4 into 5: the removal still hits early.wav.
  const Case cases[] = {
      {"insert first", 0, std::nullopt},
      {"insert in the middle", 3, std::nullopt},
      {"insert after the last", 6, std::nullopt},
      {"remove the first", std::nullopt, 0},
      {"remove one in the middle", std::nullopt, 2},
      {"remove the one whose data lies in the prefix records", std::nullopt, 4},
      {"remove the last", std::nullopt, 5},
      {"insert in place of a removed one", 1, 1},
      {"insert before, remove after", 1, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<Spec> specs = SourceSpecs();
    const Bytes got = Rewrite(BuildBank(specs), [&](BankRewrite& rewrite) {
      if (c.insertAt) rewrite.Insert(*c.insertAt, Record(added));
      if (c.removeAt) rewrite.Remove(*c.removeAt);
    });
    std::vector<Spec> want;
    // Runs one step past the last entry so that an insertion at 6 is seen. The inserted record
    // goes before the source entry of the same index, and an empty optional equals no index, so a
    // missing edit changes nothing.
    for (std::uint32_t i = 0; i <= specs.size(); ++i) {
      if (c.insertAt == i) want.push_back({added, std::nullopt});
      if (i < specs.size() && c.removeAt != i) want.push_back(specs[i]);
    }
    // With one record more, the data area starts 132 bytes later. Offsets into it stay the same,
    // but early.wav's bytes in the prefix do not move, so the writer must have lowered that
    // entry's DataOffset by 132; a removal raises it by 132.
    EXPECT_EQ(got, BuildBank(want));
    EXPECT_EQ(ReadBack(got), Expected(want));
  }
}

TEST_F(BankWriterTest, InsertedEntryTakesTheAppendedData) {
  const Bytes sound = Pattern(9, 0x21);
  for (const bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "into an empty bank" : "after the last entry");
    const std::vector<Spec> specs = empty ? std::vector<Spec>{} : SourceSpecs();
    std::uint64_t start = 0;
    const Bytes got = Rewrite(
        BuildBank(specs),
        [&](BankRewrite& rewrite) {
          testing::EntrySpec e;
          e.Name = "new.wav";
          // Can be asked for before the insertion, since it counts from the data area and does not
          // change when the table grows.
          e.DataOffset = rewrite.AppendedDataOffset();
          e.DataSize = static_cast<std::uint32_t>(sound.size());
          rewrite.Insert(rewrite.SourceEntryCount(), Record(e));
          // Asked for after Insert, because this is an absolute position and the new record pushes
          // it 132 bytes further.
          start = rewrite.AppendedDataStart();
        },
        sound);
    testing::EntrySpec e;
    e.Name = "new.wav";
    e.DataOffset = static_cast<std::uint32_t>(kArea.size());
    e.DataSize = static_cast<std::uint32_t>(sound.size());
    std::vector<Spec> want = specs;
    want.push_back({e, std::nullopt});
    EXPECT_EQ(got, BuildBank(want, sound));
    EXPECT_EQ(start, got.size() - sound.size()) << "the new record moves the data area";
    EXPECT_EQ(ReadBack(got).back().Data, sound);
  }
}

TEST_F(BankWriterTest, EditsAcrossTheCopyBufferKeepTheirPlaces) {
  // More records than one buffer holds: the runs break at, before and after the buffer's end.
  std::vector<Spec> specs;
  for (std::uint32_t i = 0; i < 9000; ++i) {
    specs.push_back(InBank(std::to_string(i), i % 15, 1, static_cast<std::uint8_t>(i)));
  }
  testing::EntrySpec added;
  added.Kind = 3;
  added.Name = "marker";
  // The expected table is written out by hand: 4095 and 8192 are gone, two markers stand before
  // 4096 and one before 4097, and 4098 has a new size. Three in and two out leave 9001 records.
  const std::vector<Spec> want = [&] {
    std::vector<Spec> w;
    for (std::uint32_t i = 0; i < specs.size(); ++i) {
      if (i == 4095 || i == 8192) continue;
      if (i == 4096) w.push_back({added, std::nullopt});
      if (i == 4096 || i == 4097) w.push_back({added, std::nullopt});
      Spec s = specs[i];
      if (i == 4098) s.Entry.DataSize = 2;
      w.push_back(s);
    }
    return w;
  }();
  const Bytes source = BuildBank(specs);
  const Bytes got = Rewrite(source, [&](BankRewrite& rewrite) {
    rewrite.Remove(4095);
    rewrite.Insert(4096, Record(added));
    // Two insertions at one index are both kept. The records are identical, so this does not test
    // which of them comes first.
    rewrite.Insert(4096, Record(added));
    rewrite.Insert(4097, Record(added));
    BankEntry e = ReadBackEntry(source, 4098);
    e.DataSize = 2;
    rewrite.Patch(4098, e);
    rewrite.Remove(8192);
  });
  EXPECT_EQ(got, BuildBank(want));
}

TEST_F(BankWriterTest, DataInsideTheTableCannotFollowAShift) {
  // The last 4 bytes of the prefix plus the first 4 of the table make up this sound. When the
  // table changes size the prefix stays and the data area moves, so no offset can be right for it.
  std::vector<Spec> specs = SourceSpecs();
  // Reaches from the prefix records into the table.
  specs[4].InPrefix = kPrefix.size() - 4;
  specs[4].Entry.DataSize = 8;
  const Bytes source = BuildBank(specs);
  EXPECT_THROW(Rewrite(source, [](BankRewrite& rewrite) { rewrite.Remove(0); }), platform::IoError);
  // Without a shift the entry's bytes stay where they were.
  const Bytes got = Rewrite(source, [](BankRewrite& rewrite) {
    // One record in and one out leave the table's length and the data area's start unchanged, so
    // no offset needs adjusting and the entry is accepted.
    rewrite.Insert(0, {});
    rewrite.Remove(1);
  });
  testing::EntrySpec zero;
  zero.Kind = 0;
  // Insert was given an all-zero record, so the fixture's defaults for these fields have to be
  // cleared to match it.
  zero.SampleRate = zero.BitsPerSample = zero.Channels = 0;
  zero.Filler = 0;
  std::vector<Spec> want = specs;
  // Erase first: once the zero record is in front, index 1 would be first.wav and not the stream
  // part that was removed.
  want.erase(want.begin() + 1);
  want.insert(want.begin(), {zero, std::nullopt});
  EXPECT_EQ(got, BuildBank(want));
}

TEST_F(BankWriterTest, RefusesBanksAndEditsItCannotWrite) {
  const Bytes good = BuildBank(SourceSpecs());
  // The end of the sixth and last record. Cutting 1 byte leaves a partial record; cutting 132
  // leaves five whole ones, which is detectable only by comparing with EntryCount.
  const std::size_t tableEnd =
      layout::kBankHeaderSize + kPrefix.size() + 6 * layout::kBankEntrySize;
  Bytes negative = good;
  testing::PutLe32(negative, layout::header_at::EntryCount, 0xFFFFFFFFu);
  struct BankCase {
    const char* what;
    Bytes bank;
  };
  // Refused as soon as the rewrite opens them, before anything is written.
  const BankCase banks[] = {
      {"a table cut inside a record", Bytes(good.begin(), good.begin() + tableEnd - 1)},
      {"a table cut before a record", Bytes(good.begin(), good.begin() + tableEnd - 132)},
      {"a bank shorter than its header", Bytes(good.begin(), good.begin() + 27)},
      {"a negative EntryCount", negative},
  };
  for (const BankCase& c : banks) {
    SCOPED_TRACE(c.what);
    testing::WriteFileBytes(dir_ / "bad.sb0", c.bank);
    platform::File in = platform::File::OpenForReading(dir_ / "bad.sb0");
    // The constructor itself must throw. The braces matter: `BankRewrite(in);` as a statement
    // would declare a new variable called `in` instead of using the file.
    EXPECT_THROW(BankRewrite{in}, platform::IoError);
  }
  // The whole table with nothing after it is a bank, not a cut one.
  const Bytes whole(good.begin(), good.begin() + tableEnd);
  // The header still counts trailer bytes and the entries still name data that is absent, yet the
  // copy must succeed unchanged.
  EXPECT_EQ(Rewrite(whole, [](BankRewrite&) {}), whole);

  struct EditCase {
    const char* what;
    std::function<void(BankRewrite&)> edit;
  };
  // With six entries, Patch and Remove accept 0 to 5, while Insert also accepts 6, the place after
  // the last. A patch and a removal of one entry exclude each other in either order.
  const EditCase edits[] = {
      {"a patch past the last entry", [](BankRewrite& r) { r.Patch(6, {}); }},
      {"a removal past the last entry", [](BankRewrite& r) { r.Remove(6); }},
      {"an insertion past the end", [](BankRewrite& r) { r.Insert(7, {}); }},
      {"a patch of a removed entry",
       [](BankRewrite& r) {
         r.Remove(2);
         r.Patch(2, {});
       }},
      {"a removal of a patched entry",
       [](BankRewrite& r) {
         r.Patch(2, {});
         r.Remove(2);
       }},
  };
  testing::WriteFileBytes(dir_ / "good.sb0", good);
  for (const EditCase& c : edits) {
    SCOPED_TRACE(c.what);
    platform::File in = platform::File::OpenForReading(dir_ / "good.sb0");
    // A new rewrite for each case, so that no pending edit carries over. The exception has to come
    // from the edit calls, as WriteTo is not reached here.
    BankRewrite rewrite(in);
    EXPECT_THROW(c.edit(rewrite), platform::IoError);
  }
}

}  // namespace
}  // namespace sb0::bank
