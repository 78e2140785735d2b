// BANK operands expanded: folders, their subfolders and wildcards.
#include "unpack/bank_operands.h"

#include <algorithm>
#include <string_view>

#include "platform/dir_listing.h"
#include "platform/directory.h"
#include "platform/error_text.h"
#include "platform/io_error.h"
#include "platform/path_rules.h"

namespace sb0::unpack {

namespace {

bool EndsLevel(char c) noexcept {
  return platform::IsPathSeparator(c) || platform::IsBankPathSeparator(c);
}

// `name` inside `folder`, with one separator between them where the folder text ends in none.
std::string Join(const std::string& folder, const std::string& name) {
  if (folder.empty() || EndsLevel(folder.back())) return folder + name;
  return folder + platform::OutDirSeparator() + name;
}

// Where wildcards may start: after the "\\\\?\\" or "\\\\.\\" that opens a path of the system's
// namespaces, whose '?' is no wildcard.
std::size_t WildcardsFrom(std::string_view text) noexcept {
  if (text.size() >= 4 && platform::IsPathSeparator(text[0]) &&
      platform::IsPathSeparator(text[1]) && (text[2] == '?' || text[2] == '.') &&
      platform::IsPathSeparator(text[3])) {
    return 4;
  }
  return 0;
}

bool HoldsWildcard(std::string_view text) noexcept {
  return text.find_first_of("*?", WildcardsFrom(text)) != std::string_view::npos;
}

// The items in name order: as the file system compares names, then by their bytes.
void SortByName(std::vector<platform::DirectoryItem>& items) {
  std::vector<std::pair<std::string, platform::DirectoryItem>> keyed;
  keyed.reserve(items.size());
  for (platform::DirectoryItem& item : items) {
    keyed.emplace_back(platform::FileNameKey(item.Name), std::move(item));
  }
  std::sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.Name < b.second.Name;
  });
  items.clear();
  for (auto& [key, item] : keyed) items.push_back(std::move(item));
}

bool IsFolder(const std::string& name) {
  const std::uint32_t attributes = platform::QueryAttributes(name);
  return attributes != platform::kNoAttributes && (attributes & platform::kDirectoryAttribute) != 0;
}

class Expansion {
 public:
  Expansion(bool recursive) : recursive_(recursive) {}

  void Operand(const std::string& operand) {
    if (platform::OperandsCarryWildcards() && HoldsWildcard(operand)) {
      const std::vector<std::string> matches = Matches(operand);
      if (matches.empty()) result_.Problems.push_back({operand, "no file matches it"});
      for (const std::string& match : matches) Named(match);
      return;
    }
    Named(operand);
  }

  BankOperands Take() { return std::move(result_); }

 private:
  // An operand without wildcards, or a name a pattern matched.
  void Named(const std::string& name) {
    if (!IsFolder(name)) {
      result_.Banks.push_back(name);
      return;
    }
    const std::size_t before = result_.Banks.size();
    const std::size_t problemsBefore = result_.Problems.size();
    Folder(name);
    // A folder that could not be listed is reported as that; one that could, but held no bank,
    // as holding none.
    if (result_.Banks.size() == before && result_.Problems.size() == problemsBefore) {
      result_.Problems.push_back(
          {name, recursive_ ? "holds no bank: no file in it or in its subfolders ends in .sb0"
                            : "holds no bank: no file in it ends in .sb0 (-r searches its "
                              "subfolders too)"});
    }
  }

  void Folder(const std::string& folder) {
    std::vector<platform::DirectoryItem> items;
    try {
      items = platform::ReadDirectory(folder);
    } catch (const platform::IoError& failure) {
      result_.Problems.push_back(
          {folder, "cannot list the folder: " + platform::FailureReason(failure)});
      return;
    }
    SortByName(items);
    for (const platform::DirectoryItem& item : items) {
      if (item.Kind != platform::FileKind::Directory && HasBankSuffix(item.Name)) {
        result_.Banks.push_back(Join(folder, item.Name));
      }
    }
    if (!recursive_) return;
    for (const platform::DirectoryItem& item : items) {
      if (item.Kind == platform::FileKind::Directory) Folder(Join(folder, item.Name));
    }
  }

  // The names a pattern matches, level by level from its first level with a wildcard; levels
  // before the last match folders only.
  static std::vector<std::string> Matches(const std::string& pattern) {
    std::size_t cut = 0;
    const std::size_t firstWildcard = pattern.find_first_of("*?", WildcardsFrom(pattern));
    for (std::size_t i = 0; i < firstWildcard; ++i) {
      if (EndsLevel(pattern[i])) cut = i + 1;
    }
    std::vector<std::string> levels;
    std::string level;
    for (std::size_t i = cut; i <= pattern.size(); ++i) {
      if (i == pattern.size() || platform::IsPathSeparator(pattern[i])) {
        if (!level.empty()) levels.push_back(std::move(level));
        level.clear();
      } else {
        level.push_back(pattern[i]);
      }
    }
    std::vector<std::string> current{pattern.substr(0, cut)};
    for (std::size_t l = 0; l < levels.size(); ++l) {
      const bool last = l + 1 == levels.size();
      std::vector<std::string> next;
      for (const std::string& place : current) {
        if (!HoldsWildcard(levels[l])) {
          next.push_back(Join(place, levels[l]));
          continue;
        }
        std::vector<platform::DirectoryItem> items;
        try {
          items = platform::ReadDirectory(place);
        } catch (const platform::IoError&) {
          continue;  // a place that cannot be listed matches nothing
        }
        SortByName(items);
        for (const platform::DirectoryItem& item : items) {
          if (!last && item.Kind != platform::FileKind::Directory) continue;
          if (platform::WildcardMatches(levels[l], item.Name)) {
            next.push_back(Join(place, item.Name));
          }
        }
      }
      current = std::move(next);
    }
    // A literal level after the last wildcard names something only where it is there.
    std::erase_if(current, [](const std::string& name) {
      return platform::QueryAttributes(name) == platform::kNoAttributes;
    });
    return current;
  }

  bool recursive_;
  BankOperands result_;
};

}  // namespace

bool HasBankSuffix(std::string_view name) noexcept {
  constexpr std::string_view kSuffix = ".sb0";
  if (name.size() < kSuffix.size()) return false;
  const std::string_view tail = name.substr(name.size() - kSuffix.size());
  for (std::size_t i = 0; i < kSuffix.size(); ++i) {
    if (platform::FoldAsciiCase(tail[i]) != kSuffix[i]) return false;
  }
  return true;
}

BankOperands ExpandBankOperands(std::span<const std::string> operands, bool recursive) {
  Expansion expansion(recursive);
  for (const std::string& operand : operands) expansion.Operand(operand);
  return expansion.Take();
}

}  // namespace sb0::unpack
