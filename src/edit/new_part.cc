// The new streamed part.
#include "edit/new_part.h"

#include <algorithm>
#include <vector>

#include "audio/adpcm_encoder.h"
#include "bank/bank_writer.h"
#include "platform/byte_order.h"
#include "platform/io_error.h"

namespace sb0::edit {

namespace {

// Frames encoded at a time: an even number, so that a mono piece is whole code bytes.
constexpr std::size_t kFrameChunk = 1 << 16;

// The 16-bit samples in little-endian bytes.
void ToSamples(std::span<const std::uint8_t> bytes, std::vector<std::int16_t>& samples) {
  // Resizing the caller's vector lets one buffer serve every piece; an odd trailing byte would be
  // dropped, but nextPiece always passes two bytes a sample.
  samples.resize(bytes.size() / 2);
  for (std::size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<std::int16_t>(GetLe16(bytes, 2 * i));
  }
}

}  // namespace

PartLayout LayOutPart(std::uint16_t channels, std::uint64_t frames, const bank::StreamHeader& old) {
  PartLayout p;
  p.Stereo = channels == 2;
  p.Channels = channels;
  p.Frames = frames;
  // A sound no longer than the old lead-in becomes all lead-in, which leaves EncodedSamples at 0.
  p.LeadInFrames = static_cast<std::uint32_t>(std::min<std::uint64_t>(old.LeadInSamples, frames));
  p.EncodedSamples = (frames - p.LeadInFrames) * channels;
  // Two codes to a byte: a mono part of an odd count repeats its last sample.
  if (p.EncodedSamples % 2 != 0) ++p.EncodedSamples;
  // For example, 101 mono frames with a 10-frame lead-in leave 91 samples, padded to 92: 28 + 20 +
  // 46 = 94 bytes.
  p.DataSize =
      bank::kStreamHeaderSize + std::uint64_t{p.LeadInFrames} * 2 * channels + p.EncodedSamples / 2;
  return p;
}

void WritePart(const PcmSource& pcm, const PartLayout& layout,
               std::span<const std::uint8_t, bank::kStreamHeaderSize> oldHeader,
               const ByteSink& out) {
  const std::size_t frameBytes = std::size_t{2} * layout.Channels;
  // The source may return less than asked, so this loops until the buffer is full; an empty buffer
  // returns without calling the source.
  const auto readExactly = [&pcm](std::span<std::uint8_t> buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
      const std::size_t got = pcm(buffer.subspan(done));
      if (got == 0) throw platform::IoError::Refusal("the sound's data ended early");
      done += got;
    }
  };
  std::vector<std::uint8_t> leadIn(std::size_t{layout.LeadInFrames} * frameBytes);
  readExactly(leadIn);

  std::uint64_t samplesLeft = (layout.Frames - layout.LeadInFrames) * layout.Channels;
  std::vector<std::uint8_t> bytes;
  std::vector<std::int16_t> samples;
  const auto nextPiece = [&] {
    // Counting in whole frames keeps a stereo pair from being split between pieces.
    const std::uint64_t n = std::min<std::uint64_t>(samplesLeft, kFrameChunk * layout.Channels);
    bytes.resize(static_cast<std::size_t>(n) * 2);
    readExactly(bytes);
    samplesLeft -= n;
    ToSamples(bytes, samples);
    // Only the last piece can be odd, and this padding matches LayOutPart's, so the bytes written
    // add up to DataSize.
    if (samplesLeft == 0 && samples.size() % 2 != 0) samples.push_back(samples.back());
  };
  // The first piece is read before anything is written, because the header holds the start state
  // chosen from its samples.
  nextPiece();

  audio::AdpcmState state = audio::ChooseAdpcmStart(samples, layout.Stereo);
  bank::StreamHeader fields;
  fields.Stereo = layout.Stereo ? 1 : 0;
  fields.LeadInSamples = static_cast<std::uint16_t>(layout.LeadInFrames);
  fields.Predictor0 = static_cast<std::int16_t>(state.Channels[0].Predictor);
  fields.StepIndex0 = static_cast<std::uint8_t>(state.Channels[0].StepIndex);
  fields.Predictor1 = static_cast<std::int16_t>(state.Channels[1].Predictor);
  fields.StepIndex1 = static_cast<std::uint8_t>(state.Channels[1].StepIndex);
  // The header goes out before EncodeAdpcm is given the state, so it records the values that
  // decoding starts from.
  out(bank::MakeStreamHeader(oldHeader, fields));
  out(leadIn);

  std::vector<std::uint8_t> codes;
  // When the lead-in took every frame, the first piece is empty and the part ends after it.
  while (!samples.empty()) {
    codes.assign((samples.size() + 1) / 2, 0);
    audio::EncodeAdpcm(samples, codes, state, layout.Stereo);
    out(codes);
    if (samplesLeft == 0) break;
    nextPiece();
  }
}

}  // namespace sb0::edit
