// The portable scalar body of the decoder.
#include <cstddef>
#include <cstdint>

#include "audio/adpcm_kernels.h"

namespace sb0::audio::detail {

namespace {

std::int32_t Sum(HalfDifference d) { return std::int32_t{d.First} + d.Second; }

// Both codes of a byte belong to channel 0: one pair-table load links a byte to the next.
void DecodeMono(const std::uint8_t* source, std::int16_t* destination, std::size_t count,
                AdpcmChannelState& channel) {
  const std::size_t bytes = count / 2;
  const ByteEntry* table = kByteTable.data();
  const std::uint16_t* pairs = kPairTable.data();
  std::size_t row = static_cast<std::size_t>(channel.StepIndex) * kPairRowBytes;
  std::int32_t predictor = channel.Predictor;
  for (std::size_t i = 0; i < bytes; ++i) {
    const std::uint8_t byte = source[i];
    const ByteEntry& e = EntryAt(table, row * kByteRowPerPairRow + byte * sizeof(ByteEntry));
    row = EntryAt(pairs + kPairColumnTable[byte], row);
    predictor = ClampSample(AddWrapping(predictor, Sum(e.Differences[0])));
    destination[2 * i] = static_cast<std::int16_t>(predictor);
    predictor = ClampSample(predictor + Sum(e.Differences[1]));
    destination[2 * i + 1] = static_cast<std::int16_t>(predictor);
  }
  channel.Predictor = predictor;
  channel.StepIndex = static_cast<std::int32_t>(row / kPairRowBytes);
  if (count % 2 != 0) destination[count - 1] = DecodeOneCode(channel, source[bytes] >> 4);
}

// The high code of a byte belongs to channel 0, the low one to channel 1.
void DecodeStereo(const std::uint8_t* source, std::int16_t* destination, std::size_t count,
                  AdpcmState& state) {
  const std::size_t frames = count / 2;
  if (frames > 0) {
    AdpcmChannelState& left = state.Channels[0];
    AdpcmChannelState& right = state.Channels[1];
    const CodeEntry* table = kCodeTable.data();
    std::size_t row0 = static_cast<std::size_t>(left.StepIndex) * kCodeRowBytes;
    std::size_t row1 = static_cast<std::size_t>(right.StepIndex) * kCodeRowBytes;
    std::int32_t predictor0 = left.Predictor;
    std::int32_t predictor1 = right.Predictor;
    for (std::size_t i = 0; i < frames; ++i) {
      const std::uint8_t byte = source[i];
      const CodeEntry& e0 = EntryAt(table + (byte >> 4), row0);
      const CodeEntry& e1 = EntryAt(table + (byte & 0x0F), row1);
      row0 = e0.NextRow;
      row1 = e1.NextRow;
      predictor0 = ClampSample(AddWrapping(predictor0, Sum(e0.Difference)));
      predictor1 = ClampSample(AddWrapping(predictor1, Sum(e1.Difference)));
      destination[2 * i] = static_cast<std::int16_t>(predictor0);
      destination[2 * i + 1] = static_cast<std::int16_t>(predictor1);
    }
    left = {predictor0, static_cast<std::int32_t>(row0 / kCodeRowBytes)};
    right = {predictor1, static_cast<std::int32_t>(row1 / kCodeRowBytes)};
  }
  // An odd count ends on channel 0; the low code of the last byte is not decoded.
  if (count % 2 != 0) {
    destination[count - 1] = DecodeOneCode(state.Channels[0], source[frames] >> 4);
  }
}

}  // namespace

void DecodeAdpcmPortable(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                         std::int32_t count, AdpcmState* state, bool stereo) noexcept {
  const std::size_t n = UsableCount(source, destination, count);
  if (n == 0) return;
  AdpcmState local{};
  AdpcmState& s = state ? *state : local;
  ClampUsedStepIndexes(s, n, stereo);
  if (stereo) {
    DecodeStereo(source.data(), destination.data(), n, s);
  } else {
    DecodeMono(source.data(), destination.data(), n, s.Channels[0]);
  }
}

}  // namespace sb0::audio::detail
