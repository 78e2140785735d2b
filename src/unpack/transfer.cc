// The bytes of one output file's pieces.
#include "unpack/transfer.h"

namespace sb0::unpack {

// Moves sound data into an output file chunk by chunk until the source returns 0, reporting each
// chunk's bytes to chunkDone if one is set. In-bank bytes are copied as they are, while a stream
// part gives its lead-in first and then its decoded samples.
void CopyInBankData(bank::Bank& bank, audio::WaveFile& file, std::span<std::uint8_t> buffer,
                    const ChunkDone& chunkDone) {
  for (;;) {
    const std::size_t got = bank.ReadData(buffer);
    if (got == 0) break;
    const std::size_t put = file.AppendCounting(buffer.first(got));
    if (chunkDone) chunkDone(put);
    if (put < got) break;
  }
}

void AppendPart(bank::StreamPart& part, audio::SampleAppender& appender,
                std::span<std::uint8_t> codes, const ChunkDone& chunkDone) {
  for (bool first = true;; first = false) {
    const std::size_t got = part.ReadLeadIn(appender.NextLeadIn());
    if (got == 0) break;
    appender.HandOverLeadIn(got, first);
    if (chunkDone) chunkDone(got);
  }
  // The buffer must hold at least kCodeChunk bytes, since first() does not allow a longer span
  // than there is.
  codes = codes.first(kCodeChunk);
  for (;;) {
    const std::span<std::int16_t> pcm = appender.NextSpace();
    const std::size_t samples = part.DecodeNext(codes, pcm);
    if (samples == 0) break;
    appender.HandOver(samples);
    if (chunkDone) chunkDone(samples * sizeof(std::int16_t));
  }
}

}  // namespace sb0::unpack
