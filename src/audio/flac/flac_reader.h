// Reading a FLAC file that a user hands in, through libFLAC's decoder: its format as a WAV file
// of the same samples would give it, then the bytes that file's data chunk would hold.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>

#include "audio/wav_reader.h"
#include "platform/file.h"

namespace sb0::audio {

// A FLAC file whose samples cannot be taken: not FLAC, a damaged frame or header, samples that
// do not match the file's MD5 signature or its frame count, a format outside FLAC's, or more
// than 4 GiB of WAV data. what() says which, in words for the user.
class FlacFormatError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads up to `buffer.size()` bytes from where the last read ended; returns the count, 0 at the
// end of the input.
using ReadNext = std::function<std::size_t(std::span<std::uint8_t> buffer)>;

// A FLAC file open for its samples, shaped as WavReader is. Open decodes the whole file once and
// refuses it unless every frame decodes, the frames hold the count of samples the header gives
// (counted where it gives none) and their MD5 matches the header's (where it holds one); then
// ReadData decodes it again from the start, so that nothing is refused after the first bytes
// are handed out. Memory stays at one frame of samples whatever the file's length.
class FlacReader {
 public:
  // Throws platform::IoError when the platform refuses the file, FlacFormatError, std::bad_alloc.
  static FlacReader Open(const std::string& name);
  // The same over any input read in order, `rewind` going back to its first byte; whatever
  // they throw passes through.
  static FlacReader Open(ReadNext read, std::function<void()> rewind);

  ~FlacReader();
  FlacReader(FlacReader&&) noexcept;
  FlacReader& operator=(FlacReader&&) noexcept;

  // As a WAV file of the samples: integer PCM, each sample in whole bytes (8-bit unsigned; a
  // FLAC sample of 12 or 20 bits in the top bits of 16 or 24), DataOffset 0, DataSize the bytes
  // ReadData hands out in all.
  const WavSound& Sound() const noexcept;
  // Bits per sample as the FLAC file keeps them, 4 to 32.
  std::uint16_t FlacBits() const noexcept;
  // The identity of the file Open(name) opened; throws std::logic_error for other inputs.
  platform::FileIdentity Identity() const;

  // The next data bytes: the buffer filled, or with the rest of the data where that is
  // shorter; 0 once all is read. Throws platform::IoError when the platform refuses a read, or
  // when the file no longer decodes as it did at Open (it changed under the reader).
  std::size_t ReadData(std::span<std::uint8_t> buffer);

 private:
  struct State;
  explicit FlacReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace sb0::audio
