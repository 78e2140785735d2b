// The bytes of one output file's pieces: an in-bank sound's data copied into its file, and a
// streamed part's lead-in and decoded samples appended to its group file. Both programs that
// write output files use these, so their files cannot differ.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "audio/wav_writer.h"
#include "bank/bank_reader.h"
#include "bank/stream_part.h"

namespace sb0::unpack {

// The ADPCM bytes decoded at a time: the front of the transfer buffer, which must hold at least
// this many bytes.
inline constexpr std::size_t kCodeChunk = 1 << 16;

// Called after each piece with the bytes it added to the file; it may throw to stop the transfer.
using ChunkDone = std::function<void(std::size_t)>;

// Copies the data ReadData delivers (BeginInBankData already called) unchanged in the counting
// form: a short write drops the rest of the sound, as one whole write would have.
void CopyInBankData(bank::Bank& bank, audio::WaveFile& file, std::span<std::uint8_t> buffer,
                    const ChunkDone& chunkDone = {});

// Appends the part's lead-in in the counting form (after a short write the rest of it is still
// read past but dropped), then its samples, each chunk decoded straight into the place the
// writer picks for the file's end.
void AppendPart(bank::StreamPart& part, audio::WaveFile& file, audio::WaveWriter& writer,
                std::span<std::uint8_t> buffer, const ChunkDone& chunkDone = {});

}  // namespace sb0::unpack
