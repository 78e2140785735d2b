// Copying files on Windows: ReadFile and WriteFile through a buffer.
#include "platform/file_copy.h"

#include <cstdint>
#include <vector>

namespace sb0::platform {

void CopyFileContents(File& from, File& to) {
  std::vector<std::uint8_t> buffer(std::size_t{1} << 20);
  from.Seek(0);
  while (const std::size_t got = from.ReadUpTo(buffer))
    to.WriteStrict(std::span(buffer).first(got));
}

}  // namespace sb0::platform
