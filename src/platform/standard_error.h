// Diagnostics output: the process's standard error, raw bytes, handed to the platform at once.
#pragma once

#include <string_view>

#include "platform/console.h"

namespace sb0::platform {

// Writes every byte before it returns, with no buffering and no character conversion; throws
// IoError when the platform refuses.
class StandardError final : public Console {
 public:
  void Print(std::string_view bytes) override;
};

}  // namespace sb0::platform
