// The stored part and the test of a new sound against it.
#include "edit/stored_part.h"

#include <algorithm>
#include <vector>

#include "bank/stream_part.h"
#include "platform/byte_order.h"
#include "platform/io_error.h"

namespace sb0::edit {

namespace {

constexpr std::size_t kChunk = 1 << 16;

}  // namespace

StoredPart::StoredPart(platform::File& stream, const bank::BankEntry& entry)
    : stream_(stream), entry_(entry), fileLength_(stream.Length()) {
  ReadAt(0, header_);
  raw_ = 0;
  const bank::StreamHeader fields = bank::ParseStreamHeader(header_);
  leadInBytes_ = bank::PartLeadInBytes(fields, bank::PartBodyBytes(entry));
  pcmBytes_ = bank::PartPcmBytes(entry, fields, fileLength_);
  state_ = bank::InitialAdpcmState(fields);
  stereo_ = fields.Stereo == 1;
}

std::size_t StoredPart::ReadAt(std::uint64_t at, std::span<std::uint8_t> buffer) {
  const std::uint64_t start = std::uint64_t{entry_.DataOffset} + at;
  if (start >= fileLength_) return 0;
  buffer = buffer.first(
      static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), fileLength_ - start)));
  if (start >= platform::kSeekLimit) {
    throw platform::IoError::Refusal("a file position of 2^31 or more");
  }
  stream_.Seek(static_cast<std::uint32_t>(start));
  return stream_.ReadUpTo(buffer);
}

std::size_t StoredPart::ReadRaw(std::span<std::uint8_t> buffer) {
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
      const std::size_t got = ReadAt(bank::kStreamHeaderSize + pcm_, buffer.subspan(done, want));
      if (got == 0) break;
      done += got;
      pcm_ += got;
      continue;
    }
    if (pending_ == 0) {
      const std::uint64_t codesLeft = (pcmBytes_ - pcm_) / 4;
      const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(codesLeft, kChunk));
      if (n == 0) break;
      codes_.resize(n);
      const std::size_t got =
          ReadAt(bank::kStreamHeaderSize + leadInBytes_ + codesRead_, std::span(codes_));
      if (got == 0) break;
      codesRead_ += got;
      samples_.resize(got * 2);
      audio::DecodeAdpcm(std::span(codes_).first(got), samples_, static_cast<std::int32_t>(got * 2),
                         &state_, stereo_);
      pending_ = got * 4;
      pendingAt_ = 0;
    }
    while (pending_ > 0 && done < buffer.size()) {
      const std::int16_t v = samples_[pendingAt_ / 2];
      const auto u = static_cast<std::uint16_t>(v);
      buffer[done++] = static_cast<std::uint8_t>(pendingAt_ % 2 == 0 ? u & 0xFF : u >> 8);
      ++pendingAt_;
      --pending_;
      ++pcm_;
    }
  }
  return done;
}

PartMatch MatchStoredPart(const PcmSource& sound, std::uint64_t bytes, StoredPart& stored,
                          const std::optional<PartLayout>& layout, bool readAll) {
  bool decoded = bytes == stored.PcmBytes();
  bool encoded = layout.has_value();
  std::uint64_t left = bytes;
  std::vector<std::uint8_t> theirs(kChunk);
  struct Stop {};
  const auto next = [&](std::span<std::uint8_t> buffer) -> std::size_t {
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), left));
    if (want == 0) return 0;
    const std::size_t got = sound(buffer.first(want));
    if (got == 0) throw platform::IoError::Refusal("the sound's data ended early");
    left -= got;
    if (decoded) {
      theirs.resize(got);
      decoded =
          stored.ReadPcm(theirs) == got && std::equal(theirs.begin(), theirs.end(), buffer.begin());
    }
    if (!decoded && !encoded) throw Stop{};
    return got;
  };
  try {
    if (encoded) {
      WritePart(next, *layout, stored.Header(), [&](std::span<const std::uint8_t> out) {
        if (!encoded) return;
        theirs.resize(out.size());
        encoded = stored.ReadRaw(theirs) == out.size() &&
                  std::equal(out.begin(), out.end(), theirs.begin());
        if (!decoded && !encoded) throw Stop{};
      });
      // Every stored byte made again, and no more of them.
      std::array<std::uint8_t, 1> more{};
      if (encoded && stored.ReadRaw(more) != 0) encoded = false;
    }
    std::vector<std::uint8_t> mine(kChunk);
    while (left > 0) next(mine);
  } catch (const Stop&) {
  }
  if (readAll) {
    std::vector<std::uint8_t> skip(kChunk);
    while (left > 0) {
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(skip.size(), left));
      const std::size_t got = sound(std::span(skip).first(want));
      if (got == 0) throw platform::IoError::Refusal("the sound's data ended early");
      left -= got;
    }
  }
  return decoded ? PartMatch::Decoded : encoded ? PartMatch::Encoded : PartMatch::None;
}

}  // namespace sb0::edit
