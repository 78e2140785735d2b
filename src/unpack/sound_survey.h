// What an output file's samples look like, made from its data bytes on their way out: their peak
// envelope and a digest that tells copies apart, for every file of a run, and for one sound
// written to no file.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "audio/peak_envelope.h"
#include "audio/wav_reader.h"
#include "audio/wav_writer.h"
#include "unpack/output_writer.h"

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

// Surveys one file's data as it goes by: Begin, the bytes, then Result. Only Begin and Result
// ask for memory (they throw std::bad_alloc); Take never throws.
class SurveyTaker final : public audio::DataTap {
 public:
  SurveyTaker();
  ~SurveyTaker();
  SurveyTaker(const SurveyTaker&) = delete;
  SurveyTaker& operator=(const SurveyTaker&) = delete;

  void Begin(audio::PcmLayout layout);
  void Take(std::span<const std::uint8_t> bytes) noexcept override;
  SoundSurvey Result() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
  audio::PcmLayout layout_;
  std::uint64_t bytes_ = 0;
  std::optional<audio::PeakEnvelope> envelope_;
};

// The surveys of the files a run completes, by path (the directory text and the name, as the
// sink makes it), shared by the run's workers.
class SurveyStore {
 public:
  void Put(std::string path, SoundSurvey survey);
  // The file's survey; nothing when no complete file had that path.
  std::optional<SoundSurvey> Take(const std::string& path);

 private:
  std::mutex mutex_;
  std::map<std::string, SoundSurvey> surveys_;
};

// A directory sink's tap that surveys each file it writes and keeps the survey of each complete
// one in the store. One per sink: it surveys one file at a time. Short of memory, a file has no
// survey; that is no failure of the file.
class SurveyTap final : public FileTap {
 public:
  explicit SurveyTap(SurveyStore& store) : store_(store) {}

  audio::DataTap& Begin(const std::string& path, const audio::WaveHeader& format) override;
  void Complete() noexcept override;
  void Abandon() noexcept override { surveying_ = false; }

 private:
  struct NoTap final : audio::DataTap {
    void Take(std::span<const std::uint8_t>) noexcept override {}
  };
  SurveyStore& store_;
  SurveyTaker taker_;
  NoTap nothing_;
  std::string path_;
  bool surveying_ = false;
};

// The layout of a file with this header.
audio::PcmLayout LayoutOf(const audio::WaveHeader& header) noexcept;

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
  audio::WaveHeader header_;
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
  OutputFile File;                 // under the name extract gives it
  std::vector<std::string> Names;  // each piece's entry name, as the walk gives it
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
