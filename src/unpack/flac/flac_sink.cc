// The FLAC sinks: the encoder fed from the chunks as they are read and decoded, its file staged
// (or sent down a stream), the tags, and the files that stay WAV handed to the WAV sinks.
#include "unpack/flac/flac_sink.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "bank/bank_path.h"
#include "bank/records.h"
#include "platform/file_status.h"
#include "platform/io_error.h"
#include "unpack/finding_text.h"

namespace sb0::unpack {

namespace {

// The samples decoded at a time for the encoder, which takes them in batches of its own: a
// chunk that stays in the cache.
constexpr std::size_t kFlacChunkSamples = 1 << 16;
// The bytes of a FLAC file gathered before they go to the file.
constexpr std::size_t kWriteBuffer = 1 << 18;

bool IsUtf8(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t more = 0;
    std::uint32_t point = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      more = 1;
      point = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      more = 2;
      point = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      more = 3;
      point = c & 0x07;
    } else {
      return false;
    }
    if (text.size() - i <= more) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      point = point << 6 | (next & 0x3F);
    }
    // Overlong forms, UTF-16 surrogates and points past U+10FFFF are no UTF-8.
    const std::uint32_t least = more == 1 ? 0x80 : more == 2 ? 0x800 : 0x10000;
    if (point < least || (point >= 0xD800 && point <= 0xDFFF) || point > 0x10FFFF) return false;
    i += more + 1;
  }
  return true;
}

std::string TagText(std::string_view bytes) {
  return IsUtf8(bytes) ? std::string(bytes) : EscapeBytes(bytes);
}

audio::PcmLayout LayoutOf(const SampleFormat& s) {
  return {.Channels = s.Channels,
          .BitsPerSample = s.BitsPerSample,
          .BlockAlign = s.BlockAlign,
          .SampleRate = s.SampleRate};
}

// Hands out a refusal of the encoder's as a failure of the file, which the writer reports.
template <typename Step>
auto AsFileFailure(Step step) {
  try {
    return step();
  } catch (const std::logic_error& refused) {
    throw platform::IoError::Refusal(refused.what());
  }
}

// Sees a file through the tap of the sink that owns another: a WAV sink writing for a FLAC sink.
class ForwardingTap final : public OutputTap {
 public:
  explicit ForwardingTap(const OutputSink& owner) : owner_(owner) {}
  void Begin(const OutputFile& file, const SampleFormat& samples) override {
    if (OutputTap* tap = owner_.Tap()) tap->Begin(file, samples);
  }
  void FileBytes(std::span<const std::uint8_t> bytes) override {
    if (OutputTap* tap = owner_.Tap()) tap->FileBytes(bytes);
  }
  void SampleBytes(std::span<const std::uint8_t> bytes) override {
    if (OutputTap* tap = owner_.Tap()) tap->SampleBytes(bytes);
  }
  void Complete(WrittenFile& written) override {
    if (OutputTap* tap = owner_.Tap()) tap->Complete(written);
  }
  void Abandon() noexcept override {
    if (OutputTap* tap = owner_.Tap()) tap->Abandon();
  }

 private:
  const OutputSink& owner_;
};

}  // namespace

std::vector<audio::FlacTag> FlacTagsOf(const std::string& bankPath, const OutputFile& file,
                                       const std::string& encoder) {
  const std::string bank = TagText(bank::SplitBankPath(bankPath).Leaf);
  std::vector<audio::FlacTag> tags;
  tags.push_back(
      {"TITLE", TagText(file.InBank ? bank::EntryFileName(file.Pieces.front().Entry) : file.Name)});
  tags.push_back({"ALBUM", bank});
  tags.push_back({"SB0_BANK", bank});
  for (const OutputPiece& piece : file.Pieces) {
    tags.push_back({"SB0_ENTRY", std::to_string(piece.Index)});
  }
  tags.push_back({"SB0_KIND", file.InBank ? "in_bank" : file.GroupName.empty() ? "group" : "part"});
  if (!file.InBank) {
    std::vector<std::string> streams;
    for (const OutputPiece& piece : file.Pieces) {
      std::string name = bank::EntryFileName(piece.Entry);
      if (std::find(streams.begin(), streams.end(), name) == streams.end()) {
        streams.push_back(std::move(name));
      }
    }
    for (const std::string& name : streams) tags.push_back({"SB0_STREAM_FILE", TagText(name)});
  }
  tags.push_back({"ENCODER", TagText(encoder)});
  return tags;
}

// One FLAC file's data, taken in order as the chunks come and handed to the encoder, with the
// samples shown to the tap as they go in.
class FlacData final : public ByteSink {
 public:
  FlacData() : ByteSink(kFlacChunkSamples) {}

  // The next file: its samples go into an encoder writing to `target`.
  void Start(const OutputFile& file, const audio::FlacSettings& settings, audio::FlacTarget target,
             OutputTap* tap) {
    samples_ = SampleFormatOf(file.Pieces.front().Entry);
    if (const auto misfit = FormatMisfit(OutputFormat::Flac, samples_, std::nullopt)) {
      throw platform::IoError::Refusal("FLAC cannot hold its samples exactly: " + *misfit);
    }
    tap_ = tap;
    AsFileFailure([&] { encoder_.emplace(LayoutOf(samples_), settings, std::move(target)); });
  }

  void Begin(const OutputFile&, std::uint64_t) override {}

  // Finishes the file: the last frames, the header completed where the target goes back.
  WrittenFile Complete() override {
    const audio::FlacWritten written = AsFileFailure([&] { return encoder_->Finish(); });
    encoder_.reset();
    return DescribeWritten(OutputFormat::Flac, 0, samples_, written.Frames * samples_.BlockAlign,
                           written.Bytes);
  }
  void Abandon() noexcept override { encoder_.reset(); }

 private:
  void Put(std::span<const std::uint8_t> bytes) override {
    AsFileFailure([&] { encoder_->Append(bytes); });
    if (tap_) tap_->SampleBytes(bytes);
  }

  std::optional<audio::FlacEncoder> encoder_;
  SampleFormat samples_;
  OutputTap* tap_ = nullptr;
};

// The staged file's bytes, gathered a buffer at a time; the header's completion is written over
// its start once everything before it is out.
class FlacDirectorySink::FileTarget {
 public:
  explicit FileTarget(platform::File& file) : file_(file) { buffer_.reserve(kWriteBuffer); }

  audio::FlacTarget Target() {
    return {[this](std::span<const std::uint8_t> bytes) { Write(bytes); },
            [this](std::uint64_t offset, std::span<const std::uint8_t> bytes) {
              Flush();
              file_.Seek(static_cast<std::uint32_t>(offset));
              file_.WriteStrict(bytes);
            }};
  }

  void Flush() {
    if (buffer_.empty()) return;
    file_.WriteStrict(buffer_);
    buffer_.clear();
  }

 private:
  void Write(std::span<const std::uint8_t> bytes) {
    if (buffer_.size() + bytes.size() > kWriteBuffer) Flush();
    if (bytes.size() >= kWriteBuffer) {
      file_.WriteStrict(bytes);
      return;
    }
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
  }

  platform::File& file_;
  std::vector<std::uint8_t> buffer_;
};

FlacDirectorySink::FlacDirectorySink(DirectorySink::Options options, FlacOptions flac)
    : options_(options),
      flac_(std::move(flac)),
      wav_(options),
      data_(std::make_unique<FlacData>()) {}

FlacDirectorySink::~FlacDirectorySink() = default;

void FlacDirectorySink::OpenDirectory(const std::string& dirText) { wav_.OpenDirectory(dirText); }

void FlacDirectorySink::Prepare(const OutputFile& file) {
  wavFile_ = file.Format == OutputFormat::Wav;
  if (!wavFile_) return;
  if (Tap() && !wav_.Tap()) wav_.SetTap(std::make_unique<ForwardingTap>(*this));
  wav_.Prepare(file);
}

void FlacDirectorySink::Begin(const OutputFile& file, std::uint64_t dataBytes) {
  if (WritingWav()) {
    wav_.Begin(file, dataBytes);
    return;
  }
  const SampleFormat samples = SampleFormatOf(file.Pieces.front().Entry);
  staged_ = platform::StagedFile::Create(wav_.Directory() + file.Name);
  target_ = std::make_unique<FileTarget>(staged_->Handle());
  writing_ = staged_->Handle().Identity();
  audio::FlacSettings settings;
  settings.CompressionLevel = flac_.CompressionLevel;
  settings.Frames = FramesIn(dataBytes, samples.BlockAlign);
  settings.Tags = FlacTagsOf(bankPath_, file, flac_.Encoder);
  if (OutputTap* tap = Tap()) tap->Begin(file, samples);
  data_->Start(file, settings, target_->Target(), Tap());
}

void FlacDirectorySink::CopyInBankData(bank::Bank& bank, std::span<std::uint8_t> buffer,
                                       const ChunkDone& chunkDone) {
  if (WritingWav()) return wav_.CopyInBankData(bank, buffer, chunkDone);
  data_->CopyInBankData(bank, buffer, chunkDone);
}

void FlacDirectorySink::AppendPart(bank::StreamPart& part, std::span<std::uint8_t> codes,
                                   const ChunkDone& chunkDone) {
  if (WritingWav()) return wav_.AppendPart(part, codes, chunkDone);
  data_->AppendPart(part, codes, chunkDone);
}

std::optional<platform::FileIdentity> FlacDirectorySink::Writing() const {
  if (WritingWav()) return wav_.Writing();
  return writing_;
}

WrittenFile FlacDirectorySink::Complete() {
  if (WritingWav()) return wav_.Complete();
  WrittenFile written = data_->Complete();
  target_->Flush();
  platform::File& file = staged_->Handle();
  if (OutputTap* tap = Tap()) {
    // The file as it stays, its header completed: read back before it is renamed.
    std::vector<std::uint8_t> buffer(kWriteBuffer);
    std::uint64_t seen = 0;
    file.Seek(0);
    while (const std::size_t got = file.ReadUpTo(buffer)) {
      tap->FileBytes(std::span(buffer).first(got));
      seen += got;
    }
    if (seen == written.Bytes) {
      tap->Complete(written);
    } else {
      tap->Abandon();
    }
  }
  written.Renamed = CommitOutput(*staged_, options_.Inputs);
  staged_.reset();
  target_.reset();
  writing_.reset();
  return written;
}

void FlacDirectorySink::Abandon() noexcept {
  if (WritingWav()) {
    wav_.Abandon();
    return;
  }
  data_->Abandon();
  if (staged_ && Tap()) Tap()->Abandon();
  target_.reset();
  staged_.reset();
  writing_.reset();
}

// The stream sink.

FlacStreamSink::FlacStreamSink(StreamSink::Write write, FlacOptions flac)
    : write_(std::move(write)),
      flac_(std::move(flac)),
      wav_(write_),
      data_(std::make_unique<FlacData>()) {}

FlacStreamSink::~FlacStreamSink() = default;

void FlacStreamSink::Begin(const OutputFile& file, std::uint64_t dataBytes) {
  const SampleFormat samples = SampleFormatOf(file.Pieces.front().Entry);
  misfit_ = FormatMisfit(OutputFormat::Flac, samples, dataBytes);
  if (misfit_) {
    if (Tap() && !wav_.Tap()) wav_.SetTap(std::make_unique<ForwardingTap>(*this));
    wav_.Begin(file, dataBytes);
    return;
  }
  frames_ = dataBytes / samples.BlockAlign;
  audio::FlacSettings settings;
  settings.CompressionLevel = flac_.CompressionLevel;
  settings.Frames = frames_;
  settings.Tags = FlacTagsOf(bankPath_, file, flac_.Encoder);
  OutputTap* tap = Tap();
  if (tap) tap->Begin(file, samples);
  data_->Start(file, settings,
               {[this, tap](std::span<const std::uint8_t> bytes) {
                  started_ = true;
                  write_(bytes);
                  if (tap) tap->FileBytes(bytes);
                },
                {}},
               tap);
}

void FlacStreamSink::CopyInBankData(bank::Bank& bank, std::span<std::uint8_t> buffer,
                                    const ChunkDone& chunkDone) {
  if (misfit_) return wav_.CopyInBankData(bank, buffer, chunkDone);
  data_->CopyInBankData(bank, buffer, chunkDone);
}

void FlacStreamSink::AppendPart(bank::StreamPart& part, std::span<std::uint8_t> codes,
                                const ChunkDone& chunkDone) {
  if (misfit_) return wav_.AppendPart(part, codes, chunkDone);
  data_->AppendPart(part, codes, chunkDone);
}

WrittenFile FlacStreamSink::Complete() {
  if (misfit_) return wav_.Complete();
  WrittenFile written = data_->Complete();
  // A file held whole went out with its own count; the header of any other said the one
  // predicted, and the encoder held the data to it.
  if (written.Frames != frames_) {
    if (Tap()) Tap()->Abandon();
    throw platform::IoError::Refusal(*written.Frames < frames_
                                         ? "the data is shorter than the header says"
                                         : "the data is longer than the header says");
  }
  if (OutputTap* tap = Tap()) tap->Complete(written);
  return written;
}

void FlacStreamSink::Abandon() noexcept {
  if (misfit_) {
    wav_.Abandon();
    return;
  }
  data_->Abandon();
  if (Tap()) Tap()->Abandon();
}

}  // namespace sb0::unpack
