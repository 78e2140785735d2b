// Output file names.
#include "unpack/names.h"

#include <charconv>
#include <utility>

#include "bank/bank_path.h"
#include "platform/path_rules.h"

namespace sb0::unpack {

// Derives output names by editing text: a group file's name grows from the bank's base name, a
// part's from its group file's, and a sound's from its entry. Replacing bytes comes before the
// device-name test, since a replacement can change what that test sees.
std::string BankBaseName(const std::string& bankPath) {
  std::string base = bank::SplitBankPath(bankPath).Leaf;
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

std::string PartFileName(const std::string& groupFileName, std::int32_t part) {
  std::string name = groupFileName;
  // "bank_3.wav" with part 2 becomes "bank_3.2.wav"; a '_' put in front for a device name is
  // carried over from the group name.
  if (name.ends_with(".wav")) name.resize(name.size() - 4);
  return name + "." + std::to_string(part) + ".wav";
}

std::string InBankOutputName(const std::string& entryName) {
  std::string name = entryName;
  for (char& c : name) {
    if (platform::IsForbiddenInOutputName(c)) c = '_';
  }
  return AvoidDeviceName(std::move(name));
}

std::string MendedOutputName(const std::string& fileName) {
  std::string name = fileName;
  // Returns before the loops below, which could otherwise turn "." into a name that can be
  // created.
  if (NamesNoFile(name)) return name;
  for (char& c : name) {
    if (platform::IsRefusedInFileName(c)) c = '_';
  }
  // Walks back from the end and stops at the first byte that is kept, so only the trailing run
  // changes.
  for (auto it = name.rbegin(); it != name.rend() && platform::IsDroppedAtFileNameEnd(*it); ++it) {
    *it = '_';
  }
  return name;
}

bool NamesNoFile(std::string_view name) noexcept {
  return name.empty() || name == "." || name == "..";
}

}  // namespace sb0::unpack
