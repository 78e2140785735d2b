// The output directory cases that both the in-process test of the preparation and the process
// test of the tool run: the text given, what it normalises to, what exists before, and the tree
// the preparation leaves.
#pragma once

#include <string>
#include <vector>

namespace sb0::testing {

struct OutputDirCase {
  const char* what;
  std::string given;
  // The normalised text, by the platform's separator rules.
  std::string posix, windows;
  std::vector<std::string> existingDirs = {};   // made below work/ before
  std::vector<std::string> existingFiles = {};  // made below work/ before, holding "keep"
  // Every path below the test's directory afterwards, besides work/ (the working directory)
  // and the tool's own bank and output file. Windows lists another tree where names hold bytes
  // from 0x80 up (empty: the same).
  std::vector<std::string> tree = {};
  std::vector<std::string> windowsTree = {};
  // The argument as a host process passes it to the Windows tool under Wine, which takes the
  // host's arguments as UTF-8 (empty: `given` itself).
  std::string wineArgument = {};
  // Where an output file then lands, relative to the test's directory; empty when the
  // preparation fails.
  std::string outputAt = {};

  bool Fails() const { return outputAt.empty(); }
};

// Every case; they run in a directory work/ inside a fresh test directory.
const std::vector<OutputDirCase>& OutputDirCases();

// Makes `work` and, inside it, what the case says exists before.
void MakeCaseTree(const std::string& work, const OutputDirCase& c);

}  // namespace sb0::testing
