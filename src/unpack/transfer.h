// The bytes of one output file's pieces, the same for both programs that write output files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>

#include "audio/sample_appender.h"
#include "audio/wav_writer.h"
#include "bank/bank_reader.h"
#include "bank/stream_part.h"

namespace sb0::unpack {

// The ADPCM bytes decoded at a time, which the codes buffer must hold: they decode to 1 MiB of
// samples, the size of an appender's chunk. Writes of that size ran at the disk's own speed,
// 256 KiB ones cost about a tenth more and 4 MiB ones were slower still.
inline constexpr std::size_t kCodeChunk = 1 << 18;
inline constexpr std::size_t kChunkSamples = kCodeChunk * 2;

// Called after each piece with the bytes it added to the file; it may throw to stop the transfer.
using ChunkDone = std::function<void(std::size_t)>;

// Copies the data ReadData delivers (BeginInBankData already called) unchanged in the counting
// form: a short write drops the rest of the sound, as one whole write would have.
void CopyInBankData(bank::Bank& bank, audio::WaveFile& file, std::span<std::uint8_t> buffer,
                    const ChunkDone& chunkDone = {});

// Appends the part's lead-in in the counting form (after a short write the rest of it is still
// read past but dropped), then its samples, through `appender`, which writes them to the file it
// was begun on while the next chunk is decoded straight into the place for the file's end. The
// appender is made for kChunkSamples; the caller drains it before it completes the file.
void AppendPart(bank::StreamPart& part, audio::SampleAppender& appender,
                std::span<std::uint8_t> codes, const ChunkDone& chunkDone = {});

}  // namespace sb0::unpack
