// Fuzz target: the whole extraction of one bank and its stream files, carved from the input and
// written into a fresh directory per run. Beyond the sanitizers it checks what a hostile bank must
// never do: print anything but the run's pieces, write outside the output directory, touch its
// inputs, or write more than the inputs can yield.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "sb0decode/extract.h"

namespace {

using sb0::fuzz::CarvedInput;

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "fuzz_extract: %s\n", what);
  std::abort();
}

void CheckUnchanged(const std::string& path, std::span<const std::uint8_t> want) {
  if (!sb0::fuzz::Holds(path, want)) Fault("an input file was changed");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const CarvedInput in = sb0::fuzz::CarveInput({data, size});
  static sb0::fuzz::Scratch dir;
  dir.Fill(in);
  const std::string bankPath = dir.At("bank.sb0");

  sb0::fuzz::KeptConsole console;
  sb0::decode::ExtractBank(console, bankPath, dir.At("out"));

  // The console shows the progress prefix, then dots, then one of the endings, then the run end.
  const std::string prefix = "--- " + bankPath + " - ";
  const std::string& text = console.Text();
  if (text.compare(0, prefix.size(), prefix) != 0) Fault("the progress prefix is missing");
  std::string rest = text.substr(prefix.size());
  const std::size_t dots =
      rest.find_first_not_of('.') == std::string::npos ? rest.size() : rest.find_first_not_of('.');
  rest.erase(0, dots);
  if (rest != std::string(sb0::decode::kLineEnd) &&
      rest != std::string(sb0::decode::kVersionMessage) + std::string(sb0::decode::kLineEnd) &&
      rest != std::string(sb0::decode::kFailureMessage) + std::string(sb0::decode::kLineEnd)) {
    Fault("the console shows something the run does not print");
  }

  // Every entry handled lies whole in the bank, so the entries, the dots and the output files
  // are bounded by the bank's records; each entry adds at most what its range in its file holds,
  // four times that for ADPCM data.
  const std::size_t entries = in.Bank.size() / 132;
  if (dots > entries) Fault("more dots than entry records");
  const std::size_t perEntry = std::max({in.Bank.size(), in.A.size() * 4, in.B.size() * 4});
  std::size_t files = 0;
  std::uintmax_t written = 0;
  for (const sb0::fuzz::DirEntry& item : dir.List()) {
    if (item.Name != "bank.sb0" && item.Name != "a" && item.Name != "b" && item.Name != "out") {
      Fault("a file was written outside the output directory");
    }
  }
  for (const sb0::fuzz::DirEntry& item : dir.List("out")) {
    if (!item.Regular) Fault("the output directory holds something but files");
    ++files;
    written += sb0::fuzz::SizeOf(dir.At("out") + "/" + item.Name);
  }
  // An in-bank sound's dot follows its file, so a failure can leave one file without a dot.
  if (files > dots + 1) Fault("output files without their dots");
  if (written > files * 44 + entries * perEntry) Fault("more bytes written than the inputs hold");

  CheckUnchanged(bankPath, in.Bank);
  if (in.HasA) CheckUnchanged(dir.At("a"), in.A);
  if (in.HasB) CheckUnchanged(dir.At("b"), in.B);
  return 0;
}
