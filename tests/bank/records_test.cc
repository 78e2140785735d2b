// The bank's records at their offsets, the entry rules, the position arithmetic, and the bank
// reader's walk with data reads in between.
#include "bank/records.h"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "bank/bank_reader.h"
#include "bank/stream_part.h"
#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "platform/io_error.h"

namespace sb0::bank {
namespace {

using testing::Bytes;

// Little-endian words put at literal offsets, so that a wrong named offset shows.
template <std::size_t N>
void Put32(std::array<std::uint8_t, N>& b, std::size_t at, std::uint32_t v) {
  // The shift picks the low byte first whatever the host's byte order: 0x00120009 at offset 0
  // becomes 09 00 12 00.
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

TEST(RecordsTest, HeaderFieldsAtTheirOffsets) {
  std::array<std::uint8_t, kBankHeaderSize> raw;
  // The five fields written below cover offsets 0x00 to 0x13. Bytes after them stay 0xA5, so a
  // field read from too far on picks up 0xA5 and fails its check.
  raw.fill(0xA5);
  Put32(raw, 0x00, 0x00120009u);
  Put32(raw, 0x04, 0x01020304u);
  Put32(raw, 0x08, 0xFFFFFFFFu);
  Put32(raw, 0x0C, 0x0A0B0C0Du);
  Put32(raw, 0x10, 0x11223344u);
  const BankHeader h = ParseBankHeader(raw);
  EXPECT_EQ(h.Version, 0x00120009u);
  EXPECT_EQ(h.PrefixRecordCount, 0x01020304u);
  EXPECT_EQ(h.EntryCount, -1) << "EntryCount is signed";
  EXPECT_EQ(h.TrailerRecordCount, 0x0A0B0C0Du);
  EXPECT_EQ(h.TrailerByteCount, 0x11223344u);
}

TEST(RecordsTest, EntryFieldsAtTheirOffsets) {
  std::array<std::uint8_t, kBankEntrySize> raw;
  raw.fill(0xA5);  // every uninterpreted byte differs from the fields around it
  Put32(raw, 0x04, 1);
  Put32(raw, 0x08, 0xFEDCBA98u);
  Put32(raw, 0x10, 0x80000001u);
  Put32(raw, 0x24, 7);
  Put32(raw, 0x44, 0xFFFFFFF0u);
  // The low 16 bits alone would be 16, a plausible sample width, so only a full 32-bit read gives
  // the expected 0x00010010.
  Put32(raw, 0x48, 0x00010010u);
  Put32(raw, 0x4C, 0x00000002u);
  // The name fills 0x54 to 0x7B. The letters start again after 26, so index 39 holds 'A' + 13 =
  // 'N', and a field shifted by one byte misses at both checked ends.
  for (std::size_t i = 0; i < 40; ++i) raw[0x54 + i] = static_cast<std::uint8_t>('A' + i % 26);
  const BankEntry e = ParseBankEntry(raw);
  EXPECT_EQ(e.Kind, 1u);
  EXPECT_EQ(e.DataSize, 0xFEDCBA98u);
  EXPECT_EQ(e.DataOffset, 0x80000001u);
  EXPECT_EQ(e.Location, 7u);
  EXPECT_EQ(e.SampleRate, -16);
  EXPECT_EQ(e.BitsPerSample, 0x00010010) << "read whole, not cut to 16 bits";
  EXPECT_EQ(e.Channels, 2);
  EXPECT_EQ(e.Name[0], 'A');
  EXPECT_EQ(e.Name[39], 'A' + 39 % 26);
}

TEST(RecordsTest, StreamHeaderFieldsAtTheirOffsets) {
  std::array<std::uint8_t, kStreamHeaderSize> raw;
  // The gaps at 0x0D and 0x13 keep 0xA5. Reading Stereo or StepIndex0 as 16 bits would therefore
  // pull in a wrong high byte instead of a harmless zero.
  raw.fill(0xA5);
  raw[0x0C] = 1;
  raw[0x0E] = 0x34;
  raw[0x0F] = 0x12;
  raw[0x10] = 0x00;
  raw[0x11] = 0x80;
  raw[0x12] = 200;
  raw[0x14] = 0xFF;
  raw[0x15] = 0x7F;
  raw[0x16] = 88;
  const StreamHeader h = ParseStreamHeader(raw);
  EXPECT_EQ(h.Stereo, 1);
  EXPECT_EQ(h.LeadInSamples, 0x1234);
  EXPECT_EQ(h.Predictor0, -32768) << "0x8000 is sign-extended";
  EXPECT_EQ(h.StepIndex0, 200) << "stored as given, 0..255";
  EXPECT_EQ(h.Predictor1, 32767);
  EXPECT_EQ(h.StepIndex1, 88);
}

TEST(RecordsTest, AcceptedVersionsAndEntryRoles) {
  EXPECT_TRUE(IsAcceptedVersion(0x00120006u));
  EXPECT_TRUE(IsAcceptedVersion(0x00120009u));
  // 7 and 8 lie between the two accepted values, so a range test would fail here. 0x06001200 and
  // 0x09001200 are the accepted values with their bytes reversed.
  for (const std::uint32_t v :
       {0u, 0x00120007u, 0x00120008u, 0x06001200u, 0x09001200u, 0x00130006u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(IsAcceptedVersion(v)) << std::hex << v;
  }
  struct Case {
    std::uint32_t kind, location;
    EntryRole want;
  };
  // Kind must equal 1 as a whole word: 0x101 has the low byte 1 and is still skipped. With Kind 1,
  // only Location 1 means a streamed part; 0, 2 and 0xFFFFFFFF all mean an in-bank sound.
  const Case cases[] = {
      {1, 0, EntryRole::InBankSound},
      {1, 2, EntryRole::InBankSound},
      {1, 0xFFFFFFFFu, EntryRole::InBankSound},
      {1, 1, EntryRole::StreamedPart},
      {0, 1, EntryRole::Skipped},
      {2, 0, EntryRole::Skipped},
      {0x101, 1, EntryRole::Skipped},
  };
  for (const Case& c : cases) {
    BankEntry e;
    e.Kind = c.kind;
    e.Location = c.location;
    EXPECT_EQ(RoleOf(e), c.want) << "Kind " << c.kind << ", Location " << c.location;
  }
}

TEST(RecordsTest, EntryFileNameEndsAtTheFirstNul) {
  struct Case {
    const char* what;
    std::string field;  // the 40-byte field's leading bytes; the rest is NUL
    std::string want;
  };
  const std::string forty = "0123456789abcdefghijklmnopqrstuvwxyzABCD";
  // The two fields with a NUL inside are built with an explicit length, because constructing a
  // string from the bare literal would stop at that NUL and the bytes after it would never be
  // tested.
  const Case cases[] = {
      {"abc", "abc", "abc"},
      {"40 bytes without NUL", forty, forty},
      {"leading NUL", std::string("\0abc", 4), ""},
      {"NUL in the middle", std::string("ab\0cd", 5), "ab"},
      {"bytes are kept as they are", " a\xFE\x80 ", " a\xFE\x80 "},
  };
  for (const Case& c : cases) {
    BankEntry e;
    // Only the given bytes are copied, so "abc" ends at index 3 through the NUL that a fresh
    // BankEntry already holds. The 40-byte case overwrites the whole field and must end by length
    // alone.
    std::copy(c.field.begin(), c.field.end(), e.Name.begin());
    EXPECT_EQ(EntryFileName(e), c.want) << c.what;
  }
}

TEST(RecordsTest, PositionArithmeticWrapsModulo2To32) {
  struct Case {
    const char* what;
    BankHeader header;
    std::uint32_t tableStart, dataAreaStart;
  };
  // The table starts at 28 + 108 * prefix count; the data area follows after 132 per entry, 8 per
  // trailer record and the trailer bytes. First case: 28 + 108 = 136, then 136 + 264 + 24 + 5 =
  // 429. In the third, 0x284BDA13 * 108 is 17 * 2^32 + 4, which leaves 4. In the fifth, 0x7FFFFFFF
  // * 132 leaves -132, so 28 - 132 = -104, or 0xFFFFFF98.
  const Case cases[] = {
      {"1 prefix, 2 entries, 3 trailer records, 5 trailer bytes", {0, 1, 2, 3, 5}, 136, 429},
      {"nothing but the header", {0, 0, 1, 0, 0}, 28, 160},
      {"prefix count wraps to 4 bytes", {0, 0x284BDA13u, 1, 0, 0}, 32, 164},
      {"trailer records wrap to 0", {0, 0, 1, 0x20000000u, 0}, 28, 160},
      {"entry count wraps", {0, 0, 0x7FFFFFFF, 0, 0}, 28, 0xFFFFFF98u},
      {"everything at its maximum",
       {0, 0xFFFFFFFFu, 0x7FFFFFFF, 0xFFFFFFFFu, 0xFFFFFFFFu},
       28u - 108u,
       28u - 108u - 132u - 8u - 1u},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::uint32_t tableStart = EntryTableStart(28, c.header);
    EXPECT_EQ(tableStart, c.tableStart);
    EXPECT_EQ(ComputeDataAreaStart(tableStart, c.header), c.dataAreaStart);
  }
}

TEST(RecordsTest, StreamPartSizes) {
  struct Case {
    const char* what;
    std::uint32_t dataSize;
    std::uint8_t stereo;
    std::uint16_t leadInSamples;
    std::uint32_t body, leadIn;
  };
  // The body is DataSize less the 28 header bytes, and 0 when DataSize is smaller, never a wrapped
  // huge value. The lead-in is 2 bytes per sample and channel, capped at the body: mono 5 gives 10
  // and stereo 5 gives 20, but with DataSize 38 the body is 10, so stereo 5 also gives 10. Only
  // Stereo 1 counts as two channels.
  const Case cases[] = {
      {"mono 138 / 5", 138, 0, 5, 110, 10},
      {"stereo 148 / 5", 148, 1, 5, 120, 20},
      {"Stereo 2 is mono", 148, 2, 5, 120, 10},
      {"no lead-in", 60, 1, 0, 32, 0},
      {"lead-in equal to the body", 38, 0, 5, 10, 10},
      {"lead-in above the body: the whole body", 38, 1, 5, 10, 10},
      {"DataSize 28", 28, 0, 3, 0, 0},
      {"DataSize below 28", 5, 0, 3, 0, 0},
      {"DataSize 0", 0, 1, 0xFFFF, 0, 0},
      {"largest lead-in", 0xFFFFFFFFu, 1, 0xFFFF, 0xFFFFFFFFu - 28, 0xFFFFu * 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BankEntry e;
    e.DataSize = c.dataSize;
    StreamHeader h;
    h.Stereo = c.stereo;
    h.LeadInSamples = c.leadInSamples;
    const std::uint32_t body = PartBodyBytes(e);
    EXPECT_EQ(body, c.body);
    EXPECT_EQ(PartLeadInBytes(h, body), c.leadIn);
  }
}

TEST(RecordsTest, InitialStateComesFromThePartHeader) {
  StreamHeader h;
  h.Predictor0 = -32768;
  h.StepIndex0 = 255;
  h.Predictor1 = 32767;
  h.StepIndex1 = 88;
  const audio::AdpcmState s = InitialAdpcmState(h);
  EXPECT_EQ(s.Channels[0].Predictor, -32768);
  EXPECT_EQ(s.Channels[0].StepIndex, 88) << "an index above 88 is taken as 88";
  EXPECT_EQ(s.Channels[1].Predictor, 32767);
  EXPECT_EQ(s.Channels[1].StepIndex, 88);
  // Indexes already in range, including the lowest, 0, must pass through unchanged; the limit
  // works only from above.
  h.StepIndex0 = 3;
  h.StepIndex1 = 0;
  const audio::AdpcmState t = InitialAdpcmState(h);
  EXPECT_EQ(t.Channels[0].StepIndex, 3);
  EXPECT_EQ(t.Channels[1].StepIndex, 0);
}

// Fixture for tests that read a real file. GoogleTest builds a new fixture object for each test,
// so each one has its own dir_.
class BankReaderTest : public ::testing::Test {
 protected:
  // Every call writes the same path, so a Bank from an earlier call in the same test should not be
  // read after the next Open.
  Bank Open(const testing::BankBuilder& builder) {
    builder.WriteTo(dir_ / "bank.sb0");
    return Bank::OpenBank(dir_ / "bank.sb0");
  }
  // Reads an in-bank sound's data in chunks of `chunk` bytes.
  static Bytes ReadSound(Bank& bank, std::uint32_t dataAreaStart, const BankEntry& entry,
                         std::size_t chunk) {
    // Begin and End must enclose the reads: the callers go on with ReadBankEntry afterwards and
    // expect the next table record, not sound data.
    bank.BeginInBankData(dataAreaStart, entry);
    Bytes all, buffer(chunk);
    // A return of 0 ends the sound. Only the first `got` bytes are valid, since the last read may
    // be short: 4 bytes with chunk 3 can come as 3 and then 1. The chunk must be at least 1, or
    // there is no room to make progress.
    for (std::size_t got; (got = bank.ReadData(buffer)) != 0;) {
      all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    }
    bank.EndInBankData();
    return all;
  }
  testing::TempDir dir_;
};

// The layout example: entries at 136 and 268, DataAreaStart 429; the first entry's data at 439
// to 442 is read, and the next entry is still the one after its own record, whatever the chunk.
TEST_F(BankReaderTest, DataReadsReturnToTheEntryTable) {
  testing::BankBuilder builder;
  builder.SetPrefixRecordCount(1).SetTrailer(3, 5);
  testing::EntrySpec first, second;
  first.Name = "first";
  first.DataOffset = 10;
  first.DataSize = 4;
  second.Name = "second";
  builder.AddEntry(first);
  builder.AddEntry(second);
  builder.PutData(0, testing::PatternBytes(20, 1));
  // The expected sound is cut from the built file itself, so the check below ties the reader to
  // absolute file positions: 429 + 10 = 439, four bytes long.
  const Bytes file = builder.Build();
  // 1 and 2 divide the 4-byte sound evenly, 3 leaves a short last read, and 4096 asks for far more
  // than the sound holds, so reading past DataSize would show.
  for (const std::size_t chunk : {1, 2, 3, 4096}) {
    SCOPED_TRACE(chunk);
    Bank bank = Open(builder);
    const BankHeader header = bank.ReadBankHeader();
    EXPECT_EQ(header.EntryCount, 2);
    // The call does two jobs: it moves the reader to the first entry, which ReadBankEntry relies
    // on, and returns the start that data offsets are counted from.
    const std::uint32_t dataAreaStart = bank.SeekEntryTable(header);
    EXPECT_EQ(dataAreaStart, 429u);
    const BankEntry* e1 = bank.ReadBankEntry();
    ASSERT_TRUE(e1);
    EXPECT_EQ(EntryFileName(*e1), "first");
    EXPECT_EQ(ReadSound(bank, dataAreaStart, *e1, chunk),
              Bytes(file.begin() + 439, file.begin() + 443));
    const BankEntry* e2 = bank.ReadBankEntry();
    ASSERT_TRUE(e2);
    EXPECT_EQ(EntryFileName(*e2), "second");
    EXPECT_FALSE(bank.ReadBankEntry()) << "EntryCount entries only";
    bank.CloseBank();
  }
}

// Used both to build the tables and to check them, so a record's name tells its index: 7 gives
// "s7".
std::string SoundName(int i) {
  std::string name = std::to_string(i);
  name.insert(name.begin(), 's');
  return name;
}

// More entries than one read-ahead holds, each with its data read in between: every entry and
// every sound arrive in order and whole.
TEST_F(BankReaderTest, LongTableWithDataReadsInBetween) {
  testing::BankBuilder builder;
  builder.SetPrefixRecordCount(2).SetTrailer(1, 3);
  constexpr int kEntries = 1500;
  for (int i = 0; i < kEntries; ++i) {
    // Sizes run from 0 to 6, so empty sounds occur too, and a 6-byte one needs more than one read
    // with the chunk of 5 used below. The pattern seed wraps at 256, but the names still tell the
    // entries apart.
    builder.AddInBankSound(SoundName(i), testing::PatternBytes(static_cast<std::size_t>(i % 7),
                                                               static_cast<std::uint8_t>(i)));
  }
  Bank bank = Open(builder);
  const BankHeader header = bank.ReadBankHeader();
  const std::uint32_t dataAreaStart = bank.SeekEntryTable(header);
  for (int i = 0; i < kEntries; ++i) {
    const BankEntry* e = bank.ReadBankEntry();
    ASSERT_TRUE(e) << i;
    ASSERT_EQ(EntryFileName(*e), SoundName(i));
    // Every third sound is skipped, as an entry of another kind would be.
    if (i % 3 == 0) continue;
    ASSERT_EQ(ReadSound(bank, dataAreaStart, *e, 5),
              testing::PatternBytes(static_cast<std::size_t>(i % 7), static_cast<std::uint8_t>(i)))
        << i;
  }
  EXPECT_FALSE(bank.ReadBankEntry());
}

TEST_F(BankReaderTest, RecordCutShortEndsTheTable) {
  testing::BankBuilder builder;
  // The header promises 4 entries although two are added, so the end of the table must come from
  // the file running out and not from the count.
  builder.SetEntryCount(4);
  builder.AddOther(0, "one");
  builder.AddOther(0, "two");
  const Bytes whole = builder.Build();
  // The cuts fall right after the first record (160), one byte into the second (161) and one byte
  // before its end (291). Each leaves exactly one whole record.
  for (const std::size_t cut : {28u + 132u, 28u + 132u + 1u, 28u + 2u * 132u - 1u}) {
    SCOPED_TRACE(cut);
    testing::WriteFileBytes(dir_ / "cut.sb0",
                            Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    Bank bank = Bank::OpenBank(dir_ / "cut.sb0");
    const BankHeader header = bank.ReadBankHeader();
    bank.SeekEntryTable(header);
    const BankEntry* e1 = bank.ReadBankEntry();
    ASSERT_TRUE(e1);
    EXPECT_EQ(EntryFileName(*e1), "one");
    EXPECT_FALSE(bank.ReadBankEntry());
    EXPECT_FALSE(bank.ReadBankEntry()) << "the table stays ended";
  }
}

// Only the records of streamed parts come out, parsed whole, across several read-aheads; every
// other record, including a Location 1 that is no sound and a sound of another Location, is
// counted and passed over, and a record cut short ends the table as in the full walk.
TEST_F(BankReaderTest, StreamedPartWalkHandsOutOnlyTheParts) {
  testing::BankBuilder builder;
  constexpr std::uint32_t kEntries = 1200;
  std::vector<std::uint32_t> parts;
  for (std::uint32_t i = 0; i < kEntries; ++i) {
    testing::EntrySpec e;
    e.Name = SoundName(static_cast<int>(i));
    // The offset carries the index, so the loop below can work out the name and size a returned
    // record must have.
    e.DataOffset = i;
    e.DataSize = 1000 + i;
    // By i % 5: 0 is a streamed part, 1 and 2 are sounds at Location 0, 3 has Location 1 but Kind
    // 0, and 4 is a sound at Location 2. Of the 1200 records, 240 are parts.
    e.Kind = i % 5 == 3 ? 0 : 1;
    e.Location = i % 5 == 0 || i % 5 == 3 ? 1 : i % 5 == 4 ? 2 : 0;
    if (i % 5 == 0) parts.push_back(i);
    builder.AddEntry(e);
  }
  const Bytes whole = builder.Build();
  // The whole table, then one cut inside the record of part 1195.
  for (const std::size_t cut : {whole.size(), std::size_t{28 + 1195 * 132 + 60}}) {
    SCOPED_TRACE(cut);
    testing::WriteFileBytes(dir_ / "walk.sb0",
                            Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut)));
    Bank bank = Bank::OpenBank(dir_ / "walk.sb0");
    // The header has to be read first, and is, because the argument is evaluated before the seek
    // starts.
    bank.SeekEntryTable(bank.ReadBankHeader());
    std::vector<std::uint32_t> got;
    while (const BankEntry* e = bank.ReadStreamedPartEntry()) {
      ASSERT_EQ(EntryFileName(*e), SoundName(static_cast<int>(e->DataOffset)));
      ASSERT_EQ(e->DataSize, 1000 + e->DataOffset);
      got.push_back(e->DataOffset);
    }
    const bool cutShort = cut != whole.size();
    std::vector<std::uint32_t> want = parts;
    // Part 1195 is the last in the list, so dropping one element gives the list for the cut file.
    if (cutShort) want.pop_back();
    EXPECT_EQ(got, want);
    // Records passed over count as well, but the incomplete one does not: 0 to 1194 make 1195.
    EXPECT_EQ(bank.EntriesRead(), cutShort ? 1195u : kEntries);
    EXPECT_EQ(bank.TableCutShort(), cutShort);
    EXPECT_FALSE(bank.ReadStreamedPartEntry()) << "the table stays ended";
  }
}

TEST_F(BankReaderTest, SeeksOf2To31OrMoreAreRefused) {
  testing::BankBuilder builder;
  // The smallest prefix count that puts the table at 2^31 or beyond: 19884108 * 108 + 28 =
  // 2147483692, which is 44 past the limit.
  builder.SetPrefixRecordCount((0x80000000u - 28) / 108 + 1).OmitRegions();
  builder.AddOther(0);
  Bank bank = Open(builder);
  const BankHeader header = bank.ReadBankHeader();
  EXPECT_THROW(bank.SeekEntryTable(header), platform::IoError);

  testing::BankBuilder plain;
  plain.AddInBankSound("x", testing::PatternBytes(3, 2));
  Bank other = Open(plain);
  const std::uint32_t dataAreaStart = other.SeekEntryTable(other.ReadBankHeader());
  const BankEntry* read = other.ReadBankEntry();
  ASSERT_TRUE(read);
  // ReadBankEntry gives a pointer to const, so the changed offset goes into a copy.
  BankEntry e = *read;
  // Start plus offset is exactly 0x80000000, the lowest refused position. With DataSize 0 the
  // refusal can only come from the position, not from the amount of data.
  e.DataOffset = 0x80000000u - dataAreaStart;
  e.DataSize = 0;
  EXPECT_THROW(other.BeginInBankData(dataAreaStart, e), platform::IoError);
}

TEST_F(BankReaderTest, MissingBankOrNoFileIsAFailedOpen) {
  testing::MakeDirectory(dir_ / "dir.sb0");
  // POSIX lets a directory be opened for reading and fails only at the read, so OpenBank itself
  // has to turn it down, as it does the empty path.
  for (const std::string& path : {dir_ / "missing.sb0", dir_ / "dir.sb0", std::string()}) {
    EXPECT_THROW(Bank::OpenBank(path), platform::IoError) << "'" << path << "'";
  }
}

}  // namespace
}  // namespace sb0::bank
