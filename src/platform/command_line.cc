// The Windows C runtime's split of a command line, written once for every platform's tests.
#include "platform/process.h"

namespace sb0::platform {

std::vector<std::u16string> SplitWindowsCommandLine(std::u16string_view line) {
  std::size_t at = 0;
  const auto blank = [&] { return at < line.size() && (line[at] == u' ' || line[at] == u'\t'); };
  // The program's name: no escapes, a quoted part ends at the next quote.
  bool quoted = false;
  while (at < line.size() && (quoted || !blank())) {
    if (line[at] == u'"') quoted = !quoted;
    ++at;
  }
  std::vector<std::u16string> arguments;
  for (;;) {
    while (blank()) ++at;
    if (at >= line.size()) break;
    std::u16string argument;
    quoted = false;
    while (at < line.size() && (quoted || !blank())) {
      std::size_t backslashes = 0;
      while (at < line.size() && line[at] == u'\\') {
        ++backslashes;
        ++at;
      }
      if (at < line.size() && line[at] == u'"') {
        argument.append(backslashes / 2, u'\\');
        if (backslashes % 2 == 1) {
          argument.push_back(u'"');
        } else if (quoted && at + 1 < line.size() && line[at + 1] == u'"') {
          argument.push_back(u'"');
          ++at;
        } else {
          quoted = !quoted;
        }
        ++at;
      } else {
        argument.append(backslashes, u'\\');
        if (at < line.size() && (quoted || !blank())) argument.push_back(line[at++]);
      }
    }
    arguments.push_back(std::move(argument));
  }
  return arguments;
}

}  // namespace sb0::platform
