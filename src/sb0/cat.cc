// sb0 cat: the chosen sound written through the stream sink, which works out its length before
// the header goes out, since standard output cannot be rewound to complete the header afterwards.
#include "sb0/cat.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/error_text.h"
#include "platform/io_error.h"
#include "platform/terminal.h"
#include "sb0/command.h"
#include "sb0/diagnostic.h"
#include "sb0/messages.h"
#include "sb0/text.h"
#include "unpack/bank_walk.h"
#include "unpack/close_names.h"
#include "unpack/flac/flac_sink.h"
#include "unpack/output_names.h"
#include "unpack/output_writer.h"
#include "unpack/sound_choice.h"

namespace sb0 {

// CLI11 writes the parsed values into the fields of the options object through references, and the
// callback runs only after this function has returned. The callback's copy of the shared pointer
// keeps that object alive until then. The context is captured by reference, so it must outlive the
// parse.
void AddCatCommand(CLI::App& app, CommandContext& context) {
  const auto shared = std::make_shared<CatOptions>();
  CatOptions& options = *shared;
  CLI::App* command = app.add_subcommand(
      "cat", "Write one sound of BANK as a complete WAV (or FLAC) file to standard output");
  command->add_option("BANK", options.Bank, "The bank")->required();
  CLI::Option* name = command->add_option(
      "NAME", options.Name,
      "An output file name as extract writes it (a group file gives the whole group) or an "
      "in-bank entry's name");
  CLI::Option* entry =
      command->add_option("--entry", options.Entry, "An entry index (a streamed part alone)");
  // Giving both NAME and --entry is refused while parsing. Giving neither passes the parser and is
  // refused by RunCat with status 2.
  name->excludes(entry);
  entry->excludes(name);
  AddFormatOptions(*command, options.Output, true);
  command->callback([shared, &context] {
    shared->Output.Validate();
    context.Status = RunCat(*shared, context.Out, context.Err);
  });
}

namespace {

// Both entry cases dereference options.Entry, so they may be reported only for a request made by
// index; a request by name leaves the optional empty.
std::string ChoiceProblemText(const unpack::SoundChoice& choice, const CatOptions& options) {
  switch (choice.Problem) {
    case unpack::ChoiceProblem::None:
      break;
    case unpack::ChoiceProblem::VersionRefused:
      return VersionNotAccepted(choice.Version);
    case unpack::ChoiceProblem::NoEntries:
      return "the bank holds no entries";
    case unpack::ChoiceProblem::NotASound:
      return "entry " + std::to_string(*options.Entry) + " is no sound";
    case unpack::ChoiceProblem::NoSuchEntry:
      return "the bank has no entry " + std::to_string(*options.Entry);
    case unpack::ChoiceProblem::NoSuchName:
      return "no sound is named \"" + EscapeBytes(options.Name) + "\"" +
             unpack::DidYouMean(choice.CloseNames,
                                [](std::string_view name) { return EscapeBytes(name); });
  }
  // Reached for None, which RunCat filters out before it asks for a text.
  return {};
}

}  // namespace

int RunCat(const CatOptions& options, platform::Console&, platform::Console& err) {
  // The optional is tested for presence, not for its value, so --entry 0 is a valid request. An
  // empty NAME counts as none given.
  if (!options.Entry && options.Name.empty()) {
    err.Print("sb0: cat takes --entry N or NAME\n");
    return 2;
  }
  const unpack::OutputFormat format = options.Output.Format();
  const std::string title(unpack::DescriptorOf(format).Title);
  if (platform::IsTerminal(platform::StandardStream::Which::Output)) {
    err.Print("sb0: error: standard output is a terminal: cat writes " + title +
              " bytes there; redirect it to a file or a pipe\n");
    return 2;
  }
  // A reader that closes the pipe took what it wanted: the run ends quietly, as cat(1) does.
  bool readerGone = false;
  // The flag is set here because further down a failure survives only as text, without its error
  // code. Rethrowing stops the sink at the failed write.
  const unpack::StreamSink::Write write = [&readerGone](std::span<const std::uint8_t> bytes) {
    try {
      platform::WriteStandardOutput(bytes);
    } catch (const platform::IoError& failure) {
      readerGone = platform::IsClosedPipe(failure);
      throw;
    }
  };
  // Both sinks exist whatever the format, so that the questions after the write can be put to
  // either; only the chosen one is handed to the writer.
  unpack::StreamSink wavSink(write);
  unpack::FlacStreamSink flacSink(write, options.Output.Flac());
  // The casts give both branches one type, which the conditional operator needs: the two sink
  // classes do not convert to each other.
  unpack::OutputSink& sink = format == unpack::OutputFormat::Flac
                                 ? static_cast<unpack::OutputSink&>(flacSink)
                                 : static_cast<unpack::OutputSink&>(wavSink);
  sink.OpenBank(options.Bank);
  std::string failure;
  try {
    unpack::BankWalk walk(options.Bank);
    const unpack::SoundChoice choice =
        unpack::ChooseSound(walk, unpack::SoundRequest{options.Entry, options.Name, format});
    if (choice.Problem != unpack::ChoiceProblem::None) {
      err.Print(FormatDiagnostic(Error(options.Bank, ChoiceProblemText(choice, options))));
      return 2;
    }
    unpack::OutputWriter writer;
    const unpack::OutputResult result = writer.Write(
        unpack::OutputSource{options.Bank, walk.Bank(), choice.DataAreaStart}, choice.File, sink);
    if (result.Status == unpack::OutputStatus::Complete) {
      // Still inside the try: an IoError thrown while closing would end the run with status 2 even
      // though the sound is complete.
      walk.Bank().CloseBank();
      if (const auto& misfit = flacSink.WrittenAsWav()) {
        // The warning is tied to the first piece of the chosen file, so Pieces must not be empty
        // here.
        const unpack::Finding warning =
            unpack::FallbackFinding(choice.File.Pieces.front().Index, options.Bank,
                                    "\"" + EscapeBytes(choice.File.Name) + "\"", format, *misfit);
        err.Print(FormatDiagnostic({warning.Level, warning.File, warning.Text}));
        return 1;
      }
      return 0;
    }
    // A failure the writer reports as a result and one that arrives as an exception meet in this
    // string and share the ending below.
    failure = result.Reason;
  } catch (const platform::IoError& thrown) {
    failure = platform::FailureReason(thrown);
  }
  // Tested before any message is built, so a closed pipe prints nothing whichever way the failure
  // came.
  if (readerGone) return kReaderGoneStatus;
  // Once a sink has started, part of the output may already be with the reader, so the message
  // calls it incomplete instead of saying the sound cannot be read. If FLAC was asked for but the
  // sink fell back, the message names WAV, the format really sent.
  const bool started = wavSink.Started() || flacSink.Started();
  const std::string written = flacSink.WrittenAsWav() ? std::string("WAV") : title;
  err.Print(
      FormatDiagnostic(Error(options.Bank, (started ? "the " + written + " output is incomplete: "
                                                    : std::string("cannot read the sound: ")) +
                                               failure)));
  return 2;
}

}  // namespace sb0
