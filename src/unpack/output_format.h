// What an output file is written as: its container format (the one descriptor each format has,
// with the extension rule of its names), the sample format as written, and its frames and
// seconds, worked out here alone.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bank/records.h"
#include "unpack/sample_survey.h"

namespace sb0::unpack {

// The container of an output file; a sink reports the one it writes.
enum class OutputFormat { Wav, Flac };

struct FormatDescriptor {
  OutputFormat Format = OutputFormat::Wav;
  std::string_view Name;       // as a manifest or a command line names it: "wav", "flac"
  std::string_view Extension;  // with its dot: ".wav"
  std::string_view Title;      // as a sentence names it: "WAV", "FLAC"
  // The most sample data one file of the format holds (WAV: what its 32-bit sizes describe).
  std::uint64_t MaxDataBytes = 0;
};

const FormatDescriptor& DescriptorOf(OutputFormat format) noexcept;

// The name a file of `format` is written under, from the name the extraction gives it in WAV
// (sb0decode's): unchanged for WAV; for another format a ".wav" ending, in any letter case,
// becomes the format's extension, and a name without one gets the extension added. Names that
// name no file (empty, ".", "..") stay as they are.
std::string NameInFormat(std::string name, OutputFormat format);

// The name of a file named in `format` (NameInFormat) that is written as WAV instead, since the
// format cannot hold its samples: its extension becomes ".wav". Every name in a format other
// than WAV ends in that format's extension, so the names of one directory stay apart.
std::string FallbackName(std::string name, OutputFormat format);

// The sample format of a file as its header holds it.
struct SampleFormat {
  std::uint32_t SampleRate = 0;
  std::uint16_t Channels = 0;
  std::uint16_t BitsPerSample = 0;
  std::uint16_t BlockAlign = 0;  // the bytes of one frame
  friend bool operator==(const SampleFormat&, const SampleFormat&) = default;
};

// The sample format an output file of the entry gets: the fields as the WAV writer sets them
// (audio::SetWaveFormat: channels and bits in 16 bits, block align the low 16 bits of
// (bits / 8) * channels).
SampleFormat SampleFormatOf(const bank::BankEntry& entry) noexcept;

// Why a file of `format` cannot hold these samples exactly (`dataBytes`: the data's length, where
// known), in words for the user; nothing when it can. WAV holds any.
std::optional<std::string> FormatMisfit(OutputFormat format, const SampleFormat& samples,
                                        std::optional<std::uint64_t> dataBytes);
// The container a file planned in `format` is written in: that format, or WAV where the format
// cannot hold the samples exactly, so that nothing of them is lost.
OutputFormat ContainerFor(OutputFormat format, const SampleFormat& samples,
                          std::optional<std::uint64_t> dataBytes);

// The frames of `dataBytes` bytes of frames of `frameBytes` each (a part frame not counted);
// none when a frame has no bytes.
std::optional<std::uint64_t> FramesIn(std::uint64_t dataBytes, std::uint64_t frameBytes) noexcept;
// How long `frames` play at `sampleRate`; none at a rate of 0.
std::optional<double> SecondsOf(std::uint64_t frames, std::uint32_t sampleRate) noexcept;

// A file written under another name than its own, since its own was the short 8.3 alias of
// another file there (Windows), which the system would have replaced: the next numbered name
// (NumberedName) that is free in the directory.
struct AliasRenaming {
  std::string RenamedTo;
  std::string AliasOf;  // the other file's own name
};

// What a completed file holds, whatever its container.
struct WrittenFile {
  std::uint64_t Bytes = 0;  // the whole file, header included
  OutputFormat Format = OutputFormat::Wav;
  std::uint16_t FormatTag = 0;  // the container's format tag as written (WAV: 1, PCM); else 0
  SampleFormat Samples;         // as the header holds it
  std::uint64_t DataBytes = 0;  // the sample data
  std::optional<std::uint64_t> Frames;  // none where a frame has no bytes
  std::optional<double> Seconds;        // none without frames or without a rate
  // The SHA-256 of the file's bytes as written, where a tap worked it out (OutputTap).
  std::optional<std::array<std::uint8_t, 32>> Sha256;
  // Its samples' peaks and digest, where a tap surveyed them on their way out (SurveyTap).
  std::optional<SoundSurvey> Survey;
  std::optional<AliasRenaming> Renamed;  // nothing: under its own name
};

// A completed file's result, its frames and seconds worked out from its data.
WrittenFile DescribeWritten(OutputFormat format, std::uint16_t formatTag,
                            const SampleFormat& samples, std::uint64_t dataBytes,
                            std::uint64_t fileBytes) noexcept;

}  // namespace sb0::unpack
