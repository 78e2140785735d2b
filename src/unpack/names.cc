// Output file names.
#include "unpack/names.h"

#include <algorithm>
#include <charconv>
#include <utility>

#include "bank/bank_path.h"
#include "platform/path_rules.h"
#include "unpack/finding_text.h"

namespace sb0::unpack {

std::string BankBaseName(const std::string& bankPath) {
  std::string base = bank::SplitBankPath(bankPath).Leaf;
  // Only the last dot cuts: "music.v2.bank" gives "music.v2", a leaf without a dot stays whole,
  // and ".bank" leaves an empty base.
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
  // The longest value, "-2147483648", takes 11 bytes; to_chars writes no terminator, so the string
  // is built up to end.
  const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, counter);
  (void)ec;  // 16 bytes always hold a 32-bit number
  return AvoidDeviceName(baseName + "_" + std::string(digits, end) + ".wav");
}

std::string PartFileName(const std::string& groupFileName, std::int32_t part) {
  std::string name = groupFileName;
  // Part 2 of "music_3.wav" becomes "music_3.2.wav"; a '_' already put in front of a device name
  // carries over.
  if (name.ends_with(".wav")) name.resize(name.size() - 4);
  return name + "." + std::to_string(part) + ".wav";
}

std::string InBankOutputName(const std::string& entryName) {
  std::string name = entryName;
  for (char& c : name) {
    // Different names can meet here: "a/b" and "a_b" both give "a_b".
    if (platform::IsForbiddenInOutputName(c)) c = '_';
  }
  return AvoidDeviceName(std::move(name));
}

std::string MendedOutputName(const std::string& fileName) {
  std::string name = fileName;
  if (NamesNoFile(name)) return name;
  for (char& c : name) {
    if (platform::IsRefusedInFileName(c)) c = '_';
  }
  // Measured after the replacement above, so a refused last byte, now '_', keeps the dots before
  // it from being dropped.
  std::size_t end = name.size();
  while (end > 0 && platform::IsDroppedAtFileNameEnd(name[end - 1])) --end;
  // Tested before the cut: where trailing dots are dropped, "..." would end up empty, so the name
  // comes back as given, without any replacement either.
  if (NamesNoFile(std::string_view(name).substr(0, end))) return fileName;
  name.resize(end);
  return name;
}

std::string NameWrittenAsText(std::string_view given, std::string_view written) {
  std::string text = "the name " + QuotedBytes(given) + " is written as " + QuotedBytes(written);
  // The reason is worked out from the given name alone; the written one is only quoted.
  const bool refused = std::any_of(given.begin(), given.end(), platform::IsRefusedInFileName);
  const bool dropped = !given.empty() && platform::IsDroppedAtFileNameEnd(given.back());
  if (refused) {
    text += ", since the file system refuses some of its bytes in a file name";
    if (dropped) text += " and drops trailing dots and blanks";
  } else if (dropped) {
    text += ", since the file system drops trailing dots and blanks";
  } else {
    text += ", since the file system would not take it as a file name in the output directory";
  }
  return text;
}

// Matches exact text, so "..." passes; MendedOutputName therefore asks again about the trimmed
// name.
bool NamesNoFile(std::string_view name) noexcept {
  return name.empty() || name == "." || name == "..";
}

}  // namespace sb0::unpack
