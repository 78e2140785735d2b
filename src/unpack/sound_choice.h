// Choosing the one sound a request names, for writing it alone: an entry by its index, or a name
// by the one name rule of the walk.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "unpack/bank_walk.h"
#include "unpack/output_writer.h"

namespace sb0::unpack {

struct SoundRequest {
  std::optional<std::uint32_t> Entry;  // an entry index: an in-bank sound, or a streamed part alone
  std::string Name;                    // else a name WalkEntry::AnswersTo
};

enum class ChoiceProblem { None, VersionRefused, NoEntries, NotASound, NoSuchEntry, NoSuchName };

struct SoundChoice {
  ChoiceProblem Problem = ChoiceProblem::None;
  std::uint32_t Version = 0;  // the refused version
  OutputFile File;            // the sound, when Problem is None
  std::uint32_t DataAreaStart = 0;
  std::vector<std::string> CloseNames;  // NoSuchName: the names closest to it (CloseNames)
};

// Walks the whole table and chooses: a group file's name gives the whole group, a part's own file
// name that part; a name several entries answer to gives the later one, as extraction leaves it,
// and the name another of them is extracted under (OutputNameTable, with group files or with
// part files: "dup~2.wav") gives that one, read from the bank once more. A name no entry answers
// to comes back with the closest names the entries do answer to. Throws platform::IoError when
// the bank cannot be read.
SoundChoice ChooseSound(BankWalk& walk, const SoundRequest& request);

}  // namespace sb0::unpack
