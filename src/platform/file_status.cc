// Whether a name is one of a set of files, the same way on every system.
#include "platform/file_status.h"

#include <algorithm>

#include "platform/io_error.h"

namespace sb0::platform {

bool IsOneOf(const FileIdentity& identity, std::span<const FileIdentity> files) noexcept {
  return std::find(files.begin(), files.end(), identity) != files.end();
}

void RefuseInput(const FileIdentity& identity, std::span<const FileIdentity> files) {
  if (IsOneOf(identity, files)) throw IoError::Refusal("one of the files the run reads");
}

bool NamesOneOf(const std::string& name, std::span<const FileIdentity> files) {
  const std::optional<FileStatus> status = QueryFileStatus(name);
  return status && status->Identity && IsOneOf(*status->Identity, files);
}

}  // namespace sb0::platform
