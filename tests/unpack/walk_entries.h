// Walk entries made by hand for the tests of what matches an entry's names.
#pragma once

#include <string>
#include <utility>

#include "unpack/bank_walk.h"

namespace sb0::unpack::testing_entries {

// An entry with only its role and the names matching looks at.
inline WalkEntry Entry(bank::EntryRole role, std::string name, std::string fileName,
                       std::string outputName = "", std::string partOutputName = "") {
  WalkEntry e;
  e.Plan.Role = role;
  e.Name = std::move(name);
  e.Plan.FileName = std::move(fileName);
  e.OutputName = std::move(outputName);
  e.PartOutputName = std::move(partOutputName);
  return e;
}

}  // namespace sb0::unpack::testing_entries
