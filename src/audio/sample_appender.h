// Appending decoded chunks to a WAV file from a writer thread, so that the next chunk is decoded
// while the last one is written.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <mutex>
#include <span>
#include <thread>

#include "audio/wav_writer.h"
#include "platform/aligned_buffer.h"

namespace sb0::audio {

// A fixed ring of three chunk buffers and one writer thread: while one chunk is written and the
// next waits, the caller decodes a third, so neither side waits on a fast disk. Memory stays at
// the three buffers whatever the length of the part; each is made when the ring first reaches
// it, and an empty ring starts over at its first, so that short parts need one or two. Chunks reach
// the file in the order handed over, the 4 GiB check before any byte of each: samples through
// WaveFile::AppendSamples (strict), a part's lead-in through WaveFile::AppendCounting, where a
// short count drops the rest of that lead-in and is no failure.
//
// A write that fails ends the writing: the chunks handed over after it are dropped, never
// written, and the failure is rethrown on the caller's thread by the next NextSpace, HandOver or
// Drain. The writer thread only carries it there; the caller's one handler deals with it.
class SampleAppender {
 public:
  static constexpr std::size_t kBuffers = 3;

  // Buffers for `chunkSamples` samples each. Throws std::system_error when the thread cannot
  // start, and std::bad_alloc; so do NextLeadIn and NextSpace when a buffer cannot be had.
  explicit SampleAppender(std::size_t chunkSamples);
  // Waits until the chunks already handed over are written (the bytes a failing run leaves are
  // those written before the failure), then ends the thread. Quiet: a failure is dropped.
  ~SampleAppender();
  SampleAppender(const SampleAppender&) = delete;
  SampleAppender& operator=(const SampleAppender&) = delete;

  // The samples a chunk holds.
  std::size_t ChunkSamples() const noexcept { return chunkSamples_; }

  // Appends the following chunks to `file`, which the caller leaves alone until Drain returns.
  // Call only when drained.
  void Begin(WaveFile& file);

  // Room for the next piece of a lead-in: a whole chunk buffer of bytes. Blocks as NextSpace.
  std::span<std::uint8_t> NextLeadIn();
  // Hands the first `count` bytes of the last NextLeadIn to the writer, in the counting form;
  // `first` starts a new lead-in, which is written again after a short count of the last one.
  void HandOverLeadIn(std::size_t count, bool first);

  // Room for the next chunk's samples, placed by PlaceSamples for where the file will end once
  // every chunk handed over is written. Blocks while all buffers are handed over.
  std::span<std::int16_t> NextSpace();
  // Hands the first `count` samples of the last NextSpace to the writer.
  void HandOver(std::size_t count);
  // Blocks until every chunk handed over is written; the file is the caller's again.
  void Drain();
  // Gives up the file after a failure of the caller's: waits until what was handed over is
  // written or dropped, and forgets a failed write, so that the next Begin starts afresh.
  void Abandon() noexcept;

 private:
  enum class WriteForm : std::uint8_t { Samples, LeadIn, FirstLeadIn };
  struct Chunk {
    platform::PageAlignedArray<std::int16_t> Buffer;
    std::span<const std::uint8_t> Bytes;
    WriteForm Form = WriteForm::Samples;
  };
  void WriterLoop();
  void Write(WaveFile& file, const Chunk& chunk);
  // Under the lock: rethrows the failure of a write.
  void ThrowIfFailed() const;
  // Under the lock: waits for a free buffer and takes it.
  Chunk& FreeChunk(std::unique_lock<std::mutex>& lock);
  void Queue(std::span<const std::uint8_t> bytes, WriteForm form);

  const std::size_t chunkSamples_;
  Chunk chunks_[kBuffers];
  // The caller's side: the file's end once every chunk handed over is written, and the chunk
  // NextSpace gave out.
  std::uint64_t end_ = 0;
  std::size_t filling_ = 0;

  std::mutex mutex_;
  std::condition_variable work_;  // the writer waits for a chunk or for the end
  std::condition_variable done_;  // the caller waits for a free buffer or for the drain
  WaveFile* file_ = nullptr;
  std::size_t next_ = 0;     // the chunk the writer takes next
  std::size_t pending_ = 0;  // chunks handed over and not yet written, the one in writing included
  bool copyingLeadIn_ = true;  // the writer's own: no short count in the current lead-in yet
  bool stop_ = false;
  std::exception_ptr failure_;
  std::thread writer_;
};

}  // namespace sb0::audio
