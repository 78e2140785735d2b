// A user's WAV file made into the sample format of a bank entry: its rate changed by a resampling
// library, its channels mixed down or duplicated, its samples brought to the entry's bits (with
// triangular dither where bits are lost), streamed in pieces of bounded size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "audio/wav_reader.h"

namespace sb0::edit {

// Integer PCM as a bank entry holds it: 8-bit unsigned, 16, 24 or 32-bit signed little-endian.
struct PcmFormat {
  std::uint32_t SampleRate = 0;
  std::uint16_t Channels = 0;
  std::uint16_t BitsPerSample = 0;
  friend bool operator==(const PcmFormat&, const PcmFormat&) = default;
};

// True when the sound's samples are integer PCM, not floating point.
bool IsIntegerPcm(const audio::WavSound& sound);
// True when the sound's bytes are already samples of `target` and go in as they are.
bool MatchesFormat(const audio::WavSound& sound, const PcmFormat& target);

// A conversion that cannot be made: a channel count that neither mixes down to one nor is
// duplicated from one, a target that is not integer PCM of 8, 16, 24 or 32 bits (or has no
// channels or rate), rates more than 256 times apart, or an output too long to count its bytes
// in 64 bits. what() says which, in words for the user.
class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a WAV file (or another reader's sound) from the start of its data and hands out its
// sound in `target`'s format.
// The number of frames out is known before the first is made: the input's frames scaled by the
// two rates, rounded to nearest; past the input's end its last frame is held, so that the
// resampler's filter does not ring there. The dither's noise is seeded alike on every run, so that
// the same input always gives the same bytes. Memory is bounded whatever the sound's length.
class SoundConverter {
 public:
  // Hands out the next data bytes of a sound, as WavReader::ReadData does.
  using DataReader = std::function<std::size_t(std::span<std::uint8_t>)>;

  // Throws ConversionError; std::bad_alloc.
  SoundConverter(audio::WavReader& wav, const PcmFormat& target);
  // The same over any reader of a sound's data bytes, laid out as `sound` says (a FLAC file's
  // reader, say), read from its start.
  SoundConverter(const audio::WavSound& sound, DataReader read, const PcmFormat& target);
  ~SoundConverter();
  SoundConverter(SoundConverter&&) noexcept;
  SoundConverter& operator=(SoundConverter&&) noexcept;

  const PcmFormat& Target() const noexcept;
  std::uint64_t OutputFrames() const noexcept;
  std::uint64_t OutputBytes() const noexcept;  // OutputFrames() * Channels * BitsPerSample / 8

  // Fills `buffer` with the next bytes of the converted sound, up to its size, and returns the
  // count; 0 once OutputBytes() are handed out. Throws what the WAV reader throws
  // (platform::IoError), and std::bad_alloc.
  std::size_t Read(std::span<std::uint8_t> buffer);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace sb0::edit
