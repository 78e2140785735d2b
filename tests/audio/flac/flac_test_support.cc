// The FLAC tests' helpers, over libFLAC's stream decoder, encoder and metadata objects.
#include "flac_test_support.h"

#include <FLAC/metadata.h>
#include <FLAC/stream_decoder.h>
#include <FLAC/stream_encoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "fixtures/wav_files.h"

namespace sb0::testing {

namespace {

// The client data that libFLAC hands to the four callbacks below. Read moves `At` through the
// file, and the others fill `Out`. It owns neither the file's bytes nor the result, so both must
// outlive the decoder.
struct MemoryInput {
  std::span<const std::uint8_t> File;
  std::size_t At = 0;
  DecodedFlac* Out = nullptr;
};

// On entry `*bytes` is the room in the buffer, on return the number of bytes put there.
FLAC__StreamDecoderReadStatus Read(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                   void* client) {
  auto& in = *static_cast<MemoryInput*>(client);
  // `At` moves on only by what was copied, so it never passes the end and the subtraction cannot
  // wrap.
  const std::size_t n = std::min(*bytes, in.File.size() - in.At);
  std::copy_n(in.File.begin() + static_cast<std::ptrdiff_t>(in.At), n, buffer);
  in.At += n;
  *bytes = n;
  // A short last read still says CONTINUE; the end is reported by the next call, which finds
  // nothing left.
  return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM
                : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

// libFLAC gives one array per channel, while WAV data goes frame by frame. The loops interleave
// them, and `blocksize` counts samples per channel.
FLAC__StreamDecoderWriteStatus Write(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                     const FLAC__int32* const buffer[], void* client) {
  auto& out = *static_cast<MemoryInput*>(client)->Out;
  for (unsigned i = 0; i < frame->header.blocksize; ++i) {
    for (unsigned c = 0; c < frame->header.channels; ++c) out.Samples.push_back(buffer[c][i]);
  }
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

// Called once per metadata block in file order, so BlockTypes lists the blocks as they stand in
// the file.
void Metadata(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* client) {
  auto& out = *static_cast<MemoryInput*>(client)->Out;
  out.BlockTypes.push_back(FLAC__MetadataTypeString[m->type]);
  switch (m->type) {
    case FLAC__METADATA_TYPE_STREAMINFO:
      out.Channels = m->data.stream_info.channels;
      out.Bits = m->data.stream_info.bits_per_sample;
      out.Rate = m->data.stream_info.sample_rate;
      out.TotalInHeader = m->data.stream_info.total_samples;
      std::memcpy(out.Md5.data(), m->data.stream_info.md5sum, 16);
      break;
    case FLAC__METADATA_TYPE_VORBIS_COMMENT:
      for (unsigned i = 0; i < m->data.vorbis_comment.num_comments; ++i) {
        const auto& e = m->data.vorbis_comment.comments[i];
        // Built from the entry's length, not up to a zero byte, so the tag is kept exactly as
        // stored.
        out.Tags.emplace_back(reinterpret_cast<const char*>(e.entry), e.length);
      }
      break;
    case FLAC__METADATA_TYPE_PADDING:
      out.PaddingBytes = m->length;
      break;
    case FLAC__METADATA_TYPE_SEEKTABLE:
      out.SeekPoints = m->data.seek_table.num_points;
      for (unsigned i = 0; i < out.SeekPoints; ++i) {
        // A placeholder is a point that was reserved but never filled in, marked by a reserved
        // sample number.
        if (m->data.seek_table.points[i].sample_number ==
            FLAC__STREAM_METADATA_SEEKPOINT_PLACEHOLDER) {
          ++out.Placeholders;
        }
      }
      break;
    default:
      break;
  }
}

void Error(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* client) {
  auto& out = *static_cast<MemoryInput*>(client)->Out;
  // Only the first error is kept, as one damaged spot can lead to several reports.
  if (out.Error.empty()) out.Error = FLAC__StreamDecoderErrorStatusString[status];
}

}  // namespace

// The block align is worked out from the other two: 6 channels of 24 bits give 6 * 24 / 8 = 18
// bytes.
audio::PcmLayout Layout(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits) {
  return {.Channels = channels,
          .BitsPerSample = bits,
          .BlockAlign = static_cast<std::uint16_t>(channels * bits / 8),
          .SampleRate = rate};
}

// Makes interleaved WAV data: a few extreme values, then a tone with a little noise. The same
// layout, length and seed give the same bytes, so tests can compare whole files.
Bytes TestPcm(const audio::PcmLayout& layout, std::size_t frames, std::uint32_t seed) {
  const unsigned bits = layout.BitsPerSample;
  const double top = std::ldexp(1.0, static_cast<int>(bits) - 1);
  // At 16 bits, `top` is 32768 and the range is -32768 to 32767. 64-bit integers are needed since
  // `top` is 2^31 at 32 bits.
  const auto lowest = static_cast<std::int64_t>(-top), highest = static_cast<std::int64_t>(top) - 1;
  std::vector<std::int32_t> samples;
  samples.reserve(frames * layout.Channels);
  std::uint32_t noise = seed * 2654435761u + 1;
  // These fill the first seven samples across channels. In stereo, the first frame is thus lowest
  // and highest; at 32 bits their difference is -4294967295, which takes a side channel of 33
  // bits.
  const std::int64_t extremes[] = {lowest, highest, 0, -1, 1, lowest + 1, highest - 1};
  for (std::size_t f = 0; f < frames; ++f) {
    for (unsigned c = 0; c < layout.Channels; ++c) {
      const std::size_t i = f * layout.Channels + c;
      std::int64_t v;
      if (i < std::size(extremes)) {
        v = extremes[i];
      } else {
        noise = noise * 1664525u + 1013904223u;
        // The tone's pitch rises with the channel number, so swapped channels would not go
        // unnoticed.
        const double tone = 0.6 * std::sin(0.01 * static_cast<double>(f) * (c + 1) + seed);
        // The top 24 bits of `noise` give a value in [0, 1), which becomes -0.01 to 0.01. With the
        // tone, the signal stays within about 0.61 of full scale, some 19988 at 16 bits.
        const double hiss = (static_cast<double>(noise >> 8) / 16777216.0 - 0.5) * 0.02;
        v = std::clamp(static_cast<std::int64_t>(std::llround((tone + hiss) * top)), lowest,
                       highest);
      }
      samples.push_back(static_cast<std::int32_t>(v));
    }
  }
  return IntSampleBytes(samples, static_cast<int>(bits));
}

// `chunk` must not be 0, or the loop would never advance. With no data there is no Append at all,
// only Finish.
Encoded Encode(const audio::PcmLayout& layout, std::span<const std::uint8_t> pcm,
               const audio::FlacSettings& settings, bool rewritable, std::size_t chunk) {
  Encoded out;
  audio::FlacTarget target;
  target.Write = [&out](std::span<const std::uint8_t> b) {
    out.File.insert(out.File.end(), b.begin(), b.end());
    ++out.Writes;
  };
  if (rewritable) {
    target.Rewrite = [&out](std::uint64_t at, std::span<const std::uint8_t> b) {
      // A rewrite may only replace bytes already written; one that reaches further fails the test
      // instead of writing outside the vector.
      if (at + b.size() > out.File.size()) throw std::logic_error("a rewrite past the end");
      std::copy(b.begin(), b.end(), out.File.begin() + static_cast<std::ptrdiff_t>(at));
    };
  }
  audio::FlacEncoder encoder(layout, settings, std::move(target));
  for (std::size_t at = 0; at < pcm.size(); at += chunk) {
    encoder.Append(pcm.subspan(at, std::min(chunk, pcm.size() - at)));
  }
  out.Written = encoder.Finish();
  return out;
}

// Errors in the file come back in `Error`, while exceptions are kept for a decoder that could not
// be set up. The settings have to be made before the init call, since libFLAC ignores them
// afterwards.
DecodedFlac DecodeFlac(std::span<const std::uint8_t> file) {
  DecodedFlac out;
  MemoryInput in{file, 0, &out};
  FLAC__StreamDecoder* d = FLAC__stream_decoder_new();
  if (d == nullptr) throw std::bad_alloc();
  FLAC__stream_decoder_set_md5_checking(d, true);
  // By default libFLAC reports STREAMINFO alone; the tests also need tags, padding and seek
  // points.
  FLAC__stream_decoder_set_metadata_respond_all(d);
  if (FLAC__stream_decoder_init_stream(d, Read, nullptr, nullptr, nullptr, nullptr, Write, Metadata,
                                       Error, &in) != FLAC__STREAM_DECODER_INIT_STATUS_OK) {
    FLAC__stream_decoder_delete(d);
    throw std::runtime_error("libFLAC's decoder did not start");
  }
  const bool decoded = FLAC__stream_decoder_process_until_end_of_stream(d);
  const bool unsetMd5 = std::all_of(out.Md5.begin(), out.Md5.end(), [](auto b) { return b == 0; });
  // Finish compares the MD5 signature, but also succeeds when the file has none. That is why
  // Md5Checked needs `unsetMd5` as well.
  const bool md5Ok = FLAC__stream_decoder_finish(d);
  FLAC__stream_decoder_delete(d);
  if (!decoded && out.Error.empty()) out.Error = "the decoder stopped";
  if (!md5Ok && out.Error.empty()) out.Error = "the MD5 signature does not match";
  out.Md5Checked = md5Ok && !unsetMd5;
  return out;
}

// Rounds the size up to whole bytes, 12 bits to (12 + 7) / 8 * 8 = 16, but leaves the values
// themselves unshifted.
Bytes WavDataOf(const std::vector<std::int32_t>& samples, unsigned bits) {
  return IntSampleBytes(samples, static_cast<int>((bits + 7) / 8 * 8));
}

Bytes LibFlacFile(unsigned channels, unsigned bits, unsigned rate,
                  const std::vector<std::int32_t>& samples, bool totalInHeader) {
  // A file in memory with a write position, so that libFLAC can go back to its header.
  struct Sink {
    Bytes File;
    std::size_t At = 0;
  } sink;
  FLAC__StreamEncoder* e = FLAC__stream_encoder_new();
  if (e == nullptr) throw std::bad_alloc();
  FLAC__stream_encoder_set_channels(e, channels);
  FLAC__stream_encoder_set_bits_per_sample(e, bits);
  FLAC__stream_encoder_set_sample_rate(e, rate);
  // The streamable subset allows only certain sample sizes, and init would refuse others such as 4
  // or 31 bits.
  FLAC__stream_encoder_set_streamable_subset(e, false);
  FLAC__stream_encoder_set_blocksize(e, 1024);
  const auto write = [](const FLAC__StreamEncoder*, const FLAC__byte b[], size_t n, uint32_t,
                        uint32_t, void* client) {
    auto& s = *static_cast<Sink*>(client);
    // The file only ever grows: a write after a seek back replaces bytes and keeps what follows.
    if (s.At + n > s.File.size()) s.File.resize(s.At + n);
    std::memcpy(s.File.data() + s.At, b, n);
    s.At += n;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  };
  const auto seek = [](const FLAC__StreamEncoder*, FLAC__uint64 at, void* client) {
    static_cast<Sink*>(client)->At = at;
    return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
  };
  const auto tell = [](const FLAC__StreamEncoder*, FLAC__uint64* at, void* client) {
    *at = static_cast<Sink*>(client)->At;
    return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
  };
  // Without a seek back, STREAMINFO keeps no frame count and no MD5 signature.
  const bool ok = FLAC__stream_encoder_init_stream(e, write, totalInHeader ? +seek : nullptr,
                                                   totalInHeader ? +tell : nullptr, nullptr,
                                                   &sink) == FLAC__STREAM_ENCODER_INIT_STATUS_OK &&
                  FLAC__stream_encoder_process_interleaved(
                      e, samples.data(), static_cast<uint32_t>(samples.size() / channels)) &&
                  FLAC__stream_encoder_finish(e);
  // The && chain above stops at the first step that fails, and the encoder is freed here either
  // way before the throw.
  FLAC__stream_encoder_delete(e);
  if (!ok) throw std::runtime_error("libFLAC did not encode the test's samples");
  return sink.File;
}

// Returns the body of the first "data" chunk. The walk starts at 12, after "RIFF", the size and
// "WAVE".
Bytes WavDataChunk(std::span<const std::uint8_t> wav) {
  for (std::size_t at = 12; at + 8 <= wav.size();) {
    // Sizes are little-endian. The top byte is widened first, as shifting it by 24 as an int could
    // overflow.
    const std::size_t size =
        wav[at + 4] | wav[at + 5] << 8 | wav[at + 6] << 16 | std::size_t{wav[at + 7]} << 24;
    if (std::memcmp(wav.data() + at, "data", 4) == 0) {
      // A size field that reaches beyond the file is cut to the bytes present.
      const std::size_t n = std::min(size, wav.size() - at - 8);
      return Bytes(wav.begin() + static_cast<std::ptrdiff_t>(at + 8),
                   wav.begin() + static_cast<std::ptrdiff_t>(at + 8 + n));
    }
    // Chunks are padded to even lengths, so a body of 5 bytes moves on by 8 + 5 + 1 = 14.
    at += 8 + size + (size & 1);
  }
  throw std::runtime_error("no data chunk in the WAV file");
}

}  // namespace sb0::testing
