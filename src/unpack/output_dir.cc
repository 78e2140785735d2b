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

std::vector<std::string> OutputDirLevels(const std::string& normalised) {
  const char separator = platform::OutDirSeparator();
  std::vector<std::string> levels;
  for (std::size_t i = 1; i < normalised.size(); ++i) {
    if (normalised[i] == separator) levels.push_back(normalised.substr(0, i));
  }
  return levels;
}

std::string PrepareOutputDir(const std::string& outDir) {
  std::string normalised = NormalisedOutputDir(outDir);
  for (const std::string& level : OutputDirLevels(normalised)) {
    // Every level is queried afresh; only a refused creation ends the walk.
    const std::uint32_t attributes = platform::QueryAttributes(level);
    if (attributes == platform::kNoAttributes ||
        (attributes & platform::kDirectoryAttribute) == 0) {
      platform::CreateDirectoryLevel(level);
    }
  }
  return normalised;
}

}  // namespace sb0::unpack
