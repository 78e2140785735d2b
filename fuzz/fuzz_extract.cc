// Fuzz target: the whole extraction of one bank and its stream files, carved from the input and
// written into a fresh directory per run. Beyond the sanitizers it checks what a hostile bank must
// never do: print anything but the run's pieces, write outside the output directory, touch its
// inputs, or write more than the inputs can yield.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "fixtures/files.h"
#include "fuzz_input.h"
#include "sb0decode/extract.h"

namespace {

using sb0::fuzz::ReadBack;

using sb0::fuzz::CarvedInput;

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "fuzz_extract: %s\n", what);
  std::abort();
}

void CheckUnchanged(const std::string& path, std::span<const std::uint8_t> want) {
  const std::vector<std::uint8_t> got = ReadBack(path);
  if (!std::equal(got.begin(), got.end(), want.begin(), want.end())) {
    Fault("an input file was changed");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const CarvedInput in = sb0::fuzz::CarveInput({data, size});
  sb0::testing::TempDir dir;
  const std::string bankPath = dir.Path() + "/bank.sb0";
  sb0::testing::WriteFileBytes(bankPath, in.Bank);
  if (in.HasA) sb0::testing::WriteFileBytes(dir.Path() + "/a", in.A);
  if (in.HasB) sb0::testing::WriteFileBytes(dir.Path() + "/b", in.B);

  sb0::fuzz::KeptConsole console;
  sb0::decode::ExtractBank(console, bankPath, dir.Path() + "/out");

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
  for (const auto& item : std::filesystem::directory_iterator(dir.Path())) {
    const std::string name = item.path().filename().string();
    if (name != "bank.sb0" && name != "a" && name != "b" && name != "out") {
      Fault("a file was written outside the output directory");
    }
  }
  if (std::filesystem::exists(dir.Path() + "/out")) {
    for (const auto& item : std::filesystem::directory_iterator(dir.Path() + "/out")) {
      if (!item.is_regular_file()) Fault("the output directory holds something but files");
      ++files;
      written += item.file_size();
    }
  }
  // An in-bank sound's dot follows its file, so a failure can leave one file without a dot.
  if (files > dots + 1) Fault("output files without their dots");
  if (written > files * 44 + entries * perEntry) Fault("more bytes written than the inputs hold");

  CheckUnchanged(bankPath, in.Bank);
  if (in.HasA) CheckUnchanged(dir.Path() + "/a", in.A);
  if (in.HasB) CheckUnchanged(dir.Path() + "/b", in.B);
  return 0;
}
