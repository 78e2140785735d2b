// The FLAC fit rule.
#include "audio/flac_fit.h"

namespace sb0::audio {

namespace {

std::string Number(std::uint64_t v) { return std::to_string(v); }

}  // namespace

PcmLayout LayoutOf(const WaveHeader& header) {
  return {.Channels = header.Channels,
          .BitsPerSample = header.BitsPerSample,
          .BlockAlign = header.BlockAlign,
          .SampleRate = header.SampleRate};
}

// The first rule broken gives the answer, so a layout with several faults is named by one of them.
std::optional<std::string> FlacMisfit(const PcmLayout& layout,
                                      std::optional<std::uint64_t> dataBytes) {
  const unsigned bits = layout.BitsPerSample;
  // Zero needs its own test, since 0 % 8 is 0 too. Past this check and the next, `bits` is 8, 16,
  // 24 or 32.
  if (bits == 0 || bits % 8 != 0) {
    return Number(bits) + " bits per sample are not a whole number of bytes";
  }
  if (bits > kFlacMaxBitsPerSample) {
    return Number(bits) + " bits per sample: FLAC holds at most " + Number(kFlacMaxBitsPerSample);
  }
  if (layout.Channels == 0 || layout.Channels > kFlacMaxChannels) {
    return Number(layout.Channels) + " channels: FLAC holds 1 to " + Number(kFlacMaxChannels);
  }
  if (layout.SampleRate == 0 || layout.SampleRate > kFlacMaxSampleRate) {
    return "a sample rate of " + Number(layout.SampleRate) + " Hz: FLAC holds 1 to " +
           Number(kFlacMaxSampleRate) + " Hz";
  }
  // Stereo at 16 bits needs 2 * (16 / 8) = 4. With channels and bits already known to be nonzero,
  // a match also means that BlockAlign is not 0, which the remainder below relies on.
  if (std::uint32_t{layout.BlockAlign} != std::uint32_t{layout.Channels} * (bits / 8)) {
    return "a block align of " + Number(layout.BlockAlign) +
           " bytes, not channels times bytes per sample";
  }
  // With 4-byte frames, 10 bytes leave 2 over and are refused; empty data passes.
  if (dataBytes && *dataBytes % layout.BlockAlign != 0) {
    return "data of " + Number(*dataBytes) + " bytes, which ends inside a frame of " +
           Number(layout.BlockAlign) + " bytes";
  }
  return std::nullopt;
}

}  // namespace sb0::audio
