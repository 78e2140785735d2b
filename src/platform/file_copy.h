// A whole file's bytes copied into another, shared on disk where the file system can share them.
#pragma once

#include "platform/file.h"

namespace sb0::platform {

// Copies every byte of `from`, from its start whatever its position, to `to` at its position, and
// leaves `to` positioned at its end. Where `to` is empty and the file system offers it (a
// reflink: Btrfs, XFS), the two files share their blocks until one is written; else the system
// copies in the kernel where it can, and through a buffer where it cannot. Throws IoError when the
// platform refuses a read or a write.
void CopyFileContents(File& from, File& to);

}  // namespace sb0::platform
