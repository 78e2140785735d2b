// The SHA-256 of each file a sink writes, worked out by a tap from the bytes as they go out.
#pragma once

#include <memory>

#include "unpack/output_writer.h"

namespace sb0 {

// A tap that adds the SHA-256 of every completed file's bytes to its result (Nettle's).
std::unique_ptr<unpack::OutputTap> MakeSha256Tap();

}  // namespace sb0
