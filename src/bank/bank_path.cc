// The bank path split.
#include "bank/bank_path.h"

#include "platform/path_rules.h"

namespace sb0::bank {

BankPathSplit SplitBankPath(std::string_view path) {
  return SplitBankPath(path, platform::CurrentPathStyle());
}

BankPathSplit SplitBankPath(std::string_view path, platform::PathStyle style) {
  std::size_t leafStart = 0;
  for (std::size_t i = 0; i < path.size(); ++i) {
    // Later matches overwrite earlier ones: with '/' as separator, "a/b/c" ends at 4, giving
    // "a/b/" and "c"; a trailing separator leaves Leaf empty.
    if (platform::IsBankPathSeparator(path[i], style)) leafStart = i + 1;
  }
  return {std::string(path.substr(0, leafStart)), std::string(path.substr(leafStart))};
}

}  // namespace sb0::bank
