// Whether a name is one of a set of files, the same way on every system.
#include "platform/file_status.h"

#include <algorithm>

#include "platform/io_error.h"

namespace sb0::platform {

std::optional<FileIdentity> QueryIdentity(const std::string& name) {
  const std::optional<FileStatus> status = QueryFileStatus(name);
  // Nothing comes back in two cases: the name has no status, or it has one without an identity, as
  // a link does.
  if (!status) return std::nullopt;
  return status->Identity;
}

bool SameFile(const std::optional<FileIdentity>& a, const std::optional<FileIdentity>& b) noexcept {
  // Two unknown identities do not match: both must hold a value first, whereas comparing the
  // optionals directly would call nothing equal to nothing.
  return a && b && *a == *b;
}

bool IsOneOf(const FileIdentity& identity, std::span<const FileIdentity> files) noexcept {
  return std::find(files.begin(), files.end(), identity) != files.end();
}

void RefuseInput(const FileIdentity& identity, std::span<const FileIdentity> files) {
  // A refusal carries code 0, so FailureReason passes this text on unchanged.
  if (IsOneOf(identity, files)) throw IoError::Refusal("one of the files the run reads");
}

bool NamesOneOf(const std::string& name, std::span<const FileIdentity> files) {
  const std::optional<FileIdentity> identity = QueryIdentity(name);
  return identity && IsOneOf(*identity, files);
}

}  // namespace sb0::platform
