// The listing walk: how long each entry's output file plays, from the bytes the bank and the
// stream files hold, and the counts of the files an extraction writes.
#include "unpack/listing.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/stream_parts.h"
#include "platform/path_rules.h"

namespace sb0::unpack {
namespace {

// The separator has to be one the bank path rules split at, because stream files are looked up in
// the bank's directory. Under the Windows rules '/' is an ordinary byte, so a bank path joined
// with it would lose its directory and "music.str" would not be found beside the bank.
std::string Join(const testing::TempDir& dir, const std::string& name) {
  return dir.Path() + (platform::IsBankPathSeparator('\\') ? "\\" : "/") + name;
}

// Empty `frames` means the length is unknown, which is not the same as 0 frames. The rate is
// compared even then, since the walk still reports the entry's rate.
struct Length {
  std::optional<std::uint64_t> frames;
  std::uint32_t rate = 0;
  bool operator==(const Length&) const = default;
};

// GoogleTest prints failed comparisons through this. It stands in the namespace of Length so that
// argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const Length& l) {
  if (l.frames) return os << *l.frames << " frames at " << l.rate;
  return os << "unknown at " << l.rate;
}

// Runs the walk to its end, so it can be used once per walk. Length() belongs to the entry the
// latest Next() returned and is read before the next step.
std::vector<Length> Lengths(ListingWalk& walk) {
  std::vector<Length> out;
  while (walk.Next() != nullptr) out.push_back({walk.Length().Frames, walk.Length().SampleRate});
  return out;
}

// Frames of 2 and 4 bytes at one rate: where these two formats meet, the channel count alone
// starts a new group.
const testing::Format kMono{16, 1, 22050};
const testing::Format kStereo{16, 2, 22050};

// Mono, 10 lead-in samples (20 bytes) and 50 ADPCM bytes (200 PCM bytes): 110 frames.
const testing::StreamPartSpec kMonoA = testing::PatternPart(0, 10, 50, 1);
// Mono, no lead-in, 33 ADPCM bytes: 132 PCM bytes, 66 frames.
const testing::StreamPartSpec kMonoB = testing::PatternPart(0, 0, 33, 2);
// Stereo, 4 lead-in frames (16 bytes) and 20 ADPCM bytes (80 PCM bytes): 24 four-byte frames.
const testing::StreamPartSpec kStereoC = testing::PatternPart(1, 4, 20, 3);

// Adds a part placed at `offset` of a stream file, as big as its spec.
void AddPart(testing::BankBuilder& bank, const std::string& file, std::uint32_t offset,
             const testing::StreamPartSpec& part, testing::Format format) {
  // Only the bank's entry is made here. The stream file is written separately, or not at all,
  // which lets a case name a missing, shortened or too distant part.
  bank.AddStreamPart(file, offset, testing::StreamPartSize(part), format);
}

// `build` writes the stream files into the directory and fills the bank; `want` has one length for
// each entry, in table order.
struct LengthCase {
  const char* what;
  std::function<void(const testing::TempDir&, testing::BankBuilder&)> build;
  std::vector<Length> want;
};

TEST(ListingTest, EachEntryPlaysAsLongAsTheFileItGoesTo) {
  const std::vector<LengthCase> cases = {
      {"every part of a group gives the whole group's frames; each group its own",
       [](const testing::TempDir& dir, testing::BankBuilder& b) {
         testing::StreamFileBuilder music;
         const std::uint32_t a = music.Append(kMonoA);
         const std::uint32_t bb = music.Append(kMonoB);
         const std::uint32_t c = music.Append(kStereoC);
         music.WriteTo(dir / "music.str");
         // This part and the next share a group: 110 + 66 = 176 frames, reported for both.
         AddPart(b, "music.str", a, kMonoA, kMono);
         AddPart(b, "music.str", bb, kMonoB, kMono);
         b.AddInBankSound("mid.wav", testing::PatternBytes(6000, 4), {16, 2, 48000});
         // The stereo format gives this part its own group: 16 lead-in bytes and 80 PCM bytes are
         // 96, over 4 bytes a frame 24.
         AddPart(b, "music.str", c, kStereoC, kStereo);
         // An entry that is no sound is still returned by Next(), with an unknown length and rate
         // 0.
         b.AddOther(0);
       },
       {{176, 22050}, {176, 22050}, {1500, 48000}, {24, 22050}, {std::nullopt, 0}}},
      {"a part past the end of its stream file adds nothing, a part cut short what it holds",
       [](const testing::TempDir& dir, testing::BankBuilder& b) {
         testing::StreamFileBuilder music;
         const std::uint32_t a = music.Append(kMonoA);
         const std::uint32_t cut = music.Append(kMonoB);
         testing::Bytes bytes = music.Build();
         // The header and 10 of kMonoB's 33 ADPCM bytes: 40 PCM bytes.
         bytes.resize(cut + testing::layout::kStreamHeaderSize + 10);
         // The shortened part gives 40 / 2 = 20 frames, so the group has 110 + 20 = 130.
         testing::WriteFileBytes(dir / "music.str", bytes);
         AddPart(b, "music.str", a, kMonoA, kMono);
         AddPart(b, "music.str", cut, kMonoB, kMono);
         // Adds no frames but belongs to the same group, so it too reports 130.
         AddPart(b, "music.str", 5000, kMonoA, kMono);
       },
       {{130, 22050}, {130, 22050}, {130, 22050}}},
      {"a stream file that cannot be opened leaves its group's duration unknown, no other's",
       [](const testing::TempDir& dir, testing::BankBuilder& b) {
         testing::StreamFileBuilder music;
         music.Append(kMonoA);
         music.WriteTo(dir / "music.str");
         AddPart(b, "music.str", 0, kMonoA, kMono);
         // A different file name does not end a group. This part joins the one before it, and its
         // missing file makes the length of both unknown.
         AddPart(b, "missing.str", 0, kMonoA, kMono);
         // The other format opens a new group over the same bytes: 20 + 200 = 220, at 4 bytes a
         // frame 55 frames.
         AddPart(b, "music.str", 0, kMonoA, kStereo);
         // The path exists but is a directory, which counts as a stream file that cannot be
         // opened.
         testing::MakeDirectory(dir / "dir.str");
         AddPart(b, "dir.str", 0, kMonoA, kMono);
       },
       {{std::nullopt, 22050}, {std::nullopt, 22050}, {55, 22050}, {std::nullopt, 22050}}},
      {"in-bank sounds: the bytes the bank holds, at the entry's format",
       [](const testing::TempDir&, testing::BankBuilder& b) {
         b.AddInBankSound("eight.wav", testing::PatternBytes(10, 1), {8, 1, 11025});
         b.AddInBankSound("wide.wav", testing::PatternBytes(6000, 2), {24, 2, 48000});
         // Zero bits give a block align of 0, so no frame count can be formed; the rate is still
         // reported.
         b.AddInBankSound("nobits.wav", testing::PatternBytes(10, 3), {0, 1, 22050});
         b.AddInBankSound("norate.wav", testing::PatternBytes(10, 4), {16, 1, 0});
         const std::size_t far = b.AddInBankSound("far.wav", testing::PatternBytes(10, 5));
         // Changed after the sound is added, in place of the offset the builder gave it. The
         // length becomes unknown, not 0.
         b.Entry(far).DataOffset = 0x80000000u;
         // Last in the data area: the bank holds 100 of the 1000 bytes it claims.
         const std::size_t cut = b.AddInBankSound("cut.wav", testing::PatternBytes(100, 6));
         // The 100 bytes present count, not the 1000 claimed: 50 two-byte frames.
         b.Entry(cut).DataSize = 1000;
       },
       {{10, 11025},
        {1000, 48000},
        {std::nullopt, 22050},
        {std::nullopt, 0},
        {std::nullopt, 22050},
        {50, 22050}}},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new directory for each case, so that no stream file of an earlier case is found where one
    // must be missing.
    const testing::TempDir dir;
    testing::BankBuilder builder;
    c.build(dir, builder);
    const std::string path = Join(dir, "bank.sb0");
    builder.WriteTo(path);
    ListingWalk walk(path);
    EXPECT_EQ(Lengths(walk), c.want);
  }
}

TEST(ListingTest, CountsTheFilesAnExtractionWrites) {
  const testing::TempDir dir;
  testing::BankBuilder builder;
  // No "m.str" is ever written: the counts come from the bank's entries alone.
  builder.AddStreamPart("m.str", 0, 100, kMono);
  builder.AddStreamPart("m.str", 100, 100, kMono);
  builder.AddInBankSound("a.wav", {1, 2});
  // Same file and format as the first two parts, but the in-bank sound between them has closed
  // that group, so this starts the second. The stereo part after it starts the third.
  builder.AddStreamPart("m.str", 200, 100, kMono);
  builder.AddStreamPart("m.str", 300, 100, kStereo);
  builder.AddOther(0);
  builder.AddOther(2);
  builder.SetEntryCount(9);  // the file holds 7
  const std::string path = Join(dir, "bank.sb0");
  builder.WriteTo(path);

  ListingWalk walk(path);
  // The start follows from the claimed 9 entries, not from the 7 present.
  EXPECT_EQ(walk.DataAreaStart(), builder.ClaimedDataAreaStart());
  // This also drives the walk to its end, which the counts below rely on.
  EXPECT_EQ(Lengths(walk).size(), 7u);
  const OutputCounts& c = walk.Counts();
  EXPECT_EQ(c.InBankSounds, 1);
  EXPECT_EQ(c.Groups, 3);
  EXPECT_EQ(c.StreamedParts, 4);
  EXPECT_EQ(c.Skipped, 2);
  // One in-bank sound and three group files; the four streamed parts are not counted as files of
  // their own.
  EXPECT_EQ(c.OutputFiles(), 4);
  EXPECT_EQ(walk.EntriesRead(), 7);
  EXPECT_TRUE(walk.CutShort());
}

TEST(ListingTest, ABankThatCannotBeReadIsABankReadFailure) {
  const testing::TempDir dir;
  EXPECT_THROW({ ListingWalk walk(Join(dir, "missing.sb0")); }, BankReadFailure);

  // A version that is not accepted is no failure: the walk has no entries.
  testing::BankBuilder builder;
  // The bank does hold a sound, so the empty walk below comes from the version and not from an
  // empty table.
  builder.SetVersion(0x00120007u).AddInBankSound("a.wav", {1, 2});
  const std::string path = Join(dir, "old.sb0");
  builder.WriteTo(path);
  ListingWalk walk(path);
  EXPECT_FALSE(walk.VersionAccepted());
  EXPECT_EQ(walk.Next(), nullptr);
  EXPECT_EQ(walk.DataAreaStart(), 0u);
  EXPECT_EQ(walk.Counts().OutputFiles(), 0);
}

// Empty `bytes` stands for a size that is not known and gives an unknown length, while 0 bytes is
// a known size and gives 0 frames.
struct DurationCase {
  const char* what;
  testing::Format format;
  std::optional<std::uint64_t> bytes;
  Length want;
};

TEST(ListingTest, DurationIsDataBytesOverBlockAlignWhileAWavFileCanHoldThem) {
  // This is 4294967251, an odd number, so at 2 bytes a frame the largest case also drops a partial
  // frame: 2147483625 frames.
  constexpr std::uint64_t kMostData = 0xFFFFFFFFu - 44;  // a WAV file's length less its header
  const std::vector<DurationCase> cases = {
      {"16-bit stereo", {16, 2, 44100}, 4 * 44100, {44100, 44100}},
      {"a partial frame is not counted", {16, 2, 44100}, 7, {1, 44100}},
      {"24-bit stereo: six-byte frames", {24, 2, 48000}, 6000, {1000, 48000}},
      {"the most data a WAV file holds", {16, 1, 8000}, kMostData, {kMostData / 2, 8000}},
      {"one byte more is never written", {16, 1, 8000}, kMostData + 1, {std::nullopt, 8000}},
      {"bytes not known", {16, 1, 8000}, std::nullopt, {std::nullopt, 8000}},
      {"no bytes", {16, 1, 8000}, 0, {0, 8000}},
      {"fewer than 8 bits give block align 0", {4, 2, 8000}, 100, {std::nullopt, 8000}},
      {"Channels 0", {16, 0, 8000}, 100, {std::nullopt, 8000}},
      {"block align kept in 16 bits: 65536 channels of 8 bits wrap to 0",
       {8, 65536, 8000},
       100,
       {std::nullopt, 8000}},
      {"SampleRate 0", {16, 1, 0}, 100, {std::nullopt, 0}},
  };
  for (const DurationCase& c : cases) {
    SCOPED_TRACE(c.what);
    bank::BankEntry entry;
    entry.BitsPerSample = c.format.BitsPerSample;
    entry.Channels = c.format.Channels;
    entry.SampleRate = c.format.SampleRate;
    // No file is involved: the three format fields and the byte count decide the result. For
    // 24-bit stereo, 6000 / (3 * 2) = 1000; for 4 bits, 4 / 8 is 0 whole bytes, so the length is
    // unknown.
    const Duration d = DurationOf(entry, c.bytes);
    // The outer parentheses keep the macro from splitting its arguments at the comma inside the
    // braces.
    EXPECT_EQ((Length{d.Frames, d.SampleRate}), c.want);
  }
}

}  // namespace
}  // namespace sb0::unpack
