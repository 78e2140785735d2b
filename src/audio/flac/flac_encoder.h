// Encoding PCM into FLAC through libFLAC: an encoder fed the data of a WAV file in chunks as
// they are made, writing through a byte target (which formats it takes: audio/flac_fit.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio/flac_fit.h"
#include "audio/wav_writer.h"

namespace sb0::audio {

inline constexpr int kDefaultFlacLevel = 5;
// Room for tags added later without rewriting the file; the `flac` tool's 8 KiB would make a
// sound of a few KiB half as large again.
inline constexpr std::uint32_t kFlacPaddingBytes = 512;

// A Vorbis comment: NAME=value. A name is one or more of ASCII 0x20 to 0x7D but '='; a value is
// UTF-8 without NUL.
struct FlacTag {
  std::string Name;
  std::string Value;
};

struct FlacSettings {
  int CompressionLevel = kDefaultFlacLevel;  // 0 (fastest) to 8 (smallest), as the flac tool's
  // The number of frames the data will hold, when known before the first: the header then says
  // so even where it cannot be rewritten at the end (a pipe).
  std::optional<std::uint64_t> Frames;
  std::vector<FlacTag> Tags;  // in this order
  // For a target that cannot go back: up to this many bytes of the file are held before the
  // first write, so that a file that fits goes out whole, its header completed (the MD5 of the
  // samples, the exact frame count). Memory stays bounded by it.
  std::size_t HoldBytes = 1 << 20;
};

// Where the file's bytes go.
struct FlacTarget {
  // Takes the next bytes, all of them, or throws.
  std::function<void(std::span<const std::uint8_t>)> Write;
  // Overwrites bytes already written, at an offset from the file's start (the header, completed
  // once the samples are all known); called only by Finish, after the last Write. Empty for a
  // target that cannot go back.
  std::function<void(std::uint64_t offset, std::span<const std::uint8_t>)> Rewrite;
};

// What a finished file holds.
struct FlacWritten {
  std::uint64_t Frames = 0;
  std::uint64_t Bytes = 0;
  bool Completed = false;  // the header holds the MD5 and the exact frame count
};

// One FLAC file being encoded: the header goes out first (STREAMINFO, the tags, padding, and a
// seek table for a long sound whose frame count is known and whose target can go back), then
// the frames as the data comes, then Finish completes it. Operations throw std::bad_alloc, what
// the target throws, and platform::IoError for data that the file cannot take: data beyond the
// frame count given where the header is out already, and at Finish, data short of that count or
// ending inside a frame. After a throw the encoder takes nothing more.
class FlacEncoder {
 public:
  // Writes the header (it may be held). Throws std::invalid_argument for a layout FlacMisfit
  // refuses, a level outside 0 to 8 or a tag that Vorbis comments cannot hold.
  FlacEncoder(const PcmLayout& layout, const FlacSettings& settings, FlacTarget target);
  // Abandons a file not finished: nothing more reaches the target. Quiet.
  ~FlacEncoder();
  FlacEncoder(FlacEncoder&&) noexcept;
  FlacEncoder& operator=(FlacEncoder&&) noexcept;

  // The next bytes of the data, in the layout of a WAV file's data chunk, split anywhere.
  void Append(std::span<const std::uint8_t> data);
  // The next 16-bit samples, interleaved, for a 16-bit layout: the same as their bytes.
  void AppendSamples(std::span<const std::int16_t> samples);
  // Encodes the last frames, completes the header where it can and sends what is held.
  FlacWritten Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sb0::audio
