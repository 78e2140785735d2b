// The tab-separated form of bank bytes.
#include "sb0/text.h"

namespace sb0 {

std::string TsvField(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t run = 0;  // where the bytes not yet written start
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    const char ch = i < bytes.size() ? bytes[i] : '\0';
    if (i < bytes.size() && ch != '\t' && ch != '\n' && ch != '\\') continue;
    out += EscapeBytes(bytes.substr(run, i - run));
    if (i < bytes.size()) out += ch == '\t' ? "\\t" : ch == '\n' ? "\\n" : "\\\\";
    run = i + 1;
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
