// The writer thread of the streamed path.
#include "audio/sample_appender.h"

namespace sb0::audio {

SampleAppender::SampleAppender(std::size_t chunkSamples) : chunkSamples_(chunkSamples) {
  for (Chunk& chunk : chunks_) {
    chunk.Buffer = platform::AllocatePageAligned<std::int16_t>(chunkSamples + kPlacementSlack);
  }
  writer_ = std::thread([this] { WriterLoop(); });
}

SampleAppender::~SampleAppender() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  work_.notify_one();
  writer_.join();
}

void SampleAppender::WriterLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return pending_ > 0 || stop_; });
    if (pending_ == 0) return;
    const std::span<const std::int16_t> samples = chunks_[next_].Samples;
    WaveFile& file = *file_;
    lock.unlock();
    std::exception_ptr failure;
    // Not a handler: the failure is carried to the caller's thread and rethrown there.
    try {
      file.AppendSamples(samples);
    } catch (...) {
      failure = std::current_exception();
    }
    lock.lock();
    if (failure) {
      failure_ = failure;
      pending_ = 0;  // nothing handed over after a refused write reaches the file
    } else {
      next_ = (next_ + 1) % kBuffers;
      --pending_;
    }
    done_.notify_one();
  }
}

void SampleAppender::ThrowIfFailed() const {
  if (failure_) std::rethrow_exception(failure_);
}

void SampleAppender::Begin(WaveFile& file) {
  const std::lock_guard lock(mutex_);
  ThrowIfFailed();
  file_ = &file;
  end_ = file.Length();
}

std::span<std::int16_t> SampleAppender::NextSpace() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return pending_ < kBuffers || failure_; });
  ThrowIfFailed();
  filling_ = (next_ + pending_) % kBuffers;
  return PlaceSamples(chunks_[filling_].Buffer.get(), end_, chunkSamples_);
}

void SampleAppender::HandOver(std::size_t count) {
  {
    const std::lock_guard lock(mutex_);
    ThrowIfFailed();
    chunks_[filling_].Samples = PlaceSamples(chunks_[filling_].Buffer.get(), end_, count);
    ++pending_;
  }
  end_ += count * sizeof(std::int16_t);
  work_.notify_one();
}

void SampleAppender::Drain() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return pending_ == 0; });
  ThrowIfFailed();
}

}  // namespace sb0::audio
