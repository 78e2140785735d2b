// extract --index: where the run's index page goes, its rows from the run's plans and results
// (each complete file's survey of its samples is in its result), and the page written as every
// output is.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/file_status.h"
#include "sb0/diagnostic.h"
#include "sb0/extract.h"
#include "sb0/index_page.h"
#include "unpack/engine.h"
#include "unpack/extraction.h"

namespace sb0 {

// The lines extract prints about each planned file of a bank, by file: its findings, its mended
// name, why it was left alone or failed. (Made with the rest of extract's lines, in extract.cc.)
std::vector<std::vector<Diagnostic>> FileLines(const unpack::BankPlan& plan,
                                               const unpack::BankResult& result,
                                               const std::string& bankPath);

// Where the page goes: "index.html" in the output directory, or, when that name is taken by a
// file or directory of the run, the manifest, an input or a directory, the first free
// "index~N.html", with a warning that says why.
struct PagePlace {
  std::string Path;
  std::optional<Diagnostic> Moved;
};
PagePlace PlaceIndexPage(const ExtractOptions& options, const std::vector<unpack::BankPlan>& plans,
                         const std::vector<platform::FileIdentity>& inputs);

// The page's rows of a bank: one for every planned file, in the order written, with the survey
// its sink's tap added to its result. Made as the engine hands the bank back, while the workers
// go on. Throws std::bad_alloc.
PageRows BankPageRows(const ExtractOptions& options, const unpack::BankPlan& plan,
                      const unpack::BankResult& result);

// The page's data: the rows of every bank (`rows`, by bank) and the banks that wrote nothing.
IndexPageData IndexPageOf(const std::vector<unpack::BankPlan>& plans,
                          const std::vector<unpack::BankResult>& results,
                          std::vector<PageRows> rows);

// Writes the page under a temporary name of its own and renames it over `path` when whole, never
// over one of `inputs` nor over the `manifest` written before it (empty: none); an interrupt that
// has come by then leaves nothing. Under NoClobber an existing file at `path` is left alone.
// Gives the line to print, if any: the failure (an error) or the file kept (a warning).
std::optional<Diagnostic> WritePageFile(const std::string& path, const IndexPageData& page,
                                        const std::vector<platform::FileIdentity>& inputs,
                                        bool noClobber, const std::string& manifest);

}  // namespace sb0
