// The size of a file, asked without opening it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sb0::platform {

// The length in bytes of an existing regular file, or nothing when the name names none or
// cannot be queried. Never throws.
std::optional<std::uint64_t> QueryFileSize(const std::string& name) noexcept;

}  // namespace sb0::platform
