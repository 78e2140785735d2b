// Giving a finished file its final name, and removing a file that will not be finished.
#pragma once

#include <string>

namespace sb0::platform {

// Renames `from` to `to`, replacing a file already at `to` in one step (POSIX rename; Windows
// MoveFileEx with MOVEFILE_REPLACE_EXISTING). Throws IoError when the platform refuses.
void RenameReplacing(const std::string& from, const std::string& to);

// Removes a file; false when it was not there or the platform refused. Never throws.
bool RemoveFile(const std::string& name) noexcept;

}  // namespace sb0::platform
