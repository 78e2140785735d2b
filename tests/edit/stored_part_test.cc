// A stored part read through a shared handle, as the format describes it (the fixtures' own
// oracle of a part's PCM), at any read size; and the test of a new sound against it.
#include "edit/stored_part.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fixtures/bank_builder.h"
#include "fixtures/files.h"
#include "fixtures/stream_parts.h"
#include "platform/file.h"

namespace sb0::edit {
namespace {

using testing::Bytes;

// At[k] and Entries[k] describe the same part. File holds the bytes as they are on disk, after the
// cut, so the last entry claims more than File has.
struct Stream {
  testing::TempDir Dir;
  Bytes File;
  std::vector<std::uint32_t> At;
  std::vector<bank::BankEntry> Entries;
};

// Three parts: mono with a lead-in, stereo, and one the file cuts short.
void MakeStream(Stream& s) {
  const std::vector<testing::StreamPartSpec> parts = {testing::PatternPart(0, 7, 900, 1),
                                                      testing::PatternPart(1, 3, 500, 2),
                                                      testing::PatternPart(0, 2, 700, 3)};
  testing::StreamFileBuilder builder;
  for (const auto& p : parts) s.At.push_back(builder.Append(p));
  s.File = builder.Build();
  // The cut comes after the offsets are taken and leaves the sizes alone: the last part's entry
  // still says 28 + 2 * 2 + 700 = 732 bytes, of which 432 remain.
  s.File.resize(s.File.size() - 300);  // the last part loses 300 of its ADPCM bytes
  testing::WriteFileBytes(s.Dir / "s.str", s.File);
  for (std::size_t k = 0; k < parts.size(); ++k) {
    bank::BankEntry e;
    e.DataOffset = s.At[k];
    e.DataSize = testing::StreamPartSize(parts[k]);
    s.Entries.push_back(e);
  }
}

// Reads on until a read returns 0, which ends the loop, so chunk must be at least 1: an empty
// buffer could take nothing.
Bytes ReadAll(StoredPart& part, std::size_t chunk, bool raw) {
  Bytes out, buffer(chunk);
  while (const std::size_t got = raw ? part.ReadRaw(buffer) : part.ReadPcm(buffer)) {
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
  }
  return out;
}

TEST(StoredPartTest, GivesThePartsPcmAndBytesAtAnyReadSizeThroughOneHandle) {
  Stream s;
  MakeStream(s);
  platform::File handle = platform::File::OpenForReading(s.Dir / "s.str");
  for (std::size_t k = 0; k < s.Entries.size(); ++k) {
    SCOPED_TRACE("part " + std::to_string(k));
    const Bytes want = testing::PartOutput(s.File, s.At[k], s.Entries[k].DataSize);
    // What the file really has of the part: all of DataSize for the first two, 432 of 732 for the
    // last. The raw read is expected to stop there.
    const std::uint64_t held =
        std::min<std::uint64_t>(s.Entries[k].DataSize, s.File.size() - s.At[k]);
    const Bytes raw(s.File.begin() + s.At[k],
                    s.File.begin() + static_cast<std::ptrdiff_t>(s.At[k] + held));
    // Sizes 1 and 3 split 16-bit samples between reads, so the rest of a sample has to carry over
    // to the next read; 1 << 20 takes a whole part at once.
    for (const std::size_t chunk : {1u, 2u, 3u, 4096u, 1u << 20}) {
      SCOPED_TRACE("chunk " + std::to_string(chunk));
      StoredPart part(handle, s.Entries[k]);
      EXPECT_EQ(part.PcmBytes(), want.size());
      // Another part read in between: each read goes to its own place.
      StoredPart other(handle, s.Entries[(k + 1) % s.Entries.size()]);
      Bytes got, buffer(chunk);
      while (const std::size_t n = part.ReadPcm(buffer)) {
        got.insert(got.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        // Reuses the buffer, so it must come after the bytes in it have been added to got. Its
        // count doesn't matter, not even once the other part has run out.
        other.ReadPcm(buffer);
      }
      EXPECT_EQ(got, want);
      // The PCM has been read to its end by now, yet the raw bytes are expected from the part's
      // start.
      EXPECT_EQ(ReadAll(part, chunk, true), raw);
      // Again() has to give a reading from the start. ReadAll takes a non-const reference, which a
      // temporary can't bind to, hence the object on the heap; it lives until the comparison is
      // done.
      EXPECT_EQ(ReadAll(*std::make_unique<StoredPart>(part.Again()), chunk, false), want);
    }
  }
}

TEST(StoredPartTest, ASoundIsThePartDecodedOrTheFileItWasMadeFrom) {
  testing::TempDir dir;
  // A part made by WritePart from a sound, the way a replace makes one.
  std::vector<std::int16_t> samples;
  // Neighbouring samples lie far apart (-10000, -2081, 5838, -6243), steps that ADPCM doesn't
  // follow exactly. The decoded part therefore differs from its source, and Decoded and Encoded
  // can be told apart.
  for (int i = 0; i < 5000; ++i)
    samples.push_back(static_cast<std::int16_t>((i * 7919) % 20000 - 10000));
  const Bytes pcm = testing::SampleBytes(samples);
  const testing::StreamPartSpec old = testing::PatternPart(0, 6, 100, 4);
  testing::StreamFileBuilder builder;
  builder.Append(old);
  Bytes oldHeader = builder.Build();
  oldHeader.resize(bank::kStreamHeaderSize);
  // The lead-in length comes from the old header: 6 frames as they are, then 4994 coded ones in
  // 2497 bytes. The count is even, so no padding code is added.
  const PartLayout layout =
      LayOutPart(1, samples.size(),
                 bank::ParseStreamHeader(std::span<const std::uint8_t, bank::kStreamHeaderSize>(
                     oldHeader.data(), bank::kStreamHeaderSize)));
  Bytes made;
  std::size_t at = 0;
  WritePart(
      [&](std::span<std::uint8_t> b) {
        const std::size_t n = std::min(b.size(), pcm.size() - at);
        std::copy_n(pcm.begin() + static_cast<std::ptrdiff_t>(at), n, b.begin());
        at += n;
        return n;
      },
      layout,
      std::span<const std::uint8_t, bank::kStreamHeaderSize>(oldHeader.data(),
                                                             bank::kStreamHeaderSize),
      [&](std::span<const std::uint8_t> b) { made.insert(made.end(), b.begin(), b.end()); });
  testing::WriteFileBytes(dir / "s.str", made);
  bank::BankEntry entry;
  entry.DataSize = static_cast<std::uint32_t>(made.size());
  const Bytes decoded = testing::PartOutput(made, 0, entry.DataSize);
  Bytes edited = pcm;
  // Odd offsets are the high bytes of little-endian samples, so each change is 16384. The first is
  // in sample 1500; everything before it still agrees with the part.
  for (std::size_t i = 3001; i < edited.size(); i += 2) edited[i] ^= 0x40;

  struct Case {
    const char* what;
    Bytes sound;
    PartMatch want;
  };
  // The short sound can't be told by its part's size: 4999 frames leave 4993 codes, padded to
  // 4994, which is again 2497 bytes.
  const Case cases[] = {
      {"the part as extract writes it", decoded, PartMatch::Decoded},
      {"the file the part was made from", pcm, PartMatch::Encoded},
      {"that file, edited after its first chunk", edited, PartMatch::None},
      {"that file, one frame short", Bytes(pcm.begin(), pcm.end() - 2), PartMatch::None},
  };
  platform::File handle = platform::File::OpenForReading(dir / "s.str");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The sound, then a marker that must not be read: exactly the part's bytes are taken.
    Bytes source = c.sound;
    source.insert(source.end(), {0xEE, 0xEE});
    std::size_t read = 0;
    const PcmSource sound = [&](std::span<std::uint8_t> b) {
      const std::size_t n = std::min(b.size(), source.size() - read);
      std::copy_n(source.begin() + static_cast<std::ptrdiff_t>(read), n, b.begin());
      read += n;
      return n;
    };
    // Made anew for each case, so that no comparison starts where the last one stopped reading.
    StoredPart stored(handle, entry);
    // The layout a replace with this sound would have under the stored header; mono 16-bit makes a
    // frame 2 bytes.
    const std::optional<PartLayout> mine =
        LayOutPart(1, c.sound.size() / 2, bank::ParseStreamHeader(stored.Header()));
    EXPECT_EQ(MatchStoredPart(sound, c.sound.size(), stored, mine, true), c.want);
    // Holds for None too: a mismatch must not leave the rest of the sound unread. Reading into the
    // marker would give up to 2 more.
    EXPECT_EQ(read, c.sound.size());
  }
}

}  // namespace
}  // namespace sb0::edit
