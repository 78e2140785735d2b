// The surveys of output files' samples.
#include "unpack/sound_survey.h"

#include <cstdio>
#include <new>

// The library's own code is compiled in here, so that it needs no library at link time and the
// Windows build none of its own.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace sb0::unpack {

std::string SampleDigest::Hex() const {
  char text[33];
  std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(High),
                static_cast<unsigned long long>(Low));
  return text;
}

SamplesKey KeyOf(const SoundSurvey& survey) noexcept {
  return {survey.Layout.Channels, survey.Layout.BitsPerSample, survey.DataBytes, survey.Digest};
}

bool SameSamples(const SoundSurvey& a, const SoundSurvey& b) noexcept {
  return KeyOf(a) == KeyOf(b);
}

audio::PcmLayout LayoutOf(const audio::WaveHeader& header) noexcept {
  return {header.Channels, header.BitsPerSample, header.BlockAlign};
}

struct SurveyTaker::State {
  XXH3_state_t Hash;
};

SurveyTaker::SurveyTaker() = default;
SurveyTaker::~SurveyTaker() = default;

void SurveyTaker::Begin(audio::PcmLayout layout) {
  if (!state_) state_ = std::make_unique<State>();
  layout_ = layout;
  bytes_ = 0;
  XXH3_128bits_reset(&state_->Hash);
  envelope_.emplace(layout);
}

void SurveyTaker::Take(std::span<const std::uint8_t> bytes) noexcept {
  XXH3_128bits_update(&state_->Hash, bytes.data(), bytes.size());
  bytes_ += bytes.size();
  if (envelope_) envelope_->Add(bytes);
}

SoundSurvey SurveyTaker::Result() const {
  SoundSurvey survey;
  if (!state_) return survey;
  survey.Layout = layout_;
  survey.DataBytes = bytes_;
  if (envelope_) survey.Peaks = envelope_->Result();
  const XXH128_hash_t digest = XXH3_128bits_digest(&state_->Hash);
  survey.Digest = {digest.high64, digest.low64};
  return survey;
}

void SurveyStore::Put(std::string path, SoundSurvey survey) {
  const std::lock_guard lock(mutex_);
  surveys_.insert_or_assign(std::move(path), std::move(survey));
}

std::optional<SoundSurvey> SurveyStore::Take(const std::string& path) {
  const std::lock_guard lock(mutex_);
  const auto at = surveys_.find(path);
  if (at == surveys_.end()) return std::nullopt;
  SoundSurvey survey = std::move(at->second);
  surveys_.erase(at);
  return survey;
}

audio::DataTap& SurveyTap::Begin(const std::string& path, const audio::WaveHeader& format) {
  // Short of memory, the file is written without a survey rather than not at all.
  surveying_ = false;
  try {
    path_ = path;
    taker_.Begin(LayoutOf(format));
  } catch (const std::bad_alloc&) {
    return nothing_;
  }
  surveying_ = true;
  return taker_;
}

void SurveyTap::Complete() noexcept {
  // The file is complete whatever happens here: short of memory, it only has no survey.
  if (!surveying_) return;
  surveying_ = false;
  try {
    store_.Put(std::move(path_), taker_.Result());
  } catch (const std::bad_alloc&) {
  }
}

void SurveySink::Begin(const OutputFile& file, std::uint64_t) {
  const bank::BankEntry& first = file.Pieces.front().Entry;
  header_ = audio::WaveHeader{};
  audio::SetWaveFormat(header_, first.BitsPerSample, first.Channels, first.SampleRate);
  taker_.Begin(LayoutOf(header_));
}

WrittenFile SurveySink::Complete() {
  survey_ = taker_.Result();
  header_.DataSize = static_cast<std::uint32_t>(survey_.DataBytes);
  header_.RiffSize = static_cast<std::uint32_t>(survey_.DataBytes + audio::kWaveHeaderSize - 8);
  return {survey_.DataBytes + audio::kWaveHeaderSize, header_};
}

}  // namespace sb0::unpack
