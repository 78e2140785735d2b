// Which integer PCM a FLAC file holds exactly: the rule alone, without libFLAC, so that every
// front end names and plans files by it, also those that never encode one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "audio/pcm_layout.h"
#include "audio/wav_writer.h"

namespace sb0::audio {

// The format fields of a WAV header, as the WAV writer sets them from a sound's values.
PcmLayout LayoutOf(const WaveHeader& header);

// What the FLAC format holds (the encoder checks these against libFLAC's own limits).
inline constexpr unsigned kFlacMaxChannels = 8;
inline constexpr unsigned kFlacMaxBitsPerSample = 32;
inline constexpr std::uint32_t kFlacMaxSampleRate = 1048575;

// Why FLAC cannot hold these samples exactly, in words for the user (a warning names the file
// before them); nothing when it can. FLAC holds 1 to 8 channels of 4 to 32 bits at 1 to
// 1,048,575 Hz; a WAV file's samples are whole bytes of 8 to 32 bits (more only in name), so a
// bits field that is no whole number of bytes, a block align that is not channels times bytes
// per sample, a channel count or rate outside FLAC's range stay WAV. Given `dataBytes`, the
// length of the data: whole frames only.
std::optional<std::string> FlacMisfit(const PcmLayout& layout,
                                      std::optional<std::uint64_t> dataBytes = std::nullopt);

}  // namespace sb0::audio
