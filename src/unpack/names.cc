// Output file names.
#include "unpack/names.h"

#include <charconv>
#include <utility>

#include "platform/path_rules.h"

namespace sb0::unpack {

std::string BankBaseName(const std::string& bankPath) {
  std::size_t start = 0;
  for (std::size_t i = 0; i < bankPath.size(); ++i) {
    if (platform::IsBankPathSeparator(bankPath[i])) start = i + 1;
  }
  std::string base = bankPath.substr(start);
  if (const std::size_t dot = base.rfind('.'); dot != std::string::npos) base.resize(dot);
  return base;
}

namespace {

// A name the platform takes for a device gets a '_' in front, so that it names a file.
std::string AvoidDeviceName(std::string name) {
  if (platform::IsDeviceName(name)) name.insert(name.begin(), '_');
  return name;
}

}  // namespace

std::string GroupFileName(const std::string& baseName, std::int32_t counter) {
  char digits[16];
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, counter);
  (void)ec;  // 16 bytes always hold a 32-bit number
  return AvoidDeviceName(baseName + "_" + std::string(digits, end) + ".wav");
}

std::string InBankOutputName(const std::string& entryName) {
  std::string name = entryName;
  for (char& c : name) {
    if (platform::IsForbiddenInOutputName(c)) c = '_';
  }
  return AvoidDeviceName(std::move(name));
}

}  // namespace sb0::unpack
