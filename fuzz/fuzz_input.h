// What the fuzz targets share: carving fuzzer bytes into files and a console that keeps what the
// tool prints (a scratch directory per run is the fixtures' TempDir).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace sb0::fuzz {

// The files one extraction input holds: a bank and up to two stream files named "a" and "b"
// beside it. Layout: a flag byte (bit 0: "a" exists, bit 1: "b" exists), the bank's length as
// 32-bit little-endian, the bank, "a"'s length, "a", and "b" as the rest. Lengths beyond the input
// are cut to what is there, so every input carves into something.
struct CarvedInput {
  bool HasA = false;
  bool HasB = false;
  std::span<const std::uint8_t> Bank;
  std::span<const std::uint8_t> A;
  std::span<const std::uint8_t> B;
};
CarvedInput CarveInput(std::span<const std::uint8_t> data);

// Writes the carved files in the form CarveInput takes apart, for the seed corpus.
std::vector<std::uint8_t> JoinInput(bool hasA, bool hasB, std::span<const std::uint8_t> bank,
                                    std::span<const std::uint8_t> a,
                                    std::span<const std::uint8_t> b);

// The 32-bit little-endian value at `p`, read byte by byte here: the targets' checks never lean
// on the product's own reading.
inline std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// The bytes of a file as they are now; none when it cannot be opened.
std::vector<std::uint8_t> ReadBack(const std::string& path);

// A finding: when `ok` is false, prints "TARGET: WHAT" on standard error and aborts.
void Check(bool ok, const char* target, const char* what);

// Keeps the console text of one run.
class KeptConsole final : public platform::Console {
 public:
  void Print(std::string_view bytes) override { text_.append(bytes); }
  const std::string& Text() const noexcept { return text_; }

 private:
  std::string text_;
};

}  // namespace sb0::fuzz
