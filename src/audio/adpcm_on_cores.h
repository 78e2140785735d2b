// Decoding one long run of ADPCM codes on several cores, with the serial decoder's result.
#pragma once

#include <cstdint>
#include <span>

#include "audio/adpcm.h"

namespace sb0::audio {

// Each thread of a split decode gets at least this many codes, and a split needs this many
// threads: the split does several times the serial work (two passes that find each piece's
// start state, then the decode), so shorter pieces or fewer threads are faster serially. A
// stereo byte already feeds two independent chains to the serial decoder, which leaves the
// split less to gain: it needs more threads.
inline constexpr std::int32_t kMinCodesPerThread = 1 << 15;
inline constexpr unsigned kMinSplitThreads = 8;
inline constexpr unsigned kMinSplitThreadsStereo = 16;

// DecodeAdpcm with the same samples and end state for every input, on up to `threads` threads
// (the caller's and idle helpers of CorePool). A run too short for kMinCodesPerThread on
// kMinSplitThreads threads (kMinSplitThreadsStereo in stereo), a `threads` below that, or a pool
// without enough idle helpers decodes on the caller's thread alone. Pure apart from the threads: no
// I/O, no failure.
void DecodeAdpcmOnCores(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                        std::int32_t count, AdpcmState* state, bool stereo,
                        unsigned threads) noexcept;

namespace detail {

// The split itself, with no threshold: the run after its first code byte is cut into `pieces`
// pieces of whole bytes, worked on by up to `threads` threads. Any pieces and threads from 1
// give the serial result.
void DecodeAdpcmInPieces(std::span<const std::uint8_t> source, std::span<std::int16_t> destination,
                         std::int32_t count, AdpcmState* state, bool stereo, unsigned pieces,
                         unsigned threads) noexcept;

}  // namespace detail

}  // namespace sb0::audio
