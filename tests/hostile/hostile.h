// What the hostile-bank tests share: the expected PCM of a streamed part and the limits a child
// process runs under.
#pragma once

#include <sys/resource.h>

#include <cstdint>

#include "e2e/harness.h"
#include "fixtures/bank_builder.h"
#include "fixtures/stream_parts.h"

namespace sb0::hostile {

using testing::Bytes;
using testing::PartOutput;
using testing::StreamPartSpec;

// Sets a limit in the child; async-signal-safe.
inline void LimitChild(int resource, rlim_t value) {
  const rlimit limit{value, value};
  ::setrlimit(resource, &limit);
}

}  // namespace sb0::hostile
