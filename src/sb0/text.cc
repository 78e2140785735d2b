// The tab-separated form of bank bytes.
#include "sb0/text.h"

namespace sb0 {

// Turns bytes and counts into display text; a field is escaped one byte at a time, so that tab and
// newline can take short forms of their own.
std::string TsvField(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (const char ch : bytes) {
    if (ch == '\t') {
      out += "\\t";
    } else if (ch == '\n') {
      out += "\\n";
    } else {
      out += EscapeBytes(std::string_view(&ch, 1));
    }
  }
  return out;
}

std::string Counted(std::uint64_t count, std::string_view one, std::string_view many) {
  std::string text = std::to_string(count);
  text += ' ';
  // Zero takes the plural word too.
  text += count == 1 ? one : many;
  return text;
}

}  // namespace sb0
