// Page-aligned buffers for file transfers: the kernel copies fastest between a buffer and a file
// when the buffer's address agrees with the file position modulo a page.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <memory>
#include <new>
#include <span>

namespace sb0::platform {

// The page size the placement of reads and writes is reckoned in.
inline constexpr std::size_t kPageSize = 4096;

struct PageAlignedDelete {
  void operator()(void* p) const noexcept { ::operator delete[](p, std::align_val_t{kPageSize}); }
};

// An array of T, uninitialised, starting on a page boundary.
template <typename T>
using PageAlignedArray = std::unique_ptr<T[], PageAlignedDelete>;

// Throws std::bad_alloc.
template <typename T>
PageAlignedArray<T> AllocatePageAligned(std::size_t count) {
  return PageAlignedArray<T>(
      static_cast<T*>(::operator new[](count * sizeof(T), std::align_val_t{kPageSize})));
}

// A page-aligned array that grows to what is asked of it, in powers of two from a page: a small
// file gets a small buffer, which is cheap to make, and a run that meets ever larger ones
// reallocates a few times only. Its elements are uninitialised, and what it held is not kept when
// it grows.
template <typename T>
class GrowingBuffer {
 public:
  // Room for `count` elements at least (a buffer's worth, far below the largest size_t).
  // Throws std::bad_alloc.
  std::span<T> AtLeast(std::size_t count) {
    if (!data_ || count > size_) {
      const std::size_t size = std::max(kPageSize / sizeof(T), std::bit_ceil(count));
      data_ = AllocatePageAligned<T>(size);
      size_ = size;
    }
    return {data_.get(), size_};
  }

 private:
  PageAlignedArray<T> data_;
  std::size_t size_ = 0;
};

// The size of the next read of data whose length is not known ahead (a field a file may claim
// falsely): a page's worth first, twice as much after each read that filled it, up to `most`. A
// short sound then costs a page, and a long one soon reads whole chunks.
class GrowingChunk {
 public:
  GrowingChunk(std::size_t most, std::size_t elementSize)
      : most_(most), size_(std::min(most, kPageSize / elementSize)) {}
  std::size_t Size() const noexcept { return size_; }
  // A read that took `count` elements.
  void Took(std::size_t count) noexcept {
    if (count >= size_) size_ = size_ > most_ / 2 ? most_ : size_ * 2;
  }

 private:
  std::size_t most_;
  std::size_t size_;
};

}  // namespace sb0::platform
