// The tab-separated form of bank bytes.
#include "sb0/text.h"

namespace sb0 {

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

}  // namespace sb0
