// What an output file's samples look like, as data: their peak envelope, the digest that tells
// copies apart, and the one rule for copies. A tap works it out as the file goes out
// (unpack/sound_survey.h) and adds it to the file's result.
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "audio/peak_envelope.h"

namespace sb0::unpack {

// The 128-bit XXH3 digest of a file's data bytes (its samples, not its header): what `xxhsum
// -H2` gives for the data chunk alone. A fast hash, not a cryptographic one: two sounds share a
// digest by chance with odds of about 2^-128, but a bank crafted to do so can.
struct SampleDigest {
  std::uint64_t High = 0, Low = 0;
  friend bool operator==(const SampleDigest&, const SampleDigest&) = default;
  friend auto operator<=>(const SampleDigest&, const SampleDigest&) = default;
  // 32 lower-case hex digits, the high half first.
  std::string Hex() const;
};

struct SoundSurvey {
  audio::PcmLayout Layout;
  std::uint64_t DataBytes = 0;
  audio::Peaks Peaks;
  SampleDigest Digest;
};

// The key two files' samples are compared by: equal keys, the same samples (SameSamples).
struct SamplesKey {
  std::uint16_t Channels = 0, BitsPerSample = 0;
  std::uint64_t DataBytes = 0;
  SampleDigest Digest;
  friend auto operator<=>(const SamplesKey&, const SamplesKey&) = default;
};

// The one rule for copies: two files hold the same samples when their samples have one layout
// (bits, channels) and their data bytes are the same, by length and digest. The sample rate does
// not count: a copy at another rate plays the same samples at another pitch. A file without
// data copies nothing: its key is none.
std::optional<SamplesKey> CopyKeyOf(const SoundSurvey& survey) noexcept;
bool SameSamples(const SoundSurvey& a, const SoundSurvey& b) noexcept;

}  // namespace sb0::unpack
