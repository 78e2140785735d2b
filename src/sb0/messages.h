// The words of the findings that several commands report alike, each made in one place.
#pragma once

#include "unpack/finding_text.h"

namespace sb0 {

using unpack::TableCutShort;
using unpack::VersionNotAccepted;

}  // namespace sb0
