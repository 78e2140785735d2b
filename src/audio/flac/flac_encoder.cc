// The FLAC encoder: WAV data bytes made into libFLAC's 32-bit samples in batches, libFLAC's
// stream callbacks over the byte target, and the header completed by libFLAC's own seek back.
#include "audio/flac/flac_encoder.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <exception>
#include <new>
#include <stdexcept>
#include <utility>

#include "platform/io_error.h"

namespace sb0::audio {

namespace {

// The frames handed to libFLAC at a time; it buffers up to a block itself.
inline constexpr std::size_t kBatchFrames = 4096;
// A sound whose frame count is known gets a seek point every this many seconds once it lasts
// at least kSeekTableSeconds; shorter ones are found quickly without.
inline constexpr std::uint64_t kSeekPointSeconds = 10, kSeekTableSeconds = 60;
// STREAMINFO keeps the frame count in 36 bits.
inline constexpr std::uint64_t kMaxStreamInfoFrames = (std::uint64_t{1} << 36) - 1;

struct EncoderDeleter {
  void operator()(FLAC__StreamEncoder* e) const noexcept { FLAC__stream_encoder_delete(e); }
};
struct MetadataDeleter {
  void operator()(FLAC__StreamMetadata* m) const noexcept { FLAC__metadata_object_delete(m); }
};
using Metadata = std::unique_ptr<FLAC__StreamMetadata, MetadataDeleter>;

Metadata NewMetadata(FLAC__MetadataType type) {
  Metadata m(FLAC__metadata_object_new(type));
  if (!m) throw std::bad_alloc();
  return m;
}

bool HasNul(const std::string& s) { return s.find('\0') != std::string::npos; }

Metadata TagsBlock(const std::vector<FlacTag>& tags) {
  Metadata block = NewMetadata(FLAC__METADATA_TYPE_VORBIS_COMMENT);
  for (const FlacTag& tag : tags) {
    FLAC__StreamMetadata_VorbisComment_Entry entry{};
    if (tag.Name.empty() || HasNul(tag.Name) || HasNul(tag.Value) ||
        !FLAC__format_vorbiscomment_entry_name_is_legal(tag.Name.c_str()) ||
        !FLAC__format_vorbiscomment_entry_value_is_legal(
            reinterpret_cast<const FLAC__byte*>(tag.Value.data()),
            static_cast<unsigned>(tag.Value.size()))) {
      throw std::invalid_argument("a Vorbis comment cannot hold the tag " + tag.Name);
    }
    if (!FLAC__metadata_object_vorbiscomment_entry_from_name_value_pair(&entry, tag.Name.c_str(),
                                                                        tag.Value.c_str())) {
      throw std::bad_alloc();
    }
    // The block takes the entry's memory.
    if (!FLAC__metadata_object_vorbiscomment_append_comment(block.get(), entry, false)) {
      std::free(entry.entry);
      throw std::bad_alloc();
    }
  }
  return block;
}

}  // namespace

// The fit rule's limits are libFLAC's.
static_assert(kFlacMaxChannels == FLAC__MAX_CHANNELS);
static_assert(kFlacMaxBitsPerSample == FLAC__MAX_BITS_PER_SAMPLE);
static_assert(kFlacMaxSampleRate == FLAC__MAX_SAMPLE_RATE);

struct FlacEncoder::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  // Deleting an encoder not finished finishes it: its last bytes are dropped, never sent.
  ~State() {
    Abandoned = true;
    Encoder.reset();
  }

  PcmLayout Layout;
  std::size_t SampleBytes = 0;  // bytes of one sample in the data
  std::optional<std::uint64_t> ExpectedFrames;
  FlacTarget Target;
  std::size_t HoldBytes = 0;

  std::unique_ptr<FLAC__StreamEncoder, EncoderDeleter> Encoder;
  Metadata Tags, SeekTable, Padding;
  std::array<FLAC__StreamMetadata*, 3> Blocks{};

  // The data: a sample cut by a chunk's end waits in Partial; whole samples gather in Batch
  // until whole frames go to libFLAC.
  std::array<std::uint8_t, 4> Partial{};
  std::size_t PartialBytes = 0;
  std::vector<FLAC__int32> Batch;
  std::size_t BatchSamples = 0;
  std::uint64_t FramesEncoded = 0;

  // The file: libFLAC's position, the end, what went to the target and what is held after it.
  std::uint64_t Position = 0, End = 0, Sent = 0;
  std::vector<std::uint8_t> Held;
  bool Direct = false;  // bytes go to the target as they come
  bool Abandoned = false;
  bool Failed = false;
  std::exception_ptr TargetFailure;

  bool CanRewrite() const noexcept { return static_cast<bool>(Target.Rewrite); }
  // The header went out as it was begun and cannot be completed any more.
  bool HeaderFixed() const noexcept { return !CanRewrite() && Sent > 0; }

  void SendHeld() {
    if (!Held.empty()) Target.Write(Held);
    Sent += Held.size();
    Held.clear();
    Held.shrink_to_fit();
    Direct = true;
  }

  void Put(std::span<const std::uint8_t> bytes) {
    if (Position < End) {
      // libFLAC completes the header: in the bytes held, or in the target.
      if (Position >= Sent) {
        std::copy(bytes.begin(), bytes.end(), Held.begin() + (Position - Sent));
      } else {
        Target.Rewrite(Position, bytes);
      }
    } else {
      if (!Direct && Held.size() + bytes.size() > HoldBytes) {
        SendHeld();
        CheckFramesWithin(FramesEncoded);
      }
      if (Direct) {
        Target.Write(bytes);
        Sent += bytes.size();
      } else {
        Held.insert(Held.end(), bytes.begin(), bytes.end());
      }
      End += bytes.size();
    }
    Position += bytes.size();
  }

  // Frames beyond the count given cannot go into a file whose header says that count.
  void CheckFramesWithin(std::uint64_t frames) const {
    if (ExpectedFrames && HeaderFixed() && frames > *ExpectedFrames) {
      throw platform::IoError::Refusal("the data is longer than the header says");
    }
  }

  static FLAC__StreamEncoderWriteStatus OnWrite(const FLAC__StreamEncoder*,
                                                const FLAC__byte buffer[], size_t bytes, uint32_t,
                                                uint32_t, void* client) {
    auto& s = *static_cast<State*>(client);
    if (s.Abandoned) return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    try {
      s.Put({buffer, bytes});
      return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
    } catch (...) {
      // Nothing is thrown through libFLAC's C frames: the failure is rethrown once it returns.
      s.TargetFailure = std::current_exception();
      return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
    }
  }
  static FLAC__StreamEncoderSeekStatus OnSeek(const FLAC__StreamEncoder*, FLAC__uint64 offset,
                                              void* client) {
    auto& s = *static_cast<State*>(client);
    if (offset > s.End) return FLAC__STREAM_ENCODER_SEEK_STATUS_ERROR;
    // libFLAC then leaves the header as it was begun.
    if (offset < s.Sent && !s.CanRewrite()) return FLAC__STREAM_ENCODER_SEEK_STATUS_UNSUPPORTED;
    s.Position = offset;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  }
  static FLAC__StreamEncoderTellStatus OnTell(const FLAC__StreamEncoder*, FLAC__uint64* offset,
                                              void* client) {
    *offset = static_cast<State*>(client)->Position;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
  }

  // After libFLAC refused a call: the target's failure, or what libFLAC says went wrong.
  [[noreturn]] void ThrowFailure() {
    Failed = true;
    if (TargetFailure) std::rethrow_exception(TargetFailure);
    const FLAC__StreamEncoderState state = FLAC__stream_encoder_get_state(Encoder.get());
    if (state == FLAC__STREAM_ENCODER_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    throw std::logic_error(std::string("libFLAC's encoder failed: ") +
                           FLAC__StreamEncoderStateString[state]);
  }

  void CheckUsable() const {
    if (Failed) throw std::logic_error("the FLAC encoder failed before and takes nothing more");
    if (!Encoder) throw std::logic_error("the FLAC file is finished");
  }

  void EncodeBatch() {
    const std::size_t frames = BatchSamples / Layout.Channels;
    if (frames == 0) return;
    CheckFramesWithin(FramesEncoded + frames);
    if (!FLAC__stream_encoder_process_interleaved(Encoder.get(), Batch.data(),
                                                  static_cast<uint32_t>(frames))) {
      ThrowFailure();
    }
    FramesEncoded += frames;
    // A full batch is whole frames, and Finish refuses a cut frame before its last batch.
    BatchSamples = 0;
  }

  void AddSample(FLAC__int32 v) {
    Batch[BatchSamples++] = v;
    if (BatchSamples == Batch.size()) EncodeBatch();
  }

  void AppendSamples(std::span<const std::int16_t> samples) {
    for (std::size_t at = 0; at < samples.size();) {
      const std::size_t count = std::min(Batch.size() - BatchSamples, samples.size() - at);
      std::copy_n(samples.begin() + static_cast<std::ptrdiff_t>(at), count,
                  Batch.begin() + static_cast<std::ptrdiff_t>(BatchSamples));
      BatchSamples += count;
      at += count;
      if (BatchSamples == Batch.size()) EncodeBatch();
    }
  }

  FLAC__int32 SampleAt(const std::uint8_t* b) const noexcept {
    switch (SampleBytes) {
      case 1:
        return FLAC__int32{b[0]} - 128;  // WAV keeps 8-bit samples unsigned
      case 2:
        return static_cast<std::int16_t>(b[0] | b[1] << 8);
      case 3: {
        const std::uint32_t u =
            std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 | std::uint32_t{b[2]} << 16;
        return static_cast<FLAC__int32>(u << 8) >> 8;
      }
      default:
        return static_cast<FLAC__int32>(std::uint32_t{b[0]} | std::uint32_t{b[1]} << 8 |
                                        std::uint32_t{b[2]} << 16 | std::uint32_t{b[3]} << 24);
    }
  }

  void AppendBytes(std::span<const std::uint8_t> data) {
    std::size_t at = 0;
    if (PartialBytes > 0) {
      const std::size_t take = std::min(SampleBytes - PartialBytes, data.size());
      std::copy_n(data.begin(), take, Partial.begin() + PartialBytes);
      PartialBytes += take;
      at = take;
      if (PartialBytes < SampleBytes) return;
      PartialBytes = 0;
      AddSample(SampleAt(Partial.data()));
    }
    // Whole samples straight from the data, a batch at a time.
    while (data.size() - at >= SampleBytes) {
      const std::size_t room = Batch.size() - BatchSamples;
      const std::size_t count = std::min(room, (data.size() - at) / SampleBytes);
      const std::uint8_t* p = data.data() + at;
      FLAC__int32* out = Batch.data() + BatchSamples;
      for (std::size_t i = 0; i < count; ++i, p += SampleBytes) out[i] = SampleAt(p);
      BatchSamples += count;
      at += count * SampleBytes;
      if (BatchSamples == Batch.size()) EncodeBatch();
    }
    PartialBytes = data.size() - at;
    std::copy(data.begin() + static_cast<std::ptrdiff_t>(at), data.end(), Partial.begin());
  }
};

FlacEncoder::FlacEncoder(const PcmLayout& layout, const FlacSettings& settings, FlacTarget target)
    : state_(std::make_unique<State>()) {
  if (const auto misfit = FlacMisfit(layout)) {
    throw std::invalid_argument("FLAC cannot hold the samples exactly: " + *misfit);
  }
  if (settings.CompressionLevel < 0 || settings.CompressionLevel > 8) {
    throw std::invalid_argument("a FLAC compression level is 0 to 8, not " +
                                std::to_string(settings.CompressionLevel));
  }
  State& s = *state_;
  s.Layout = layout;
  s.SampleBytes = layout.BitsPerSample / 8u;
  s.ExpectedFrames = settings.Frames;
  s.Target = std::move(target);
  s.HoldBytes = s.CanRewrite() ? 0 : settings.HoldBytes;
  s.Direct = s.CanRewrite();
  s.Batch.resize(kBatchFrames * layout.Channels);

  s.Tags = TagsBlock(settings.Tags);
  std::size_t blocks = 0;
  s.Blocks[blocks++] = s.Tags.get();
  const std::uint64_t seekStep = kSeekPointSeconds * layout.SampleRate;
  if (settings.Frames && *settings.Frames <= kMaxStreamInfoFrames && s.CanRewrite() &&
      *settings.Frames >= kSeekTableSeconds * layout.SampleRate) {
    s.SeekTable = NewMetadata(FLAC__METADATA_TYPE_SEEKTABLE);
    if (!FLAC__metadata_object_seektable_template_append_spaced_points_by_samples(
            s.SeekTable.get(), static_cast<uint32_t>(seekStep), *settings.Frames) ||
        !FLAC__metadata_object_seektable_template_sort(s.SeekTable.get(), true)) {
      throw std::bad_alloc();
    }
    s.Blocks[blocks++] = s.SeekTable.get();
  }
  s.Padding = NewMetadata(FLAC__METADATA_TYPE_PADDING);
  s.Padding->length = kFlacPaddingBytes;
  s.Blocks[blocks++] = s.Padding.get();

  // The streamable subset where the format allows it (the flac tool's default), the full
  // format where it does not (a rate above 655,350 Hz, say).
  for (const bool subset : {true, false}) {
    s.Encoder.reset(FLAC__stream_encoder_new());
    if (!s.Encoder) throw std::bad_alloc();
    FLAC__StreamEncoder* e = s.Encoder.get();
    FLAC__stream_encoder_set_streamable_subset(e, subset);
    FLAC__stream_encoder_set_channels(e, layout.Channels);
    FLAC__stream_encoder_set_bits_per_sample(e, layout.BitsPerSample);
    FLAC__stream_encoder_set_sample_rate(e, layout.SampleRate);
    FLAC__stream_encoder_set_compression_level(e, static_cast<uint32_t>(settings.CompressionLevel));
    if (settings.Frames && *settings.Frames <= kMaxStreamInfoFrames) {
      FLAC__stream_encoder_set_total_samples_estimate(e, *settings.Frames);
    }
    FLAC__stream_encoder_set_metadata(e, s.Blocks.data(), static_cast<uint32_t>(blocks));
    const FLAC__StreamEncoderInitStatus init = FLAC__stream_encoder_init_stream(
        e, &State::OnWrite, &State::OnSeek, &State::OnTell, nullptr, &s);
    if (init == FLAC__STREAM_ENCODER_INIT_STATUS_OK) return;
    if (init == FLAC__STREAM_ENCODER_INIT_STATUS_NOT_STREAMABLE && subset) {
      s.End = s.Position = 0;
      s.Held.clear();
      continue;
    }
    if (init == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) s.ThrowFailure();
    throw std::logic_error(std::string("libFLAC refused the encoder's settings: ") +
                           FLAC__StreamEncoderInitStatusString[init]);
  }
}

FlacEncoder::~FlacEncoder() = default;
FlacEncoder::FlacEncoder(FlacEncoder&&) noexcept = default;
FlacEncoder& FlacEncoder::operator=(FlacEncoder&&) noexcept = default;

void FlacEncoder::Append(std::span<const std::uint8_t> data) {
  State& s = *state_;
  s.CheckUsable();
  try {
    s.AppendBytes(data);
  } catch (...) {
    s.Failed = true;
    throw;
  }
}

void FlacEncoder::AppendSamples(std::span<const std::int16_t> samples) {
  State& s = *state_;
  s.CheckUsable();
  if (s.SampleBytes != 2) throw std::logic_error("16-bit samples for a FLAC file of other bits");
  try {
    if (s.PartialBytes == 0) {
      s.AppendSamples(samples);
      return;
    }
    // After a sample cut before, the bytes go on from where the data stands.
    std::array<std::uint8_t, 2 * 1024> bytes;
    for (std::size_t at = 0; at < samples.size();) {
      const std::size_t count = std::min(bytes.size() / 2, samples.size() - at);
      for (std::size_t i = 0; i < count; ++i) {
        const auto u = static_cast<std::uint16_t>(samples[at + i]);
        bytes[2 * i] = static_cast<std::uint8_t>(u);
        bytes[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
      }
      s.AppendBytes(std::span(bytes).first(2 * count));
      at += count;
    }
  } catch (...) {
    s.Failed = true;
    throw;
  }
}

FlacWritten FlacEncoder::Finish() {
  State& s = *state_;
  s.CheckUsable();
  try {
    const std::uint64_t cut = s.PartialBytes + s.BatchSamples % s.Layout.Channels * s.SampleBytes;
    if (cut != 0) {
      throw platform::IoError::Refusal("the data ends inside a frame: FLAC holds whole frames");
    }
    s.EncodeBatch();
    if (!FLAC__stream_encoder_finish(s.Encoder.get())) s.ThrowFailure();
    if (s.ExpectedFrames && s.HeaderFixed() && s.FramesEncoded != *s.ExpectedFrames) {
      throw platform::IoError::Refusal("the data is shorter than the header says");
    }
    FlacWritten written;
    written.Frames = s.FramesEncoded;
    written.Bytes = s.End;
    written.Completed = !s.HeaderFixed() && s.FramesEncoded <= kMaxStreamInfoFrames;
    s.SendHeld();
    s.Encoder.reset();
    return written;
  } catch (...) {
    s.Failed = true;
    throw;
  }
}

}  // namespace sb0::audio
