// The main routine.
#include "sb0decode/program.h"

#include "sb0decode/extract.h"

namespace sb0::decode {

int RunProgram(std::span<const std::string> args, platform::Console& console) {
  // Only the first three arguments are looked at; "/q" must match byte for byte.
  const bool quiet = args.size() > 2 && args[2] == "/q";
  if (!quiet) console.Print(kBannerLine);
  if (args.empty()) {
    console.Print(kUsageLine);
  } else {
    ExtractBank(console, args[0], args.size() > 1 ? args[1] : std::string());
  }
  return 0;
}

}  // namespace sb0::decode
