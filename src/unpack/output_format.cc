// Output formats, their names, and the length of what a file holds.
#include "unpack/output_format.h"

#include <array>

#include "audio/flac_fit.h"
#include "audio/wav_writer.h"
#include "unpack/names.h"

namespace sb0::unpack {

namespace {

// Holds the table of output containers and the rules built on it: how a file is named in each,
// whether a container can take a sound's samples, and what a finished file reports. A name goes
// through NameInFormat for the planned container and, where ContainerFor turns to WAV instead, on
// through FallbackName. SampleFormatOf supplies the sample format those checks read, and
// DescribeWritten derives frames and seconds from the data length.
constexpr std::array<FormatDescriptor, 2> kFormats{{
    {OutputFormat::Wav, "wav", ".wav", "WAV", audio::kMaxWaveFileLength - audio::kWaveHeaderSize},
    // 36 bits of samples, of up to 4 bytes a sample and 8 channels.
    {OutputFormat::Flac, "flac", ".flac", "FLAC", (std::uint64_t{1} << 36) * 4 * 8},
}};

bool EndsWithWav(std::string_view name) {
  constexpr std::string_view kWav = ".wav";
  if (name.size() < kWav.size()) return false;
  for (std::size_t i = 0; i < kWav.size(); ++i) {
    char c = name[name.size() - kWav.size() + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kWav[i]) return false;
  }
  return true;
}

}  // namespace

const FormatDescriptor& DescriptorOf(OutputFormat format) noexcept {
  for (const FormatDescriptor& d : kFormats) {
    if (d.Format == format) return d;
  }
  // A value with no row gets WAV's descriptor, so the reference is valid for any argument; it
  // outlives the call, since the table is static.
  return kFormats.front();
}

std::string NameInFormat(std::string name, OutputFormat format) {
  if (format == OutputFormat::Wav || NamesNoFile(name)) return name;
  // With FLAC, "Kick.WAV" loses its last four characters and becomes "Kick.flac", while "kick.aif"
  // keeps its ending and becomes "kick.aif.flac".
  if (EndsWithWav(name)) name.resize(name.size() - 4);
  name += DescriptorOf(format).Extension;
  return name;
}

std::string FallbackName(std::string name, OutputFormat format) {
  const std::string_view extension = DescriptorOf(format).Extension;
  // The exact comparison is enough for names from NameInFormat, which appends the extension as the
  // table spells it; a name without that ending is returned unchanged.
  if (format == OutputFormat::Wav || !std::string_view(name).ends_with(extension)) return name;
  name.resize(name.size() - extension.size());
  name += DescriptorOf(OutputFormat::Wav).Extension;
  return name;
}

std::optional<std::string> FormatMisfit(OutputFormat format, const SampleFormat& samples,
                                        std::optional<std::uint64_t> dataBytes) {
  switch (format) {
    case OutputFormat::Wav:
      break;
    case OutputFormat::Flac:
      return audio::FlacMisfit({.Channels = samples.Channels,
                                .BitsPerSample = samples.BitsPerSample,
                                .BlockAlign = samples.BlockAlign,
                                .SampleRate = samples.SampleRate},
                               dataBytes);
  }
  return std::nullopt;
}

OutputFormat ContainerFor(OutputFormat format, const SampleFormat& samples,
                          std::optional<std::uint64_t> dataBytes) {
  return FormatMisfit(format, samples, dataBytes) ? OutputFormat::Wav : format;
}

SampleFormat SampleFormatOf(const bank::BankEntry& entry) noexcept {
  audio::WaveHeader header;
  audio::SetWaveFormat(header, entry.BitsPerSample, entry.Channels, entry.SampleRate);
  return {header.SampleRate, header.Channels, header.BitsPerSample, header.BlockAlign};
}

std::optional<std::uint64_t> FramesIn(std::uint64_t dataBytes, std::uint64_t frameBytes) noexcept {
  if (frameBytes == 0) return std::nullopt;
  // Integer division drops the rest: 1003 bytes of 4-byte frames count as 250 frames.
  return dataBytes / frameBytes;
}

std::optional<double> SecondsOf(std::uint64_t frames, std::uint32_t sampleRate) noexcept {
  if (sampleRate == 0) return std::nullopt;
  return static_cast<double>(frames) / sampleRate;
}

WrittenFile DescribeWritten(OutputFormat format, std::uint16_t formatTag,
                            const SampleFormat& samples, std::uint64_t dataBytes,
                            std::uint64_t fileBytes) noexcept {
  WrittenFile written;
  written.Bytes = fileBytes;
  written.Format = format;
  written.FormatTag = formatTag;
  written.Samples = samples;
  written.DataBytes = dataBytes;
  written.Frames = FramesIn(dataBytes, samples.BlockAlign);
  // A block align of 0 leaves Frames empty, and it must not be dereferenced then; Seconds stays
  // empty too.
  if (written.Frames) written.Seconds = SecondsOf(*written.Frames, samples.SampleRate);
  return written;
}

}  // namespace sb0::unpack
