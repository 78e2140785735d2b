// The banks that a command's BANK operands name: bank files as given, folders as the banks in
// them, and on systems that leave wildcards to the program, the names a pattern matches.
#pragma once

#include <span>
#include <string>
#include <vector>

namespace sb0::unpack {

// An operand that names no bank, and why.
struct OperandProblem {
  std::string Operand;  // as given, or the subfolder that could not be listed
  std::string Text;
};

struct BankOperands {
  std::vector<std::string> Banks;  // in the order the operands give them
  std::vector<OperandProblem> Problems;
};

// Expands the operands in their order:
// - a folder (a link to one included) stands for the files in it whose names end in ".sb0" in
//   any letter case, in name order; with `recursive`, then for those of its subfolders, each in
//   name order and in turn, a link to a folder inside it not followed;
// - where the system leaves wildcards to the program (platform::OperandsCarryWildcards), an
//   operand holding '*' or '?' stands for the names it matches, level by level, in name order,
//   each of them then taken as an operand of its own (a folder as above): "sub\*.sb0",
//   "*\level?.sb0";
// - any other operand is a bank as it is, also when nothing is there, so that the command
//   reports it as the bank it cannot read.
// A pattern that matches nothing, and a folder that holds no bank or cannot be listed, are
// problems; the other operands go on. Names sort as the file system compares them, then by their
// bytes. Throws only std::bad_alloc.
BankOperands ExpandBankOperands(std::span<const std::string> operands, bool recursive);

// True when the name ends in ".sb0", in any letter case: a file a folder operand stands for.
bool HasBankSuffix(std::string_view name) noexcept;

}  // namespace sb0::unpack
