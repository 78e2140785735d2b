// The surveys' digests and the rule for copies.
#include "unpack/sample_survey.h"

#include <cstdio>

namespace sb0::unpack {

// Prints a digest as hex and reduces a survey to its comparison key, through which SameSamples
// judges both files.
std::string SampleDigest::Hex() const {
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(High),
                static_cast<unsigned long long>(Low));
  return text;
}

std::optional<SamplesKey> CopyKeyOf(const SoundSurvey& survey) noexcept {
  if (survey.DataBytes == 0) return std::nullopt;
  return SamplesKey{survey.Layout.Channels, survey.Layout.BitsPerSample, survey.DataBytes,
                    survey.Digest};
}

bool SameSamples(const SoundSurvey& a, const SoundSurvey& b) noexcept {
  const std::optional<SamplesKey> key = CopyKeyOf(a);
  // Two empty optionals compare equal, so testing key first keeps two files without data from
  // matching.
  return key && key == CopyKeyOf(b);
}

}  // namespace sb0::unpack
