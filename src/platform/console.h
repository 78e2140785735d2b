// Console output: raw bytes on a standard stream, handed to the platform at once.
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

// The process's standard output or standard error.
class StandardStream final : public Console {
 public:
  enum class Which { Output, Error };
  explicit StandardStream(Which which) noexcept : which_(which) {}
  void Print(std::string_view bytes) override;

 private:
  Which which_;
};

}  // namespace sb0::platform
