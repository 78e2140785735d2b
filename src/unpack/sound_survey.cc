// The surveys of output files' samples.
#include "unpack/sound_survey.h"

#include <cstdio>
#include <new>

#include "audio/wav_reader.h"
#include "platform/io_error.h"
#include "unpack/listing.h"
#include "unpack/output_names.h"

// The library's own code is compiled in here, so that it needs no library at link time and the
// Windows build none of its own.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace sb0::unpack {

audio::PcmLayout LayoutOf(const SampleFormat& format) noexcept {
  return {format.Channels, format.BitsPerSample, format.BlockAlign};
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

void SurveyTap::Begin(const OutputFile&, const SampleFormat& samples) {
  // Short of memory, the file is written without a survey rather than not at all.
  surveying_ = false;
  try {
    taker_.Begin(LayoutOf(samples));
  } catch (const std::bad_alloc&) {
    return;
  }
  surveying_ = true;
}

void SurveyTap::SampleBytes(std::span<const std::uint8_t> bytes) {
  if (surveying_) taker_.Take(bytes);
}

void SurveyTap::Complete(WrittenFile& written) {
  if (!surveying_) return;
  surveying_ = false;
  try {
    written.Survey = taker_.Result();
  } catch (const std::bad_alloc&) {
  }
}

void SurveySink::Begin(const OutputFile& file, std::uint64_t dataBytes) {
  format_ = SampleFormatOf(file.Pieces.front().Entry);
  const audio::PcmLayout layout = LayoutOf(format_);
  if (only_ && (dataBytes != only_->DataBytes || layout.Channels != only_->Layout.Channels ||
                layout.BitsPerSample != only_->Layout.BitsPerSample)) {
    throw platform::IoError::Refusal("not the samples sought");
  }
  taker_.Begin(layout);
}

WrittenFile SurveySink::Complete() {
  survey_ = taker_.Result();
  // What a WAV file of the data would hold.
  constexpr std::uint16_t kPcm = 1;
  return DescribeWritten(OutputFormat::Wav, kPcm, format_, survey_.DataBytes,
                         survey_.DataBytes + audio::kWaveHeaderSize);
}

SoundSurvey SurveyWavFile(const std::string& path) {
  audio::WavReader reader = audio::WavReader::Open(path);
  const audio::WavSound& sound = reader.Sound();
  if (sound.Float) throw audio::WavFormatError("its samples are floating-point, not integer PCM");
  SurveyTaker taker;
  taker.Begin({sound.Channels, sound.BitsPerSample, sound.BlockAlign});
  std::vector<std::uint8_t> buffer(1 << 20);
  while (const std::size_t got = reader.ReadData(buffer)) {
    taker.Take(std::span(buffer).first(got));
  }
  return taker.Result();
}

namespace {

// The layout of the files an entry's sound is written in.
audio::PcmLayout LayoutOfEntry(const bank::BankEntry& entry) {
  return LayoutOf(SampleFormatOf(entry));
}

// A file being gathered during the walk: a candidate when its layout (and, where the walk knows
// it, its frames) is the one sought.
struct Candidate {
  SameSamplesMatch Match;
  bool Sought = false;
};

}  // namespace

SameSamplesSearch FindSameSamples(const std::string& bankPath, const SoundSurvey& sought,
                                  bool partFiles) {
  SameSamplesSearch search;
  ListingWalk walk(bankPath);
  if (!walk.VersionAccepted()) {
    search.RefusedVersion = walk.Header().Version;
    return search;
  }
  std::optional<bank::Bank> bank;  // the data is read through a handle of its own
  OutputWriter writer;
  SurveySink sink(SurveySink::Only{sought.Layout, sought.DataBytes});
  OutputNameTable names(partFiles);
  // A WAV file read whole holds whole frames, of one or more bytes.
  const std::uint64_t soughtFrames =
      sought.Layout.BlockAlign ? sought.DataBytes / sought.Layout.BlockAlign : 0;
  const auto layoutSought = [&](const bank::BankEntry& entry) {
    const audio::PcmLayout layout = LayoutOfEntry(entry);
    return layout.Channels == sought.Layout.Channels &&
           layout.BitsPerSample == sought.Layout.BitsPerSample;
  };
  std::optional<Candidate> open;  // a group file still taking parts
  const auto settle = [&](Candidate& candidate) {
    if (!candidate.Sought) return;
    if (!bank) bank.emplace(bank::Bank::OpenBank(bankPath));
    const OutputResult result =
        writer.Write({bankPath, *bank, walk.DataAreaStart()}, candidate.Match.File, sink);
    if (result.Status == OutputStatus::Complete && SameSamples(sink.Survey(), sought)) {
      candidate.Match.Frames =
          sought.Layout.BlockAlign ? sought.DataBytes / sought.Layout.BlockAlign : 0;
      candidate.Match.SampleRate =
          static_cast<std::uint32_t>(candidate.Match.File.Pieces.front().Entry.SampleRate);
      search.Matches.push_back(std::move(candidate.Match));
    }
  };
  while (const WalkEntry* entry = walk.Next()) {
    names.Add(*entry);
    const bool joinsOpen = open && entry->IsStreamed() && !partFiles && !entry->Plan.StartsGroup &&
                           !entry->Plan.ClosesGroup;
    if (open && !joinsOpen) {
      settle(*open);
      open.reset();
    }
    if (!entry->IsInBank() && !entry->IsStreamed()) continue;
    const OutputPiece piece{entry->Index, entry->Entry};
    if (joinsOpen) {
      if (open->Sought) {
        open->Match.File.Pieces.push_back(piece);
        open->Match.Names.push_back(entry->Name);
        open->Match.FileNames.push_back(entry->Plan.FileName);
      }
      continue;
    }
    Candidate candidate;
    // The walk knows a whole file's frames: an in-bank sound's and a group file's, not a part's.
    const bool framesKnown = entry->IsInBank() || !partFiles;
    candidate.Sought =
        layoutSought(entry->Entry) && (!framesKnown || walk.Length().Frames == soughtFrames);
    if (candidate.Sought) {
      candidate.Match.File.InBank = entry->IsInBank();
      candidate.Match.File.Pieces.push_back(piece);
      candidate.Match.Names.push_back(entry->Name);
      candidate.Match.FileNames.push_back(entry->Plan.FileName);
    }
    if (entry->IsInBank() || partFiles) {
      settle(candidate);
    } else {
      open = std::move(candidate);
    }
  }
  if (open) settle(*open);
  search.CutShort = walk.CutShort();
  search.EntryCount = walk.Header().EntryCount;
  search.EntriesRead = walk.EntriesRead();
  names.Decide();
  for (SameSamplesMatch& match : search.Matches) {
    if (const OutputNameTable::File* named = names.FileOf(match.File.Pieces.front().Index)) {
      match.File.Name = named->Name;
    }
  }
  return search;
}

}  // namespace sb0::unpack
