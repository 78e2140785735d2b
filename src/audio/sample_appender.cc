// The writer thread of the streamed path.
#include "audio/sample_appender.h"

namespace sb0::audio {

SampleAppender::SampleAppender(std::size_t chunkSamples) : chunkSamples_(chunkSamples) {
  writer_ = std::thread([this] { WriterLoop(); });
}

SampleAppender::~SampleAppender() {
  {
    const std::lock_guard lock(mutex_);
    // Set under the lock so that the writer cannot miss it between testing its condition and going
    // to sleep.
    stop_ = true;
  }
  work_.notify_one();
  writer_.join();
}

void SampleAppender::WriterLoop() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return pending_ > 0 || stop_; });
    // Stopping ends the loop only when nothing is pending, so chunks handed over before the
    // destructor ran are still written.
    if (pending_ == 0) return;
    const Chunk& chunk = chunks_[next_];
    WaveFile& file = *file_;
    // The write runs unlocked so that the caller can fill another buffer meanwhile. This chunk
    // stays counted in pending_ until the write ends, which keeps FreeChunk from giving it out.
    lock.unlock();
    std::exception_ptr failure;
    // Not a handler: the failure is carried to the caller's thread and rethrown there.
    try {
      Write(file, chunk);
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

void SampleAppender::Write(WaveFile& file, const Chunk& chunk) {
  switch (chunk.Form) {
    case WriteForm::Samples:
      file.AppendSamples({reinterpret_cast<const std::int16_t*>(chunk.Bytes.data()),
                          chunk.Bytes.size() / sizeof(std::int16_t)});
      break;
    case WriteForm::FirstLeadIn:
      copyingLeadIn_ = true;
      [[fallthrough]];
    case WriteForm::LeadIn:
      // If a piece of 4096 bytes is taken only up to 1000, the pieces after it are skipped until a
      // FirstLeadIn sets the flag again.
      if (copyingLeadIn_ && file.AppendCounting(chunk.Bytes) < chunk.Bytes.size()) {
        copyingLeadIn_ = false;
      }
      break;
  }
}

void SampleAppender::ThrowIfFailed() const {
  // failure_ stays set, so later calls that check it throw again until Abandon clears it.
  if (failure_) std::rethrow_exception(failure_);
}

void SampleAppender::Begin(WaveFile& file) {
  const std::lock_guard lock(mutex_);
  ThrowIfFailed();
  file_ = &file;
  end_ = file.Length();
}

SampleAppender::Chunk& SampleAppender::FreeChunk(std::unique_lock<std::mutex>& lock) {
  done_.wait(lock, [this] { return pending_ < kBuffers || failure_; });
  ThrowIfFailed();
  // The writer holds no chunk of an empty ring: it starts over at the first.
  if (pending_ == 0) next_ = 0;
  filling_ = (next_ + pending_) % kBuffers;
  // Not one the writer takes: it is made here, on the caller's side.
  Chunk& chunk = chunks_[filling_];
  if (!chunk.Buffer) {
    chunk.Buffer = platform::AllocatePageAligned<std::int16_t>(chunkSamples_ + kPlacementSlack);
  }
  return chunk;
}

std::span<std::uint8_t> SampleAppender::NextLeadIn() {
  std::unique_lock lock(mutex_);
  return {reinterpret_cast<std::uint8_t*>(FreeChunk(lock).Buffer.get()),
          chunkSamples_ * sizeof(std::int16_t)};
}

std::span<std::int16_t> SampleAppender::NextSpace() {
  std::unique_lock lock(mutex_);
  return PlaceSamples(FreeChunk(lock).Buffer.get(), end_, chunkSamples_);
}

void SampleAppender::Queue(std::span<const std::uint8_t> bytes, WriteForm form) {
  {
    const std::lock_guard lock(mutex_);
    ThrowIfFailed();
    chunks_[filling_].Bytes = bytes;
    chunks_[filling_].Form = form;
    ++pending_;
  }
  // Where the file ends if the write takes every byte; a short lead-in write only costs the
  // placement of what follows.
  end_ += bytes.size();
  work_.notify_one();
}

void SampleAppender::HandOverLeadIn(std::size_t count, bool first) {
  Queue({reinterpret_cast<const std::uint8_t*>(chunks_[filling_].Buffer.get()), count},
        first ? WriteForm::FirstLeadIn : WriteForm::LeadIn);
}

void SampleAppender::HandOver(std::size_t count) {
  // end_ has not moved since NextSpace, as only Begin and Queue change it, so PlaceSamples finds
  // the same start again.
  const std::span<const std::int16_t> samples =
      PlaceSamples(chunks_[filling_].Buffer.get(), end_, count);
  Queue({reinterpret_cast<const std::uint8_t*>(samples.data()), samples.size_bytes()},
        WriteForm::Samples);
}

void SampleAppender::Drain() {
  std::unique_lock lock(mutex_);
  done_.wait(lock, [this] { return pending_ == 0; });
  ThrowIfFailed();
}

void SampleAppender::Abandon() noexcept {
  std::unique_lock lock(mutex_);
  // The writer uses the file outside the lock, so both the file and the failure may be dropped
  // only once nothing is pending.
  done_.wait(lock, [this] { return pending_ == 0; });
  failure_ = nullptr;
  file_ = nullptr;
}

}  // namespace sb0::audio
