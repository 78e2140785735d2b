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
  std::string Name;                    // else a name, as NameResolver reads it
  OutputFormat Format = OutputFormat::Wav;  // the format the name is given in
};

enum class ChoiceProblem { None, VersionRefused, NoEntries, NotASound, NoSuchEntry, NoSuchName };

struct SoundChoice {
  ChoiceProblem Problem = ChoiceProblem::None;
  std::uint32_t Version = 0;  // the refused version
  OutputFile File;            // the sound, when Problem is None
  std::uint32_t DataAreaStart = 0;
  std::vector<std::string> CloseNames;  // NoSuchName: the names closest to it (CloseNames)
};

// Walks the whole table and chooses: an index gives that entry (a streamed part alone); a name
// the file NameResolver says it stands for (a group file the whole group, a part's own file that
// part, "dup.wav" the sound extract leaves under it, "dup~2.wav" the one it writes there),
// its records read from the bank once more where the walk did not keep them. A name that stands
// for nothing comes back with the closest names the sounds answer to. Throws platform::IoError
// when the bank cannot be read.
SoundChoice ChooseSound(BankWalk& walk, const SoundRequest& request);

}  // namespace sb0::unpack
