// The commands that write sound files (extract, cat), parsed by CLI11.
#pragma once

#include <span>
#include <string>

#include "platform/console.h"

namespace sb0::companion {

// Runs `args` (the command name first); a wrong command line gives 2 with CLI11's message.
int RunUnpackCommand(std::span<const std::string> args, platform::Console& out,
                     platform::Console& err);

}  // namespace sb0::companion
