// Fuzz target: the shipped ADPCM decoder against the plain one written from the algorithm, on
// random codes, start states (any 32-bit predictor, any step index), counts and both channel
// modes. Buffers are exactly as large as the contract asks, so a read or write beyond shows; any
// difference in samples or end state is a crash.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "audio/adpcm.h"
#include "fixtures/adpcm_reference.h"

namespace {

using sb0::audio::AdpcmState;

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "fuzz_adpcm: %s\n", what);
  std::abort();
}

std::int32_t TakeInt32(const std::uint8_t*& data, std::size_t& size) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4 && size > 0; ++i, ++data, --size) v |= std::uint32_t{*data} << (8 * i);
  return static_cast<std::int32_t>(v);
}

bool SameState(const AdpcmState& a, const AdpcmState& b) {
  for (std::size_t c = 0; c < 2; ++c) {
    if (a.Channels[c].Predictor != b.Channels[c].Predictor ||
        a.Channels[c].StepIndex != b.Channels[c].StepIndex) {
      return false;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  // Flags: bit 0 stereo, bit 1 no state, bit 2 a count of zero or less, bits 3..7 the chunk size
  // in bytes for the chunked run (0: one call only).
  const std::uint8_t flags = data[0];
  const bool stereo = (flags & 1) != 0;
  const bool noState = (flags & 2) != 0;
  const bool notPositive = (flags & 4) != 0;
  const std::size_t chunkBytes = flags >> 3;
  const std::uint32_t requested = data[1] | std::uint32_t{data[2]} << 8;
  data += 3;
  size -= 3;

  AdpcmState start;
  for (auto& ch : start.Channels) {
    ch.Predictor = TakeInt32(data, size);
    ch.StepIndex = TakeInt32(data, size);
  }
  // Most inputs should start from a state a stream header can give: a 16-bit predictor and an
  // index up to 255; the raw 32-bit values stay reachable through the low bit of the index.
  for (auto& ch : start.Channels) {
    if ((ch.StepIndex & 1) == 0) {
      ch.Predictor = static_cast<std::int16_t>(ch.Predictor);
      ch.StepIndex = (ch.StepIndex >> 1) & 0xFF;
    }
  }

  if (notPositive) {
    // Nothing is read or written, and a given state stays as it was.
    const std::int32_t count = -static_cast<std::int32_t>(requested);
    AdpcmState state = start;
    std::int16_t guard = 0x5A5A;
    sb0::audio::DecodeAdpcm({data, size}, {&guard, 0}, count, noState ? nullptr : &state, stereo);
    if (guard != 0x5A5A || !SameState(state, start)) Fault("a count of zero or less did work");
    return 0;
  }

  const std::size_t count = std::min<std::size_t>(requested, size * 2);
  const std::size_t sourceBytes = (count + 1) / 2;
  // Exactly the bytes the contract lets the decoder touch, each in an allocation of its own.
  const auto source = std::make_unique<std::uint8_t[]>(sourceBytes);
  if (sourceBytes > 0) std::memcpy(source.get(), data, sourceBytes);
  const auto got = std::make_unique<std::int16_t[]>(count);
  const auto want = std::make_unique<std::int16_t[]>(count);

  AdpcmState gotState = start;
  AdpcmState wantState = start;
  const auto n = static_cast<std::int32_t>(count);
  sb0::audio::DecodeAdpcm({source.get(), sourceBytes}, {got.get(), count}, n,
                          noState ? nullptr : &gotState, stereo);
  sb0::testing::DecodeAdpcmReference({source.get(), sourceBytes}, {want.get(), count}, n,
                                     noState ? nullptr : &wantState, stereo);
  if (std::memcmp(got.get(), want.get(), count * sizeof(std::int16_t)) != 0) {
    Fault("samples differ from the plain decoder");
  }
  if (!SameState(gotState, wantState)) Fault("end state differs from the plain decoder");

  if (chunkBytes > 0 && count > 0) {
    // Whole bytes at a time, the state carried from call to call, give what one call gives.
    AdpcmState state = noState ? AdpcmState{} : start;
    const auto chunked = std::make_unique<std::int16_t[]>(count);
    for (std::size_t done = 0; done < count;) {
      const std::size_t codes = std::min(chunkBytes * 2, count - done);
      sb0::audio::DecodeAdpcm({source.get() + done / 2, (codes + 1) / 2},
                              {chunked.get() + done, codes}, static_cast<std::int32_t>(codes),
                              &state, stereo);
      done += codes;
    }
    if (std::memcmp(chunked.get(), want.get(), count * sizeof(std::int16_t)) != 0) {
      Fault("a chunked run differs from one call");
    }
    if (!noState && !SameState(state, wantState)) Fault("a chunked run ends in another state");
  }
  return 0;
}
