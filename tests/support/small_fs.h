// A file system of a few pages mounted over a test's directory (POSIX, as root), so that writes
// into it meet a real "no space left on device".
#pragma once

#include <cstddef>
#include <string>

namespace sb0::testing {

class SmallFileSystem {
 public:
  // Mounts a tmpfs of `bytes` (whole pages) over the existing directory; Mounted() tells whether
  // the system allowed it (it needs root), and Why() why not.
  SmallFileSystem(const std::string& directory, std::size_t bytes);
  ~SmallFileSystem();
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Mounted() const noexcept { return mounted_; }
  const std::string& Why() const noexcept { return why_; }

 private:
  std::string directory_;
  bool mounted_ = false;
  std::string why_;
};

// The page size of the files a tmpfs holds: each non-empty file takes at least one.
std::size_t PageBytes();

}  // namespace sb0::testing
