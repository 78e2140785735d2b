// Output gathered into pieces of a fixed size before it goes to the console.
#pragma once

#include <string>
#include <string_view>

#include "platform/console.h"

namespace sb0 {

// Passes on what the console throws.
class OutputBuffer {
 public:
  explicit OutputBuffer(platform::Console& console) : console_(console) {}
  OutputBuffer(const OutputBuffer&) = delete;
  OutputBuffer& operator=(const OutputBuffer&) = delete;
  ~OutputBuffer() = default;  // never prints: call Flush

  void Add(std::string_view text) {
    pending_ += text;
    if (pending_.size() >= kPiece) Flush();
  }
  void Flush() {
    if (pending_.empty()) return;
    console_.Print(pending_);
    pending_.clear();
  }

 private:
  static constexpr std::size_t kPiece = 64u << 10;

  platform::Console& console_;
  std::string pending_;
};

}  // namespace sb0
