// The surveys of output files' samples (unpack/sample_survey.h), made from their data bytes on
// their way out: a sink's tap that adds each file's survey to its result, a sink that surveys a
// sound written to no file, and the search of a bank for the sounds of a WAV file's samples.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/peak_envelope.h"
#include "audio/wav_reader.h"
#include "unpack/output_format.h"
#include "unpack/output_writer.h"
#include "unpack/sample_survey.h"

namespace sb0::unpack {

// Surveys one file's data as it goes by: Begin, the bytes, then Result. Only Begin and Result
// ask for memory (they throw std::bad_alloc); Take never throws.
class SurveyTaker {
 public:
  SurveyTaker();
  ~SurveyTaker();
  SurveyTaker(const SurveyTaker&) = delete;
  SurveyTaker& operator=(const SurveyTaker&) = delete;

  void Begin(audio::PcmLayout layout);
  void Take(std::span<const std::uint8_t> bytes) noexcept;
  SoundSurvey Result() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  audio::PcmLayout layout_;
  std::uint64_t bytes_ = 0;
  std::optional<audio::PeakEnvelope> envelope_;
};

// The layout of samples of this format.
audio::PcmLayout LayoutOf(const SampleFormat& format) noexcept;

// A sink's tap that surveys the sample data of each file the sink writes and adds the survey to
// the file's result (WrittenFile::Survey). One per sink: it surveys one file at a time. Short of
// memory, a file has no survey; that is no failure of the file.
class SurveyTap final : public OutputTap {
 public:
  void Begin(const OutputFile& file, const SampleFormat& samples) override;
  void FileBytes(std::span<const std::uint8_t>) override {}
  void SampleBytes(std::span<const std::uint8_t> bytes) override;
  void Complete(WrittenFile& written) override;
  void Abandon() noexcept override { surveying_ = false; }

 private:
  SurveyTaker taker_;
  bool surveying_ = false;
};

// A tap that hands everything it sees to each of its taps in turn, for a sink that wants more
// than one (a manifest's digest and the index page's survey).
class TapsInTurn final : public OutputTap {
 public:
  explicit TapsInTurn(std::vector<std::unique_ptr<OutputTap>> taps) : taps_(std::move(taps)) {}
  void Begin(const OutputFile& file, const SampleFormat& samples) override {
    for (const auto& tap : taps_) tap->Begin(file, samples);
  }
  void FileBytes(std::span<const std::uint8_t> bytes) override {
    for (const auto& tap : taps_) tap->FileBytes(bytes);
  }
  void SampleBytes(std::span<const std::uint8_t> bytes) override {
    for (const auto& tap : taps_) tap->SampleBytes(bytes);
  }
  void Complete(WrittenFile& written) override {
    for (const auto& tap : taps_) tap->Complete(written);
  }
  void Abandon() noexcept override {
    for (const auto& tap : taps_) tap->Abandon();
  }

 private:
  std::vector<std::unique_ptr<OutputTap>> taps_;
};

// A sink that writes no file: it surveys each file's data bytes, as a file of them would hold
// them, and keeps the last file's survey. Given a layout and a length, it refuses (fails) a file
// of another layout, or whose data the writer predicts to be of another length, before a byte of
// it is read or decoded.
class SurveySink final : public ByteSink {
 public:
  struct Only {
    audio::PcmLayout Layout;
    std::uint64_t DataBytes = 0;
  };
  explicit SurveySink(std::optional<Only> only = std::nullopt)
      : ByteSink(kChunkSamples), only_(only) {}

  bool NeedsLength() const noexcept override { return only_.has_value(); }
  void Begin(const OutputFile& file, std::uint64_t dataBytes) override;
  WrittenFile Complete() override;
  void Abandon() noexcept override {}

  const SoundSurvey& Survey() const noexcept { return survey_; }

 private:
  void Put(std::span<const std::uint8_t> bytes) override { taker_.Take(bytes); }

  std::optional<Only> only_;
  SurveyTaker taker_;
  SampleFormat format_;
  SoundSurvey survey_;
};

// What SurveyWavFile throws for a file that is no WAV file of integer PCM; what() says why.
using WavFormatError = audio::WavFormatError;

// The survey of a WAV file's samples (its data chunk), read in chunks. Throws platform::IoError,
// and WavFormatError for a file that is no WAV file of integer PCM (float samples are no
// output's samples).
SoundSurvey SurveyWavFile(const std::string& path);

// An output file of a bank whose samples are those sought.
struct SameSamplesMatch {
  OutputFile File;                     // under the name extract gives it
  std::vector<std::string> Names;      // each piece's entry name, as the walk gives it
  std::vector<std::string> FileNames;  // the file sb0decode writes each piece to
  std::uint64_t Frames = 0;
  std::uint32_t SampleRate = 0;
};

struct SameSamplesSearch {
  std::optional<std::uint32_t> RefusedVersion;  // set: the bank is not searched
  bool CutShort = false;
  std::int64_t EntryCount = 0, EntriesRead = 0;
  std::vector<SameSamplesMatch> Matches;  // in table order
};

// The bank's output files that hold the samples of `sought` (SameSamples): its in-bank sounds,
// and its group files or, with `partFiles`, each streamed part alone. Only files of the sought
// layout and length are read and decoded; a file that cannot be read is no match. Memory grows
// with the table as the names of the files do (OutputNameTable). Throws platform::IoError when
// the bank cannot be read.
SameSamplesSearch FindSameSamples(const std::string& bankPath, const SoundSurvey& sought,
                                  bool partFiles);

}  // namespace sb0::unpack
