// Output directory preparation.
#include "unpack/output_dir.h"

#include "platform/directory.h"
#include "platform/io_error.h"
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

std::string StoredOutputDir(const std::string& outDir) {
  std::string stored;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= outDir.size(); ++i) {
    if (i < outDir.size() && !platform::IsPathSeparator(outDir[i])) continue;
    const std::string_view level = std::string_view(outDir).substr(start, i - start);
    stored += level == "." || level == ".." ? std::string(level) : platform::StoredFileName(level);
    if (i < outDir.size()) stored.push_back(outDir[i]);
    start = i + 1;
  }
  return stored;
}

bool LastLevelEndsInBlank(const std::string& outDir) {
  std::size_t end = outDir.size();
  while (end > 0 && platform::IsPathSeparator(outDir[end - 1])) --end;
  for (std::size_t i = end; i > 0 && platform::IsDroppedAtFileNameEnd(outDir[i - 1]); --i) {
    if (outDir[i - 1] == ' ') return true;
  }
  return false;
}

std::vector<std::string> OutputDirLevels(const std::string& normalised) {
  const char separator = platform::OutDirSeparator();
  std::vector<std::string> levels;
  for (std::size_t i = 1; i < normalised.size(); ++i) {
    if (normalised[i] == separator) levels.push_back(normalised.substr(0, i));
  }
  return levels;
}

namespace {

bool IsDirectory(const std::string& level) noexcept {
  const std::uint32_t attributes = platform::QueryAttributes(level);
  return attributes != platform::kNoAttributes && (attributes & platform::kDirectoryAttribute) != 0;
}

// The one level walk: every level is queried afresh, and one that is no directory is created.
template <typename CreateLevel>
std::string WalkOutputDir(const std::string& outDir, const CreateLevel& createLevel) {
  std::string normalised = NormalisedOutputDir(outDir);
  for (const std::string& level : OutputDirLevels(normalised)) {
    if (!IsDirectory(level)) createLevel(level);
  }
  return normalised;
}

}  // namespace

std::string PrepareOutputDir(const std::string& outDir) {
  return WalkOutputDir(outDir,
                       [](const std::string& level) { platform::CreateDirectoryLevel(level); });
}

std::string PrepareSharedOutputDir(const std::string& outDir) {
  return WalkOutputDir(outDir, [](const std::string& level) {
    try {
      platform::CreateDirectoryLevel(level);
    } catch (const platform::IoError&) {
      // Made by another process between the query and the creation: the level is there.
      if (!IsDirectory(level)) throw;
    }
  });
}

std::string FirstMissingLevel(const std::string& outDir) {
  for (const std::string& level : OutputDirLevels(NormalisedOutputDir(outDir))) {
    if (!IsDirectory(level)) return level;
  }
  return {};
}

}  // namespace sb0::unpack
