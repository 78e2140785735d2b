// Output directory preparation.
#include "unpack/output_dir.h"

#include "platform/directory.h"
#include "platform/path_rules.h"

namespace sb0::unpack {

std::string NormalisedOutputDir(const std::string& outDir) {
  const char separator = platform::OutDirSeparator();
  const char alternate = platform::OutDirAlternateSeparator();
  std::string text = outDir;
  // Only the separator itself counts here, before any alternate one is converted: a text that
  // ends in the alternate separator still gets one appended.
  if (!text.empty() && text.back() != separator) text.push_back(separator);
  for (char& c : text) {
    if (c == alternate) c = separator;
  }
  return text;
}

std::string PrepareOutputDir(const std::string& outDir) {
  const char separator = platform::OutDirSeparator();
  std::string prefix;
  for (const char c : NormalisedOutputDir(outDir)) {
    if (c == separator && !prefix.empty()) {
      // Every level is queried afresh; only a refused creation ends the walk.
      const std::uint32_t attributes = platform::QueryAttributes(prefix);
      if (attributes == platform::kNoAttributes ||
          (attributes & platform::kDirectoryAttribute) == 0) {
        platform::CreateDirectoryLevel(prefix);
      }
    }
    prefix.push_back(c);
  }
  return prefix;
}

}  // namespace sb0::unpack
