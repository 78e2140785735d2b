// The FLAC reader: libFLAC's stream decoder over the reader's own input, one pass that checks
// the file whole, then a pass that hands out its frames as WAV data bytes.
#include "audio/flac/flac_reader.h"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <array>
#include <exception>
#include <limits>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "platform/io_error.h"

namespace sb0::audio {

namespace {

struct DecoderDeleter {
  void operator()(FLAC__StreamDecoder* d) const noexcept { FLAC__stream_decoder_delete(d); }
};

std::string Number(std::uint64_t v) { return std::to_string(v); }

// A WAV file's data chunk counts its bytes in 32 bits.
inline constexpr std::uint64_t kMaxDataBytes = std::numeric_limits<std::uint32_t>::max();

std::string DecodeErrorText(FLAC__StreamDecoderErrorStatus status) {
  switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
      return "not FLAC data where a frame was due";
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
      return "a damaged frame header";
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
      return "a damaged frame: its checksum does not match";
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
      return "a frame that uses reserved fields";
    default:
      return "a damaged metadata block";
  }
}

// What STREAMINFO says of the samples.
struct StreamFormat {
  unsigned Channels = 0, Bits = 0, Rate = 0;
  std::uint64_t Frames = 0;            // 0: not given
  std::array<std::uint8_t, 16> Md5{};  // all 0: not given
  friend bool operator==(const StreamFormat&, const StreamFormat&) = default;
};

}  // namespace

struct FlacReader::State {
  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  ReadNext Read;
  std::function<void()> Rewind;
  std::optional<platform::File> File;  // Open(name)'s

  std::unique_ptr<FLAC__StreamDecoder, DecoderDeleter> Decoder;
  std::optional<StreamFormat> Info;  // from this pass's STREAMINFO
  StreamFormat Format;               // from the checking pass
  WavSound Sound;
  std::uint64_t Frames = 0;  // in the whole file
  unsigned SampleBytes = 0, Shift = 0;
  std::uint64_t MaxFrames = 0;  // what a WAV data chunk holds of the format
  int Passes = 0;

  // The pass under way: frames decoded, whether samples are wanted, the last frame's bytes.
  std::uint64_t Decoded = 0;
  bool Converting = false;
  bool Ended = false;
  std::vector<std::uint8_t> Pending;
  std::size_t PendingAt = 0;
  bool Finished = false;  // the data pass's last frame is decoded and checked

  // What stopped libFLAC: a failure of the input, one of ours, or libFLAC's own report.
  std::exception_ptr Failure;
  std::optional<FLAC__StreamDecoderErrorStatus> DecodeError;
  bool InputEnded = false;

  [[noreturn]] void Refuse(const std::string& what) { throw FlacFormatError(what); }

  static FLAC__StreamDecoderReadStatus OnRead(const FLAC__StreamDecoder*, FLAC__byte buffer[],
                                              size_t* bytes, void* client) {
    auto& s = *static_cast<State*>(client);
    if (s.DecodeError || s.Failure) return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    try {
      *bytes = s.Read({buffer, *bytes});
      if (*bytes == 0) s.InputEnded = true;
      return *bytes == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                         : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    } catch (...) {
      // Nothing is thrown through libFLAC's C frames: the failure is rethrown once it returns.
      s.Failure = std::current_exception();
      return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
    }
  }

  static void OnMetadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* metadata,
                         void* client) {
    auto& s = *static_cast<State*>(client);
    if (metadata->type != FLAC__METADATA_TYPE_STREAMINFO) return;
    const FLAC__StreamMetadata_StreamInfo& info = metadata->data.stream_info;
    s.Info =
        StreamFormat{info.channels, info.bits_per_sample, info.sample_rate, info.total_samples};
    std::copy_n(info.md5sum, s.Info->Md5.size(), s.Info->Md5.begin());
  }

  static void OnError(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status,
                      void* client) {
    auto& s = *static_cast<State*>(client);
    if (!s.DecodeError) s.DecodeError = status;
  }

  static FLAC__StreamDecoderWriteStatus OnWrite(const FLAC__StreamDecoder*,
                                                const FLAC__Frame* frame,
                                                const FLAC__int32* const buffer[], void* client) {
    auto& s = *static_cast<State*>(client);
    // A frame that came with an error is silence in its place: not taken.
    if (s.DecodeError) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    try {
      s.TakeFrame(frame->header, buffer);
      return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    } catch (...) {
      s.Failure = std::current_exception();
      return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
    }
  }

  void TakeFrame(const FLAC__FrameHeader& header, const FLAC__int32* const buffer[]) {
    if (!Info) Refuse("a frame before the stream's STREAMINFO");
    if (header.channels != Info->Channels || header.bits_per_sample != Info->Bits ||
        header.sample_rate != Info->Rate) {
      Refuse("a frame of another format than the stream's STREAMINFO gives");
    }
    const std::uint64_t limit = Info->Frames != 0 ? Info->Frames : Frames;
    if (limit != 0 && header.blocksize > limit - Decoded) {
      Refuse("more samples than its STREAMINFO gives (" + Number(limit) + " a channel)");
    }
    Decoded += header.blocksize;
    if (Decoded > MaxFrames) Refuse("its samples take more than 4 GiB as WAV data");
    if (!Converting) return;
    const unsigned channels = header.channels;
    Pending.resize(std::size_t{header.blocksize} * channels * SampleBytes);
    PendingAt = 0;
    std::uint8_t* out = Pending.data();
    for (unsigned i = 0; i < header.blocksize; ++i) {
      for (unsigned c = 0; c < channels; ++c) {
        const auto v = static_cast<std::uint32_t>(buffer[c][i]) << Shift;
        if (SampleBytes == 1) {
          *out++ = static_cast<std::uint8_t>(v + 128);  // WAV keeps 8-bit samples unsigned
          continue;
        }
        for (unsigned b = 0; b < SampleBytes; ++b) *out++ = static_cast<std::uint8_t>(v >> (8 * b));
      }
    }
  }

  // After a libFLAC call (one that reads `metadata`, or frames): what stopped it, as an
  // exception.
  void CheckDecoder(bool ok, bool metadata = false) {
    if (Failure) std::rethrow_exception(std::exchange(Failure, nullptr));
    if (DecodeError && !Info) Refuse("not a FLAC file");
    // A frame that the input's end cuts short is lost sync to libFLAC.
    if (DecodeError && InputEnded) {
      Refuse("it ends inside a frame, after " + Number(Decoded) + " samples a channel");
    }
    if (DecodeError) Refuse(DecodeErrorText(*DecodeError));
    const FLAC__StreamDecoderState state = FLAC__stream_decoder_get_state(Decoder.get());
    // libFLAC stops on a metadata block that does not parse without a report of its own, and
    // on some (a STREAMINFO longer than its fields) with a failed allocation: its blocks are
    // small (16 MiB at most), so that is the file's fault, not a lack of memory.
    if (!ok && (state == FLAC__STREAM_DECODER_READ_METADATA ||
                (metadata && state == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR))) {
      Refuse("a damaged metadata block");
    }
    if (state == FLAC__STREAM_DECODER_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    // The end of the input is no failure here: what was due before it is checked by the caller.
    if (!ok && state != FLAC__STREAM_DECODER_END_OF_STREAM) {
      Refuse(std::string("libFLAC cannot decode it (") + FLAC__StreamDecoderStateString[state] +
             ")");
    }
    Ended = state == FLAC__STREAM_DECODER_END_OF_STREAM;
  }

  // Starts decoding from the first byte and reads the metadata.
  void StartPass(bool converting) {
    Info.reset();
    DecodeError.reset();
    InputEnded = false;
    Decoded = 0;
    Converting = converting;
    Ended = false;
    Pending.clear();
    PendingAt = 0;
    if (Passes++ > 0) Rewind();
    Decoder.reset(FLAC__stream_decoder_new());
    if (!Decoder) throw std::bad_alloc();
    FLAC__stream_decoder_set_md5_checking(Decoder.get(), true);
    const FLAC__StreamDecoderInitStatus init =
        FLAC__stream_decoder_init_stream(Decoder.get(), &OnRead, nullptr, nullptr, nullptr, nullptr,
                                         &OnWrite, &OnMetadata, &OnError, this);
    if (init == FLAC__STREAM_DECODER_INIT_STATUS_MEMORY_ALLOCATION_ERROR) throw std::bad_alloc();
    if (init != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
      throw std::logic_error(std::string("libFLAC refused the decoder's settings: ") +
                             FLAC__StreamDecoderInitStatusString[init]);
    }
    CheckDecoder(FLAC__stream_decoder_process_until_end_of_metadata(Decoder.get()), true);
    if (!Info) Refuse("not a FLAC file: no STREAMINFO block");
  }

  void DecodeFrame() { CheckDecoder(FLAC__stream_decoder_process_single(Decoder.get())); }

  // The samples decoded so far match the STREAMINFO's MD5 signature, where it holds one.
  bool Md5Matches() {
    const bool ok = FLAC__stream_decoder_finish(Decoder.get());
    Decoder.reset();
    return ok;
  }

  void CheckWhole() {
    StartPass(false);
    const StreamFormat& f = *Info;
    if (f.Channels < 1 || f.Channels > FLAC__MAX_CHANNELS || f.Bits < FLAC__MIN_BITS_PER_SAMPLE ||
        f.Bits > FLAC__MAX_BITS_PER_SAMPLE || f.Rate == 0) {
      Refuse("its STREAMINFO gives a format outside FLAC's: " + Number(f.Channels) +
             " channels of " + Number(f.Bits) + " bits at " + Number(f.Rate) + " Hz");
    }
    Format = f;
    SampleBytes = (f.Bits + 7) / 8;
    Shift = SampleBytes * 8 - f.Bits;
    const std::uint64_t blockAlign = std::uint64_t{f.Channels} * SampleBytes;
    MaxFrames = kMaxDataBytes / blockAlign;
    if (f.Frames > MaxFrames) Refuse("its samples take more than 4 GiB as WAV data");
    while (!Ended && (f.Frames == 0 || Decoded < f.Frames)) DecodeFrame();
    if (f.Frames != 0 && Decoded < f.Frames) {
      Refuse("it ends after " + Number(Decoded) + " of the " + Number(f.Frames) +
             " samples a channel that its STREAMINFO gives");
    }
    if (!Md5Matches()) Refuse("its samples do not match the MD5 signature in its STREAMINFO");
    Frames = Decoded;
    Sound.FormatTag = kWaveFormatPcm;
    Sound.Float = false;
    Sound.Channels = static_cast<std::uint16_t>(f.Channels);
    Sound.SampleRate = f.Rate;
    Sound.BitsPerSample = static_cast<std::uint16_t>(SampleBytes * 8);
    Sound.BlockAlign = static_cast<std::uint16_t>(blockAlign);
    Sound.DataOffset = 0;
    Sound.DataSize = static_cast<std::uint32_t>(Frames * blockAlign);
  }

  // The data pass; whatever goes wrong now went right at Open.
  std::size_t ReadData(std::span<std::uint8_t> buffer) {
    std::size_t filled = 0;
    while (filled < buffer.size()) {
      if (PendingAt < Pending.size()) {
        const std::size_t n = std::min(buffer.size() - filled, Pending.size() - PendingAt);
        std::copy_n(Pending.begin() + static_cast<std::ptrdiff_t>(PendingAt), n,
                    buffer.begin() + static_cast<std::ptrdiff_t>(filled));
        PendingAt += n;
        filled += n;
        continue;
      }
      if (Finished) break;
      if (!Decoder) {
        StartPass(true);
        if (!(*Info == Format)) Refuse("its STREAMINFO is another");
      }
      if (Decoded == Frames) {
        // Checked before the last bytes go out.
        if (!Md5Matches()) Refuse("its samples no longer match the MD5 signature");
        Finished = true;
        continue;
      }
      DecodeFrame();
      if (Ended && Decoded < Frames) Refuse("it ends sooner");
    }
    return filled;
  }
};

FlacReader::FlacReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
FlacReader::~FlacReader() = default;
FlacReader::FlacReader(FlacReader&&) noexcept = default;
FlacReader& FlacReader::operator=(FlacReader&&) noexcept = default;

FlacReader FlacReader::Open(ReadNext read, std::function<void()> rewind) {
  auto state = std::make_unique<State>();
  state->Read = std::move(read);
  state->Rewind = std::move(rewind);
  state->CheckWhole();
  return FlacReader(std::move(state));
}

FlacReader FlacReader::Open(const std::string& name) {
  auto state = std::make_unique<State>();
  state->File = platform::File::OpenForReading(name);
  platform::File& file = *state->File;
  state->Read = [&file](std::span<std::uint8_t> buffer) { return file.ReadUpTo(buffer); };
  state->Rewind = [&file] { file.Seek(0); };
  state->CheckWhole();
  return FlacReader(std::move(state));
}

const WavSound& FlacReader::Sound() const noexcept { return state_->Sound; }
std::uint16_t FlacReader::FlacBits() const noexcept {
  return static_cast<std::uint16_t>(state_->Format.Bits);
}

platform::FileIdentity FlacReader::Identity() const {
  if (!state_->File) throw std::logic_error("a FLAC input that is no file has no identity");
  return state_->File->Identity();
}

std::size_t FlacReader::ReadData(std::span<std::uint8_t> buffer) {
  try {
    return state_->ReadData(buffer);
  } catch (const FlacFormatError& changed) {
    throw platform::IoError::Refusal(std::string("the file changed while it was read: ") +
                                     changed.what());
  }
}

}  // namespace sb0::audio
