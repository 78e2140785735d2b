// Putting a finished file in place of another, and removing a file.
#pragma once

#include <string>

namespace sb0::platform {

// Gives the file `from` the name `to` in one step, replacing a file there: a reader sees the old
// file or the new one, never neither. Both names must lie on one volume. Throws IoError.
void RenameReplacing(const std::string& from, const std::string& to);

// Removes the name `name` (a file, not a directory). Throws IoError.
void RemoveFile(const std::string& name);

}  // namespace sb0::platform
