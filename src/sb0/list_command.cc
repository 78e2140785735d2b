// sb0 list on the command line.
#include <CLI/CLI.hpp>

#include <memory>
#include <string>
#include <vector>

#include "sb0/command.h"
#include "sb0/listing.h"

namespace sb0::companion {

// Registers the "list" subcommand for the companion namespace: parsing fills a shared Options, and
// the callback then picks the form, runs ListBanks and leaves its exit status in the context.
void AddListCommand(CLI::App& app, CommandContext& context) {
  struct Options {
    bool Json = false;
    bool Tsv = false;
    std::vector<std::string> Banks;
  };
  // Shared with the callback, because parsing writes to these fields after this function has
  // returned.
  const auto options = std::make_shared<Options>();
  CLI::App* list =
      app.add_subcommand("list", "List the entries of banks, with the file each goes to");
  list->footer(
      "One row per entry of each BANK, in table order: what `sb0decode BANK` does with it\n"
      "(in-bank sound, streamed part or skipped), its fields, its stream file, the output file\n"
      "it goes to and how long that file plays. Exit status 1 when a table is cut short.\n");
  CLI::Option* json =
      list->add_flag("--json", options->Json, "Print one JSON document holding every bank");
  // The parser refuses --tsv together with --json, so at most one flag is set when the form is
  // chosen.
  list->add_flag("--tsv", options->Tsv,
                 "Print a header row, then one tab-separated row per entry, the bank first")
      ->excludes(json);
  list->add_option("BANK", options->Banks, "The banks to list, each in its own block")->required();
  // Holds the context by reference, so the context must live until parsing is done.
  list->callback([options, &context] {
    const ListForm form = options->Json  ? ListForm::Json
                          : options->Tsv ? ListForm::Tsv
                                         : ListForm::Table;
    context.Status = ListBanks(options->Banks, form, context.Out, context.Err);
  });
}

}  // namespace sb0::companion
