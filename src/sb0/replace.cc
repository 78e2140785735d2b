// sb0 replace: the options of a replace, the library's replace of the sound, and its result and
// diagnostics as the user reads them.
#include "sb0/replace.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "edit/replace.h"
#include "platform/interrupt.h"
#include "sb0/command.h"
#include "sb0/diagnostic.h"
#include "sb0/messages.h"
#include "sb0/text.h"

namespace sb0 {

namespace {

std::string FieldChanges(const bank::BankEntry& before, const bank::BankEntry& after) {
  const auto field = [](const char* name, auto a, auto b) {
    return std::string(name) + " " + std::to_string(a) + " -> " + std::to_string(b);
  };
  return field("DataOffset", before.DataOffset, after.DataOffset) + ", " +
         field("DataSize", before.DataSize, after.DataSize) + ", " +
         field("SampleRate", before.SampleRate, after.SampleRate) + ", " +
         field("BitsPerSample", before.BitsPerSample, after.BitsPerSample) + ", " +
         field("Channels", before.Channels, after.Channels);
}

// The refusal's words, with the findings the commands word alike made where they are shared.
std::string RefusalText(const edit::Refusal& refusal) {
  switch (refusal.Code) {
    case edit::RefusalCode::VersionNotAccepted:
      return VersionNotAccepted(refusal.Version);
    case edit::RefusalCode::TableCutShort:
      return TableCutShort(refusal.EntryCount, refusal.EntriesRead) + "; " + refusal.Text;
    default:
      return refusal.Text;
  }
}

}  // namespace

void AddReplaceCommand(CLI::App& app, CommandContext& context) {
  const auto shared = std::make_shared<edit::ReplaceRequest>();
  edit::ReplaceRequest& options = *shared;
  CLI::App* sub = app.add_subcommand(
      "replace",
      "Replace an entry's sound with a WAV file: an in-bank sound takes any PCM, a streamed part "
      "16-bit mono or stereo PCM, which is encoded; writes new copies into DIR or changes the "
      "originals");
  sub->footer(
      "-o DIR writes the bank into DIR and a stream file under its stream name below DIR,\n"
      "making the missing levels; nothing is written outside DIR. --in-place renames a complete\n"
      "new bank over BANK and appends to the stream file. A stream name that leaves the bank's\n"
      "directory is refused without --allow-outside-streams.\n"
      "New files are written as NAME.<8 hex digits>.part and renamed when complete. SIGINT,\n"
      "SIGTERM and SIGHUP remove them and cut the stream file back (exit 130, 143, 129); after a\n"
      "kill a .part file or a longer stream file may be left, both safe to delete.\n"
      "A second replace of the same bank or stream file at the same time fails at once (exit "
      "2).\n");
  sub->add_option("BANK", options.Bank, "the bank")->required();
  // NAME is left out with --entry; the callback then moves the one operand to NEW.wav.
  sub->add_option("NAME", options.Name,
                  "an in-bank sound's name or output file name, or a streamed part's file name "
                  "<bank>_<group>.<k>.wav (left out with --entry)")
      ->required();
  sub->add_option("NEW.wav", options.Wav, "the new sound");
  sub->add_option("--entry", options.Entry, "the entry by its index in the table");
  CLI::Option* outDir = sub->add_option("-o,--output", options.OutDir,
                                        "write the new bank (and stream file) into DIR");
  CLI::Option* inPlace =
      sub->add_flag("--in-place", options.InPlace, "change the bank (and stream file) itself");
  outDir->excludes(inPlace);
  sub->add_flag("--allow-outside-streams", options.AllowOutsideStreams,
                "use a stream file whose name leaves the bank's directory: --in-place appends "
                "to it, -o writes it into DIR under its file name (with a warning)");
  sub->callback([shared, &context] {
    edit::ReplaceRequest& options = *shared;
    if (options.OutDir.empty() && !options.InPlace) {
      throw CLI::RequiredError("-o DIR or --in-place");
    }
    if (options.Entry) {
      if (!options.Wav.empty()) throw CLI::ValidationError("with --entry N, give BANK NEW.wav");
      options.Wav = std::exchange(options.Name, std::string());
    } else if (options.Wav.empty()) {
      throw CLI::RequiredError("NEW.wav (give BANK NAME NEW.wav, or --entry N BANK NEW.wav)");
    }
    context.Status = RunReplace(options, context.Out, context.Err);
  });
}

int RunReplace(edit::ReplaceRequest request, platform::Console& out, platform::Console& err) {
  // An interrupt removes the staged files and cuts the stream file back, then ends the run.
  platform::InstallInterruptHandlers(platform::InterruptAction::CleanUpAndExit);
  request.Show = [](std::string_view name) { return EscapeBytes(name); };
  const edit::ReplaceResult result = edit::ReplaceSound(request);
  if (result.Refused) {
    err.Print(FormatDiagnostic(Error(result.Refused->File, RefusalText(*result.Refused))));
    return 2;
  }
  out.Print(EscapeBytes(request.Bank) + ": entry " + std::to_string(result.Index) + ": " +
            FieldChanges(result.Before, result.After) + "\n");
  out.Print((result.InPlace ? "changed: " : "written: ") + EscapeBytes(result.BankTarget) + "\n");
  if (const std::optional<edit::StreamFileWrite>& stream = result.Stream) {
    const std::string at = std::to_string(stream->PartAt);
    out.Print(result.InPlace
                  ? "changed: " + EscapeBytes(stream->Target) + " (the new part appended at " + at +
                        ")\n"
                  : "written: " + EscapeBytes(stream->Target) + " (" + EscapeBytes(stream->Source) +
                        " with the new part appended at " + at + ")\n");
  }
  for (const unpack::Finding& warning : result.Warnings) {
    err.Print(FormatDiagnostic({warning.Level, warning.File, warning.Text}));
  }
  return result.Warnings.empty() ? 0 : 1;
}

}  // namespace sb0
