// The bytes of one output file's pieces.
#include "unpack/transfer.h"

namespace sb0::unpack {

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

void AppendPart(bank::StreamPart& part, audio::WaveFile& file, audio::WaveWriter& writer,
                std::span<std::uint8_t> buffer, const ChunkDone& chunkDone) {
  bool copying = true;
  for (;;) {
    const std::size_t got = part.ReadLeadIn(buffer);
    if (got == 0) break;
    if (copying) {
      const std::size_t put = file.AppendCounting(buffer.first(got));
      if (chunkDone) chunkDone(put);
      if (put < got) copying = false;
    }
  }

  const std::span<std::uint8_t> codes = buffer.first(kCodeChunk);
  for (;;) {
    const std::span<std::int16_t> pcm = writer.SampleSpace(file, kCodeChunk * 2);
    const std::size_t samples = part.DecodeNext(codes, pcm);
    if (samples == 0) break;
    file.AppendSamples(pcm.first(samples));
    if (chunkDone) chunkDone(samples * sizeof(std::int16_t));
  }
}

}  // namespace sb0::unpack
