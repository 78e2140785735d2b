// Console output: raw bytes, handed to the platform at once.
#pragma once

#include <string_view>

namespace sb0::platform {

// Where the tool's console text goes. Print writes every byte before it returns, with no
// buffering and no character conversion, and throws IoError when the platform refuses.
class Console {
 public:
  virtual ~Console() = default;
  virtual void Print(std::string_view bytes) = 0;
};

// The process's standard output.
class StandardOutput final : public Console {
 public:
  void Print(std::string_view bytes) override;
};

}  // namespace sb0::platform
