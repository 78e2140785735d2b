// Fuzz target: every body of the ADPCM decoder (SSE2, AVX2 where the processor has it, and the
// shipped choice) against the portable body, the plain algorithm, on random codes, start states
// (any 32-bit predictor, any step index), counts and both channel modes; the codes may repeat to
// fill a long count, which the AVX2 body decodes in blocks of pieces. Buffers are exactly as large
// as the contract asks, so a read or write beyond shows; any difference in samples or end state
// is a crash.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>

#include "audio/adpcm.h"
#include "audio/adpcm_kernels.h"

namespace {

using sb0::audio::AdpcmState;
using DecodeFn = void (*)(std::span<const std::uint8_t>, std::span<std::int16_t>, std::int32_t,
                          AdpcmState*, bool) noexcept;

struct Body {
  const char* name;
  DecodeFn decode;
};

// The chunk sizes of the chunked run, in code bytes (0: one call only): the smallest ones, and
// those around the AVX2 body's blocks (512 to 2048 bytes).
constexpr std::size_t kChunkBytes[16] = {0,   1,   2,   3,   7,    16,   31,   64,
                                         255, 511, 512, 513, 1000, 2048, 4097, 8191};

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
  // Flags: bit 0 stereo, bit 1 no state, bit 2 a count of zero or less, bits 3..6 the chunk size
  // of the chunked run, bit 7 the codes repeated to fill the count.
  const std::uint8_t flags = data[0];
  const bool stereo = (flags & 1) != 0;
  const bool noState = (flags & 2) != 0;
  const bool notPositive = (flags & 4) != 0;
  const std::size_t chunkBytes = kChunkBytes[(flags >> 3) & 15];
  const bool repeat = (flags & 0x80) != 0;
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

  // Repeated codes fill up to 16383 codes: four blocks of the AVX2 body and a tail, while a run
  // stays cheap enough for thousands of inputs a second.
  const std::size_t count = repeat && size > 0 ? std::size_t{requested & 0x3FFF}
                                               : std::min<std::size_t>(requested, size * 2);
  const std::size_t sourceBytes = (count + 1) / 2;
  // Exactly the bytes the contract lets the decoder touch, each in an allocation of its own.
  const auto source = std::make_unique<std::uint8_t[]>(sourceBytes);
  for (std::size_t i = 0; i < sourceBytes; ++i) source[i] = data[i % size];
  const auto want = std::make_unique<std::int16_t[]>(count);
  AdpcmState wantState = start;
  const auto n = static_cast<std::int32_t>(count);
  sb0::audio::detail::DecodeAdpcmPortable({source.get(), sourceBytes}, {want.get(), count}, n,
                                          noState ? nullptr : &wantState, stereo);

  static const Body kBodies[] = {
      {"SSE2", &sb0::audio::detail::DecodeAdpcmSse2},
      {"AVX2", sb0::audio::detail::HaveAvx2() ? &sb0::audio::detail::DecodeAdpcmAvx2 : nullptr},
      {"shipped", &sb0::audio::DecodeAdpcm}};
  for (const Body& body : kBodies) {
    if (!body.decode) continue;
    const auto got = std::make_unique<std::int16_t[]>(count);
    AdpcmState gotState = start;
    body.decode({source.get(), sourceBytes}, {got.get(), count}, n, noState ? nullptr : &gotState,
                stereo);
    if (std::memcmp(got.get(), want.get(), count * sizeof(std::int16_t)) != 0) {
      std::fprintf(stderr, "fuzz_adpcm: the %s body\n", body.name);
      Fault("samples differ from the portable body");
    }
    if (!SameState(gotState, wantState)) {
      std::fprintf(stderr, "fuzz_adpcm: the %s body\n", body.name);
      Fault("end state differs from the portable body");
    }
  }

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
