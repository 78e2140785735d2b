// The stored part and the test of a new sound against it.
#include "edit/stored_part.h"

#include <algorithm>
#include <vector>

#include "bank/stream_part.h"
#include "platform/byte_order.h"
#include "platform/io_error.h"

namespace sb0::edit {

namespace {

// Reads a stored part in two forms, its raw bytes and the PCM decoded from them, and tests a new
// sound against both. MatchStoredPart compares the sound with the PCM first; if that fails and a
// layout is given, it has WritePart encode the sound and compares the output with the raw bytes.
// The two forms keep separate forward-only positions, so one StoredPart serves both passes. The
// sound can be read only once, so a second StoredPart replays the stretch already found equal.
constexpr std::size_t kChunk = 1 << 16;

}  // namespace

StoredPart::StoredPart(platform::File& stream, const bank::BankEntry& entry)
    : stream_(stream), entry_(entry), fileLength_(stream.Length()) {
  // ReadAt needs entry_ and fileLength_, which the initialiser list has set. It moves no read
  // position, so ReadRaw still begins with the header.
  ReadAt(0, header_);
  raw_ = 0;
  const bank::StreamHeader fields = bank::ParseStreamHeader(header_);
  leadInBytes_ = bank::PartLeadInBytes(fields, bank::PartBodyBytes(entry));
  pcmBytes_ = bank::PartPcmBytes(entry, fields, fileLength_);
  state_ = bank::InitialAdpcmState(fields);
  stereo_ = fields.Stereo == 1;
}

std::size_t StoredPart::ReadAt(std::uint64_t at, std::span<std::uint8_t> buffer) {
  // Widened before adding, so that a large offset cannot wrap at 32 bits.
  const std::uint64_t start = std::uint64_t{entry_.DataOffset} + at;
  if (start >= fileLength_) return 0;
  // Cut to what the file holds: with 100 bytes in the file and a start of 90, a 64-byte buffer
  // gets 10.
  buffer = buffer.first(
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), fileLength_ - start)));
  // Tested after the end of the file, so a start past the end yields 0 bytes and not an error,
  // even beyond the limit.
  if (start >= platform::kSeekLimit) {
    throw platform::IoError::Refusal("a file position of 2^31 or more");
  }
  stream_.Seek(static_cast<std::uint32_t>(start));
  return stream_.ReadUpTo(buffer);
}

std::size_t StoredPart::ReadRaw(std::span<std::uint8_t> buffer) {
  // The inner minimum keeps the unsigned subtraction from wrapping.
  const std::uint64_t left = entry_.DataSize - std::min<std::uint64_t>(raw_, entry_.DataSize);
  const std::size_t got = ReadAt(
      raw_, buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left))));
  raw_ += got;
  return got;
}

std::size_t StoredPart::ReadPcm(std::span<std::uint8_t> buffer) {
  std::size_t done = 0;
  while (done < buffer.size() && pcm_ < pcmBytes_) {
    if (pcm_ < leadInBytes_) {
      // The lead-in as it is stored, as far as the file holds it.
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(
          buffer.size() - done, std::min<std::uint64_t>(leadInBytes_, pcmBytes_) - pcm_));
      // Lead-in bytes are already PCM, so the PCM position is also the offset behind the header.
      const std::size_t got = ReadAt(bank::kStreamHeaderSize + pcm_, buffer.subspan(done, want));
      if (got == 0) break;
      done += got;
      pcm_ += got;
      continue;
    }
    if (pending_ == 0) {
      // One ADPCM byte gives two 16-bit samples, or 4 PCM bytes, so 100 bytes left need 25 codes.
      // A remainder of 1 to 3 bytes gives 0 codes and ends the loop.
      const std::uint64_t codesLeft = (pcmBytes_ - pcm_) / 4;
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(codesLeft, kChunk));
      if (n == 0) break;
      codes_.resize(n);
      const std::size_t got =
          ReadAt(bank::kStreamHeaderSize + leadInBytes_ + codesRead_, std::span(codes_));
      if (got == 0) break;
      codesRead_ += got;
      samples_.resize(got * 2);
      // The state carries over from chunk to chunk, so the codes must be decoded in order and
      // without gaps.
      audio::DecodeAdpcm(std::span(codes_).first(got), samples_, static_cast<std::int32_t>(got * 2),
                         &state_, stereo_);
      decoded_.resize(got * 4);
      for (std::size_t k = 0; k < samples_.size(); ++k) {
        const auto u = static_cast<std::uint16_t>(samples_[k]);
        decoded_[2 * k] = static_cast<std::uint8_t>(u & 0xFF);
        decoded_[2 * k + 1] = static_cast<std::uint8_t>(u >> 8);
      }
      pending_ = decoded_.size();
      pendingAt_ = 0;
    }
    // A chunk can outlast the buffer: 65536 codes decode to 262144 bytes, which fill four 64 KiB
    // buffers. The rest waits in decoded_ for the next call.
    const std::size_t n = std::min(pending_, buffer.size() - done);
    std::copy_n(decoded_.begin() + static_cast<std::ptrdiff_t>(pendingAt_), n,
                buffer.begin() + static_cast<std::ptrdiff_t>(done));
    done += n;
    pendingAt_ += n;
    pending_ -= n;
    pcm_ += n;
  }
  return done;
}

PartMatch MatchStoredPart(const PcmSource& sound, std::uint64_t bytes, StoredPart& stored,
                          const std::optional<PartLayout>& layout, bool readAll) {
  std::uint64_t left = bytes;
  const auto take = [&](std::span<std::uint8_t> buffer) -> std::size_t {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
    // Having taken all `bytes` is a normal end and returns 0; a source that gives nothing before
    // that throws below.
    if (want == 0) return 0;
    const std::size_t got = sound(buffer.first(want));
    if (got == 0) throw platform::IoError::Refusal("the sound's data ended early");
    left -= got;
    return got;
  };
  const auto skipRest = [&] {
    // Leaves the source just behind this sound's bytes, for a caller that reads on from it.
    std::vector<std::uint8_t> skip(kChunk);
    while (readAll && left > 0) take(skip);
  };

  // What extract writes for the part: most files are that, and nothing is encoded for them.
  std::vector<std::uint8_t> mine(kChunk), theirs(kChunk), differing;
  std::uint64_t same = 0;  // bytes of the sound found equal to the part's PCM
  // Another length cannot be the same PCM, so the comparison is skipped and the encoding pass
  // takes everything from the sound.
  if (bytes == stored.PcmBytes()) {
    while (left > 0) {
      const std::size_t got = take(mine);
      theirs.resize(got);
      if (stored.ReadPcm(theirs) != got ||
          !std::equal(theirs.begin(), theirs.end(), mine.begin())) {
        // The whole chunk is kept, since it cannot be read again. With full 65536-byte chunks and
        // a first difference at byte 70000, `same` stays 65536 and `differing` holds bytes 65536
        // to 131071.
        differing.assign(mine.begin(), mine.begin() + static_cast<std::ptrdiff_t>(got));
        break;
      }
      same += got;
    }
    // The difference may lie in the last chunk, where `left` is 0 too, so `differing` must also be
    // empty.
    if (left == 0 && differing.empty()) return PartMatch::Decoded;
  }
  if (!layout) {
    skipRest();
    return PartMatch::None;
  }

  // The part WritePart makes of the sound: the bytes found equal come again from the part's
  // PCM, then the chunk that differed, then the rest of the sound.
  StoredPart replay = stored.Again();
  std::size_t inHand = 0;
  const PcmSource again = [&](std::span<std::uint8_t> buffer) -> std::size_t {
    if (same > 0) {
      const std::size_t got = replay.ReadPcm(
          buffer.first(static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), same))));
      if (got == 0) throw platform::IoError::Refusal("the part's data ended early");
      same -= got;
      return got;
    }
    if (inHand < differing.size()) {
      const std::size_t n = std::min(buffer.size(), differing.size() - inHand);
      std::copy_n(differing.begin() + static_cast<std::ptrdiff_t>(inHand), n, buffer.begin());
      inHand += n;
      return n;
    }
    return take(buffer);
  };
  // Thrown from the output callback to stop WritePart at the first differing byte; an IoError
  // passes the catch below.
  struct Differs {};
  bool encoded = true;
  try {
    WritePart(again, *layout, stored.Header(), [&](std::span<const std::uint8_t> out) {
      theirs.resize(out.size());
      if (stored.ReadRaw(theirs) != out.size() ||
          !std::equal(out.begin(), out.end(), theirs.begin())) {
        throw Differs{};
      }
    });
    // Every stored byte made again, and no more of them.
    std::array<std::uint8_t, 1> more{};
    // A stored part that goes on after the encoded bytes is not the same part.
    if (stored.ReadRaw(more) != 0) encoded = false;
  } catch (const Differs&) {
    encoded = false;
  }
  skipRest();
  return encoded ? PartMatch::Encoded : PartMatch::None;
}

}  // namespace sb0::edit
