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

// True when the file holds exactly these bytes.
bool Holds(const std::string& path, std::span<const std::uint8_t> bytes);

// The size of a file; 0 when it cannot be asked.
std::uint64_t SizeOf(const std::string& path);

// One entry of a directory.
struct DirEntry {
  std::string Name;
  bool Regular = false;
};

// A scratch directory kept for the whole run, under TMPDIR (else /tmp), which each input fills
// afresh with its carved files: the bank "bank.sb0" and the stream files "a" and "b" when the
// input has them, and nothing else, whatever the input before left there. Made once, since
// making and removing a directory per input cost the targets more than some of their work.
// Failures of its own set-up abort the run.
class Scratch {
 public:
  Scratch();
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  const std::string& Path() const noexcept { return path_; }
  std::string At(const char* name) const { return path_ + "/" + name; }
  // Writes the input's files into the directory, and removes everything else there.
  void Fill(const CarvedInput& in);
  // True when something is there under the name.
  bool Has(const char* name) const;
  // The entries of the directory, or of a directory in it; none when it is not there.
  std::vector<DirEntry> List(const char* subdirectory = nullptr) const;

 private:
  std::string path_;
};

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
