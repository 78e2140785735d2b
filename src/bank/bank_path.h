// The bank path split at its last separator: the directory its stream files are looked up in and
// the file name its output names come from.
#pragma once

#include <string>
#include <string_view>

#include "platform/path_rules.h"

namespace sb0::bank {

struct BankPathSplit {
  std::string Directory;  // up to and including the last separator; empty when there is none
  std::string Leaf;       // what follows it
};

// Splits at the last byte platform::IsBankPathSeparator accepts.
BankPathSplit SplitBankPath(std::string_view path);
// The same as a program of the given style splits it.
BankPathSplit SplitBankPath(std::string_view path, platform::PathStyle style);

}  // namespace sb0::bank
