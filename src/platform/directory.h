// Directories: the attribute query and the creation that output directory preparation uses.
#pragma once

#include <cstdint>
#include <string>

namespace sb0::platform {

// What the attribute query gives for a name that cannot be queried (all bits set).
inline constexpr std::uint32_t kNoAttributes = 0xFFFFFFFFu;
// The attribute bit of a directory.
inline constexpr std::uint32_t kDirectoryAttribute = 0x10u;

// The attribute word of an existing file or directory, or kNoAttributes. Never throws: a failed
// query is a result, not a failure.
std::uint32_t QueryAttributes(const std::string& name) noexcept;

// Creates one directory level; throws IoError when the platform refuses (the name exists, its
// parent is missing, access is denied, the name is rejected).
void CreateDirectoryLevel(const std::string& name);

}  // namespace sb0::platform
