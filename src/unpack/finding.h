// A problem found in a bank, its stream files or its outputs, as data for any front end.
#pragma once

#include <string>

namespace sb0::unpack {

enum class Severity { Warning, Error };

// One problem: the file it concerns (the bank, a stream file or an output path) and what an
// extraction does about it, in words a user reads.
struct Finding {
  Severity Level = Severity::Warning;
  std::string File;
  std::string Text;
};

}  // namespace sb0::unpack
