// Page-aligned buffers for file transfers: the kernel copies fastest between a buffer and a file
// when the buffer's address agrees with the file position modulo a page.
#pragma once

#include <cstddef>
#include <memory>
#include <new>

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

}  // namespace sb0::platform
