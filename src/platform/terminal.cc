// Raw bytes on standard output: the console's own unbuffered, unconverted write.
#include "platform/terminal.h"

#include <string_view>

namespace sb0::platform {

void WriteStandardOutput(std::span<const std::uint8_t> bytes) {
  StandardStream out(StandardStream::Which::Output);
  out.Print(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace sb0::platform
