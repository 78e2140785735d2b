// The shared words of the version and cut-short findings.
#include "sb0/messages.h"

#include "sb0/text.h"

namespace sb0::companion {

// An empty list would leave "(only  are)", so at least one version must be given; the verb follows
// the list's length.
std::string VersionNotAccepted(std::uint32_t version, std::span<const std::uint32_t> accepted) {
  std::string out = "version " + Hex32(version) + " is not accepted (only ";
  for (std::size_t i = 0; i < accepted.size(); ++i) {
    // The last version takes " and ", the earlier ones a comma: two read "A and B", three read "A,
    // B and C".
    if (i > 0) out += i + 1 == accepted.size() ? " and " : ", ";
    out += Hex32(accepted[i]);
  }
  out += accepted.size() == 1 ? " is" : " are";
  return out + "): sb0decode prints \"Bad sb0 file\" for such a bank and writes nothing";
}

std::string TableCutShort(std::int64_t entryCount, std::int64_t entriesRead) {
  return "the entry table is cut short: EntryCount is " + std::to_string(entryCount) +
         ", the file holds " + std::to_string(entriesRead) +
         " whole entries, and sb0decode stops after them";
}

}  // namespace sb0::companion
