// Giving a finished file its final name, and removing a file that will not be finished.
#pragma once

#include <string>

namespace sb0::platform {

// Gives the file `from` the name `to` in one step, replacing a file there: a reader sees the old
// file or the new one, never neither (POSIX rename; Windows MoveFileEx with
// MOVEFILE_REPLACE_EXISTING, written through). Both names must lie on one volume. Throws IoError
// when the platform refuses.
void RenameReplacing(const std::string& from, const std::string& to);

// Removes a file (not a directory); false when it was not there or the platform refused. Never
// throws: it cleans up after a failure that is reported already.
bool RemoveFile(const std::string& name) noexcept;

}  // namespace sb0::platform
