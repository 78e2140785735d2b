// sb0 list: the entries of banks, with the file each goes to and how long it plays.
#pragma once

#include <span>
#include <string>

#include "platform/console.h"
#include "unpack/output_format.h"

namespace sb0 {

// The forms `sb0 list` prints. Each writes to out as it walks, holding no more than a few rows.
enum class ListForm { Table, Json, Tsv };

// Lists the banks in one of the forms, each entry's file as extract writes it in `format`;
// diagnostics go to err. Gives the exit status: 2 when a
// bank cannot be read or its version is not accepted, else 1 when a table is cut short, else 0.
// Throws platform::IoError only when out or err fails.
int ListBanks(std::span<const std::string> bankPaths, ListForm form, platform::Console& out,
              platform::Console& err, unpack::OutputFormat format = unpack::OutputFormat::Wav);

}  // namespace sb0
