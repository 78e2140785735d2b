// A small tmpfs over a test directory.
#include "support/small_fs.h"

#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace sb0::testing {

// Mounts a size-limited tmpfs over a directory for the object's lifetime; a refused mount is kept
// as text for the caller instead of thrown.
SmallFileSystem::SmallFileSystem(const std::string& directory, std::size_t bytes)
    : directory_(directory) {
  const std::string options = "size=" + std::to_string(bytes) + ",mode=0777";
  if (::mount("tmpfs", directory.c_str(), "tmpfs", 0, options.c_str()) == 0) {
    mounted_ = true;
  } else {
    why_ = std::string("cannot mount a tmpfs (needs root): ") + std::strerror(errno);
  }
}

SmallFileSystem::~SmallFileSystem() {
  // MNT_DETACH detaches the mount at once, even while files in it are open.
  if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
}

std::size_t PageBytes() { return static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)); }

}  // namespace sb0::testing
