// How a replaced entry's new format regroups the streamed parts that sb0decode joins into files.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unpack/planner.h"

namespace sb0::edit {

// How a name is written into a text (the companion escapes its bytes).
using ShowName = std::function<std::string(std::string_view)>;

// A text naming the group files, before and after, of every part whose group file changes
// between the two plans of one table and of the parts that shared a group file with one, each
// file with its entries in table order; nothing when no entry's file changes.
std::optional<std::string> GroupingChange(const std::vector<unpack::EntryPlan>& before,
                                          const std::vector<unpack::EntryPlan>& after,
                                          const ShowName& show);

}  // namespace sb0::edit
