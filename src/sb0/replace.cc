// sb0 replace: the options of a replace (one sound, or a directory of them), the library's replace
// or repack, and its result and diagnostics as the user reads them.
#include "sb0/replace.h"

#include <CLI/CLI.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "edit/repack.h"
#include "edit/replace.h"
#include "platform/error_text.h"
#include "platform/file.h"
#include "platform/interrupt.h"
#include "platform/io_error.h"
#include "sb0/command.h"
#include "sb0/diagnostic.h"
#include "sb0/json.h"
#include "sb0/messages.h"
#include "sb0/seconds.h"
#include "sb0/text.h"

namespace sb0 {

namespace {

// Turns the replace command line into one edit::RepackRequest, runs it and words the result.
// AddReplaceCommand binds the options, and its callback completes the request, for one sound as
// for a directory. RunRepack reads the manifest if one is named, calls edit::Repack, prints
// warnings and refusals on err, then hands the result to PrintRepackJson, PrintRepack or
// PrintOneChange. The two text printers count on refusals having been ruled out before them; the
// JSON one runs with refusals too. An empty Wav in the request marks the directory form.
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
      // The shared words give the two counts; the library's own text follows them after "; ", so
      // neither hides the other.
      return TableCutShort(refusal.EntryCount, refusal.EntriesRead) + "; " + refusal.Text;
    default:
      // A code without shared words, a newly added one included, is reported in the library's
      // text.
      return refusal.Text;
  }
}

using edit::EntryFormat;
using edit::SoundFormatText;

// The cast would turn a negative rate into a huge one, so both callers test SampleRate > 0 before
// they call this.
unpack::Duration DurationOf(std::uint64_t frames, std::int32_t rate) {
  return {frames, static_cast<std::uint32_t>(rate)};
}

// "16-bit mono 22050 Hz, 1.500 s".
std::string SoundText(const bank::BankEntry& entry, bool streamed, std::uint64_t frames) {
  std::string text = SoundFormatText(EntryFormat(entry, streamed));
  // With a rate of 0 or less there is no length to work out, and the text ends after the format.
  // 33075 frames at 22050 Hz come to 1500 thousandths, shown as "1.500 s".
  if (entry.SampleRate > 0)
    text += ", " + FormatSeconds(DurationOf(frames, entry.SampleRate), 3) + " s";
  return text;
}

// The JSON counterpart of SoundText. The frame count stays exact beside the seconds, which are
// rounded to six decimals and null where the entry's rate is not above 0.
Json SoundJson(const bank::BankEntry& entry, bool streamed, std::uint64_t frames) {
  const edit::SoundFormat f = EntryFormat(entry, streamed);
  return Json{{"sample_rate", f.SampleRate},
              {"channels", f.Channels},
              {"bits_per_sample", f.BitsPerSample},
              {"frames", frames},
              {"duration_seconds",
               entry.SampleRate > 0 ? JsonSeconds(DurationOf(frames, entry.SampleRate)) : Json()}};
}

// These words are output that scripts can match, so an enumerator may be renamed but its string
// should stay. The switch has no default, which lets a compiler that checks switches over enums
// point at a code added without a word.
const char* WarningCodeJson(edit::RepackWarningCode code) {
  switch (code) {
    case edit::RepackWarningCode::UnmatchedWav:
      return "unmatched_wav";
    case edit::RepackWarningCode::OtherFormat:
      return "other_format";
    case edit::RepackWarningCode::NotARegularFile:
      return "not_a_regular_file";
    case edit::RepackWarningCode::MaybeThisBanks:
      return "maybe_this_banks";
    case edit::RepackWarningCode::OtherBanks:
      return "other_banks";
    case edit::RepackWarningCode::NotInManifest:
      return "not_in_manifest";
    case edit::RepackWarningCode::FormatChanges:
      return "format_changes";
    case edit::RepackWarningCode::LengthChanges:
      return "length_changes";
    case edit::RepackWarningCode::GroupingChanges:
      return "grouping_changes";
    case edit::RepackWarningCode::StreamWrittenElsewhere:
      return "stream_written_elsewhere";
    case edit::RepackWarningCode::StreamNotCopied:
      return "stream_not_copied";
  }
  // Reached for a value that is none of the cases above; the warning's text still goes out beside
  // the empty code.
  return "";
}

// The first two words are the same for one and for many, so Counted gets them twice: 1 change, 0
// kept entries and 2 warnings give "1 changed, 0 unchanged, 2 warnings".
std::string RepackSummary(const edit::RepackResult& r) {
  return Counted(r.Changes.size(), "changed", "changed") + ", " +
         Counted(r.Unchanged.size(), "unchanged", "unchanged") + ", " +
         Counted(r.Warnings.size(), "warning", "warnings");
}

// Writes the same top-level keys for every result, with null or an empty array where there is
// nothing to tell, so a reader need not test for a missing key.
void PrintRepackJson(const edit::RepackRequest& request, const edit::RepackResult& r,
                     platform::Console& out) {
  // Declared before the writer because the writer's lambda refers to it. The pieces gather here,
  // so a failure halfway leaves no broken document on out.
  std::string text;
  JsonWriter json([&text](std::string_view piece) { text += piece; });
  json.BeginObject(JsonWriter::Form::Lines);
  json.Member("bank", JsonBytes(request.Bank));
  // The callback refuses a NEW.wav beside --from, so one of "from" and "file" is null and tells
  // which form ran.
  json.Member("from", request.From.empty() ? Json() : JsonBytes(request.From));
  json.Member("file", request.Wav.empty() ? Json() : JsonBytes(request.Wav));
  json.Member("dry_run", request.DryRun);
  json.Member("in_place", request.InPlace);
  json.Member("written", r.Written);
  json.Member("bank_target", r.BankTarget.empty() ? Json() : JsonBytes(r.BankTarget));
  json.Key("changes");
  json.BeginArray(JsonWriter::Form::Lines);
  for (const edit::RepackChange& c : r.Changes) {
    // "data_offset" and "data_size" are those of the entry after the change. SoundJson leaves both
    // out, so the old values are not in the document.
    json.Value(Json{{"entry", c.Index},
                    {"name", JsonBytes(c.Name)},
                    {"file", JsonBytes(c.File)},
                    {"streamed", c.Streamed},
                    {"before", SoundJson(c.Before, c.Streamed, c.FramesBefore)},
                    {"after", SoundJson(c.After, c.Streamed, c.FramesAfter)},
                    {"data_offset", c.After.DataOffset},
                    {"data_size", c.After.DataSize},
                    {"converted_from",
                     c.ConvertedFrom ? Json{{"sample_rate", c.ConvertedFrom->SampleRate},
                                            {"channels", c.ConvertedFrom->Channels},
                                            {"bits_per_sample", c.ConvertedFrom->BitsPerSample},
                                            {"float", c.ConvertedFrom->Float}}
                                     : Json()}});
  }
  json.End();
  json.Key("unchanged");
  json.BeginArray(JsonWriter::Form::Lines);
  for (const edit::RepackKept& k : r.Unchanged) {
    json.Value(Json{{"entry", k.Index}, {"name", JsonBytes(k.Name)}, {"file", JsonBytes(k.File)}});
  }
  json.End();
  json.Key("streams");
  json.BeginArray(JsonWriter::Form::Lines);
  for (const edit::StreamFileWrite& s : r.Streams) {
    json.Value(Json{{"source", JsonBytes(s.Source)},
                    {"target", JsonBytes(s.Target)},
                    {"new_parts_at", s.PartAt},
                    {"new_parts", s.NewParts},
                    {"built_on", s.BuiltOn}});
  }
  json.End();
  json.Key("warnings");
  json.BeginArray(JsonWriter::Form::Lines);
  for (const edit::RepackWarning& w : r.Warnings) {
    // "entry" tests for presence, not for zero: a warning about entry 0 gives 0, one tied to no
    // entry gives null.
    json.Value(Json{{"code", WarningCodeJson(w.Code)},
                    {"file", JsonBytes(w.File)},
                    {"entry", w.Entry ? Json(*w.Entry) : Json()},
                    {"text", w.Text}});
  }
  json.End();
  json.Key("errors");
  json.BeginArray(JsonWriter::Form::Lines);
  for (const edit::Refusal& e : r.Refusals) {
    json.Value(Json{{"file", JsonBytes(e.File)}, {"text", RefusalText(e)}});
  }
  json.End();
  // Taken from the same vectors as the arrays above, so the counts cannot disagree with them.
  json.Member("counts", Json{{"changed", r.Changes.size()},
                             {"unchanged", r.Unchanged.size()},
                             {"warnings", r.Warnings.size()},
                             {"errors", r.Refusals.size()}});
  // Closes the outermost object; from here text is a whole document and goes out in one Print.
  json.End();
  out.Print(text);
}

// A single replace's lines: each entry's fields before and after, then each file it wrote or
// changed.
void PrintOneChange(const edit::RepackRequest& request, const edit::RepackResult& r,
                    platform::Console& out) {
  const std::string bank = EscapeBytes(request.Bank);
  for (const edit::RepackChange& c : r.Changes) {
    out.Print(bank + ": entry " + std::to_string(c.Index) + ": " + FieldChanges(c.Before, c.After) +
              "\n");
  }
  // Tested before Written: with no change there is nothing to write either, and the run would
  // otherwise be reported as a dry run.
  if (r.Changes.empty()) {
    for (const edit::RepackKept& k : r.Unchanged) {
      out.Print(bank + ": entry " + std::to_string(k.Index) +
                ": unchanged: the new sound is the one the bank holds; nothing written\n");
    }
    return;
  }
  // RunRepack returns on refusals before it calls this, so changes left unwritten are put down to
  // --dry-run.
  if (!r.Written) {
    out.Print(bank + ": nothing written (--dry-run)\n");
    return;
  }
  out.Print((r.InPlace ? "changed: " : "written: ") + EscapeBytes(r.BankTarget) + "\n");
  for (const edit::StreamFileWrite& s : r.Streams) {
    const std::string at = std::to_string(s.PartAt);
    const std::string parts = s.NewParts == 1 ? "the new part" : "the new parts";
    // Without new parts, a stream file not built on is a plain copy and is named with its source.
    // One built on stays as it was and gets no line.
    if (s.NewParts == 0) {
      if (!s.BuiltOn) {
        out.Print("written: " + EscapeBytes(s.Target) + " (a copy of " + EscapeBytes(s.Source) +
                  ")\n");
      }
    } else if (r.InPlace || s.BuiltOn) {
      // In both cases the target was there before this run, as the original or as an earlier run's
      // copy, so it counts as changed and its source is not named.
      out.Print("changed: " + EscapeBytes(s.Target) + " (" + parts + " appended at " + at + ")\n");
    } else {
      // A fresh copy that also gains parts. Two parts at 4096 read "written: TARGET (SOURCE with
      // the new parts appended at 4096)".
      out.Print("written: " + EscapeBytes(s.Target) + " (" + EscapeBytes(s.Source) + " with " +
                parts + " appended at " + at + ")\n");
    }
  }
}

// A repack's lines: each change with its format and length before and after, the unchanged
// entries under --dry-run, the files written and a summary.
void PrintRepack(const edit::RepackRequest& request, const edit::RepackResult& r,
                 platform::Console& out) {
  const std::string bank = EscapeBytes(request.Bank);
  for (const edit::RepackChange& c : r.Changes) {
    std::string line = bank + ": entry " + std::to_string(c.Index) + " " + EscapeBytes(c.Name) +
                       ": " + SoundText(c.Before, c.Streamed, c.FramesBefore) + " -> " +
                       SoundText(c.After, c.Streamed, c.FramesAfter);
    if (c.ConvertedFrom) line += ", converted from " + SoundFormatText(*c.ConvertedFrom);
    out.Print(line + " (" + EscapeBytes(c.File) + ")\n");
  }
  // A real run gives the unchanged entries as a number in the summary; the plan lists them by
  // name, so the user can see which files would be passed over.
  if (request.DryRun) {
    for (const edit::RepackKept& k : r.Unchanged) {
      out.Print(bank + ": entry " + std::to_string(k.Index) + " " + EscapeBytes(k.Name) +
                ": unchanged (" + EscapeBytes(k.File) + ")\n");
    }
  }
  if (r.Written) {
    // Serves the bank and the stream files not built on: with InPlace these are the originals,
    // otherwise new files.
    const char* verb = r.InPlace ? "changed: " : "written: ";
    out.Print(verb + EscapeBytes(r.BankTarget) + "\n");
    for (const edit::StreamFileWrite& s : r.Streams) {
      // A stream file built on says "changed" even where verb is "written: ", because it was there
      // already. With no new parts it is left out.
      if (!s.BuiltOn) {
        out.Print(verb + EscapeBytes(s.Target) + "\n");
      } else if (s.NewParts > 0) {
        out.Print("changed: " + EscapeBytes(s.Target) + " (the new parts appended at " +
                  std::to_string(s.PartAt) + ")\n");
      }
    }
  }
  // Having no changes outranks --dry-run, since a real run would have written nothing either.
  // After a run that wrote, this is empty and the "; " below goes with it.
  const std::string outcome = r.Changes.empty() ? "nothing changed, nothing written"
                              : request.DryRun  ? "nothing written (--dry-run)"
                                                : "";
  out.Print(bank + ": " + RepackSummary(r) + (outcome.empty() ? "" : "; " + outcome) + "\n");
}

// The bytes of a hex text; nothing when it is not one.
std::optional<std::string> FromHex(const std::string& hex) {
  // The loop takes digits in pairs, so an odd length is refused first. An empty text passes and
  // gives an empty string, which is not the same as nothing.
  if (hex.size() % 2 != 0) return std::nullopt;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    // "4a" gives 4 * 16 + 10 = 74, the byte "J"; "4A" gives the same.
    out.push_back(static_cast<char>(hi * 16 + lo));
  }
  return out;
}

// The files a manifest of extract records as complete, from its keys "files", "bank", "path"
// (their "hex" forms), "entries" and "status". Throws std::runtime_error with the reason.
std::vector<edit::ExtractedFile> ReadManifest(const std::string& name) {
  std::string text;
  try {
    platform::File file = platform::File::OpenForReading(name);
    std::vector<std::uint8_t> chunk(1 << 16);
    // Reads at most 65536 bytes a turn until a read gives 0. A read may fill part of the chunk, so
    // just the first got bytes are appended; the rest may be left from the turn before.
    while (const std::size_t got = file.ReadUpTo(chunk)) {
      text.append(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    }
    file.Close();
  } catch (const platform::IoError& failure) {
    // Becomes the type RunRepack catches, so an unreadable manifest ends as a diagnostic and
    // status 2, like one that does not parse.
    throw std::runtime_error(platform::FailureReason(failure));
  }
  std::vector<edit::ExtractedFile> files;
  try {
    const nlohmann::json doc = nlohmann::json::parse(text);
    for (const nlohmann::json& f : doc.at("files")) {
      // Tested before the other members are read, so a file not marked complete is skipped even if
      // those are missing. A missing "status" is an error: at() throws.
      if (f.at("status").get<std::string>() != "complete") continue;
      // Names are bytes, which a JSON string cannot always hold, so they are taken from the hex
      // form.
      const std::optional<std::string> bank = FromHex(f.at("bank").at("hex").get<std::string>());
      const std::optional<std::string> path = FromHex(f.at("path").at("hex").get<std::string>());
      // Not a JSON exception, so it passes by the handler below and reaches RunRepack in these
      // words.
      if (!bank || !path) throw std::runtime_error("a \"hex\" member that is not hex");
      edit::ExtractedFile record{*bank, *path, {}};
      for (const nlohmann::json& e : f.at("entries")) {
        record.Entries.push_back(e.get<std::uint32_t>());
      }
      files.push_back(std::move(record));
    }
  } catch (const nlohmann::json::exception& bad) {
    // Text that is not JSON, a missing key and a value of the wrong type all arrive here, because
    // nlohmann's exceptions share this base.
    throw std::runtime_error(std::string("it is not a manifest sb0 extract writes: ") + bad.what());
  }
  return files;
}

}  // namespace

// The order counts: interrupt handlers are in place before the edit can stage anything, and the
// manifest is read before the edit starts. The request is a copy, so Show and Manifest set here do
// not reach the caller's.
int RunRepack(edit::RepackRequest request, bool json, const std::string& manifest,
              platform::Console& out, platform::Console& err) {
  // An interrupt removes the staged files and cuts the stream files back, then ends the run.
  platform::InstallInterruptHandlers(platform::InterruptAction::CleanUpAndExit);
  // Gives the library this command's way of showing names, so its texts can match the lines
  // printed here.
  request.Show = [](std::string_view name) { return EscapeBytes(name); };
  if (!manifest.empty()) {
    try {
      request.Manifest = ReadManifest(manifest);
    } catch (const std::runtime_error& bad) {
      err.Print(FormatDiagnostic(
          Error(manifest, std::string("cannot read the manifest: ") + bad.what())));
      // Returns before the edit, so nothing has been written; under --json, too, there is the
      // diagnostic on err and no document.
      return 2;
    }
  }
  const edit::RepackResult r = edit::Repack(request);
  // Printed for both output forms. With --json the same findings are also in the document, and out
  // carries the JSON alone.
  for (const edit::RepackWarning& w : r.Warnings) {
    err.Print(FormatDiagnostic(Warning(w.File, w.Text)));
  }
  for (const edit::Refusal& e : r.Refusals) {
    err.Print(FormatDiagnostic(Error(e.File, RefusalText(e))));
  }
  // A refusal outranks warnings: one refusal with three warnings gives 2, a warning alone 1. A run
  // that changed nothing and has no warnings gives 0.
  const int status = !r.Refusals.empty() ? 2 : r.Warnings.empty() ? 0 : 1;
  // Comes before the test for refusals, so a script gets a document with its "errors" filled when
  // the edit was refused.
  if (json) {
    PrintRepackJson(request, r, out);
    return status;
  }
  if (!r.Refusals.empty()) return status;
  // The callback makes sure that Wav is set for a single replace and empty with --from, so it
  // decides which lines fit.
  if (request.Wav.empty()) {
    PrintRepack(request, r, out);
  } else {
    PrintOneChange(request, r, out);
  }
  return status;
}

// CLI11 keeps references to the variables given to it and fills them when it parses, after this
// function has returned. The callback's shared pointers keep them alive until then; context is
// held by reference and must outlive the parse.
void AddReplaceCommand(CLI::App& app, CommandContext& context) {
  const auto shared = std::make_shared<edit::ReplaceRequest>();
  edit::ReplaceRequest& options = *shared;
  // --from, --convert and --dry-run are bound straight to this request; the callback copies the
  // remaining options over from the other one.
  const auto batch = std::make_shared<edit::RepackRequest>();
  const auto json = std::make_shared<bool>(false);
  const auto manifest = std::make_shared<std::string>();
  CLI::App* sub = app.add_subcommand(
      "replace",
      "Replace an entry's sound with a WAV or FLAC file, or every changed sound of a directory "
      "that "
      "extract wrote (--from): an in-bank sound takes any PCM, a streamed part 16-bit mono or "
      "stereo PCM, which is encoded; writes new copies into DIR or changes the originals");
  sub->footer(
      "-o DIR writes the bank into DIR and every stream file it reads under its stream name\n"
      "below DIR, making the missing levels; nothing is written outside DIR. A stream file that\n"
      "an earlier run wrote into DIR is appended to, not copied again, so that one DIR takes the\n"
      "banks of a mod one by one. --in-place renames a complete new bank over BANK and appends\n"
      "to the stream file. A stream name that leaves the bank's directory is refused without\n"
      "--allow-outside-streams.\n"
      "New files are written as NAME.<8 hex digits>.part and renamed when complete.\n" +
      std::string(platform::InterruptsInWords()) +
      " remove them and cut the stream file back\n(exit 130, 143, 129); after a kill a .part "
      "file or a longer stream file may be left, both safe\nto delete.\n"
      "A second replace of the same bank or stream file at the same time fails at once (exit "
      "2).\n"
      "--from DIR takes the files extract wrote into DIR (by their names: sounds, group files,\n"
      "--parts files), as WAV or FLAC (NAME.flac for NAME.wav, never both); the unchanged ones\n"
      "are left out, and all changes make one new bank.\n");
  sub->add_option("BANK", options.Bank, "the bank")->required();
  // NAME is left out with --entry; the callback then moves the one operand to NEW.wav.
  sub->add_option("NAME", options.Name,
                  "an in-bank sound's name or output file name, or a streamed part's file name "
                  "<bank>_<group>.<k>.wav (left out with --entry or --from)");
  sub->add_option("NEW.wav", options.Wav, "the new sound: a WAV file, or a FLAC file (NEW.flac)");
  CLI::Option* entry =
      sub->add_option("--entry", options.Entry, "the entry by its index in the table");
  CLI::Option* from = sub->add_option(
      "--from", batch->From,
      "the directory of the bank's files as extract wrote them: each changed one goes back");
  // An entry index picks one sound and --from picks them by file name, so CLI11 refuses the two
  // together.
  from->excludes(entry);
  sub->add_flag("--convert", batch->Convert,
                "convert each sound to its entry's format (rate, channels, bits) instead of "
                "giving the entry the sound's; takes floating-point files too");
  sub->add_flag("--dry-run", batch->DryRun,
                "print the plan (each change, with --from the unchanged entries, the warnings) "
                "and write nothing");
  sub->add_flag("--json", *json, "print the result as one JSON document");
  CLI::Option* manifestOption = sub->add_option(
      "--manifest", *manifest,
      "with --from: the manifest extract wrote (extract --manifest FILE), which says whose each "
      "file in DIR is where banks shared it");
  // Makes --manifest without --from a command line error, which is why the single replace below
  // can pass an empty manifest name.
  manifestOption->needs(from);
  CLI::Option* outDir = sub->add_option("-o,--output", options.OutDir,
                                        "write the new bank (and stream file) into DIR");
  CLI::Option* inPlace =
      sub->add_flag("--in-place", options.InPlace, "change the bank (and stream file) itself");
  // Refuses both targets at once; the callback refuses having neither.
  outDir->excludes(inPlace);
  sub->add_flag("--allow-outside-streams", options.AllowOutsideStreams,
                "use a stream file whose name leaves the bank's directory: --in-place appends "
                "to it, -o writes it into DIR under its file name (with a warning)");
  // Runs once the options are parsed and checks what depends on the form used. It throws CLI11's
  // own error types, so these mistakes take the same path as those the parser finds.
  sub->callback([shared, batch, json, manifest, &context] {
    edit::ReplaceRequest& options = *shared;
    if (options.OutDir.empty() && !options.InPlace) {
      throw CLI::RequiredError("-o DIR or --in-place");
    }
    if (!batch->From.empty()) {
      if (!options.Name.empty() || !options.Wav.empty()) {
        throw CLI::ValidationError("with --from DIR, give only BANK (no NAME or NEW.wav)");
      }
      // Bank and the target options were parsed into the other request, so they must be copied;
      // one left out would silently keep its default.
      batch->Bank = options.Bank;
      batch->InPlace = options.InPlace;
      batch->OutDir = options.OutDir;
      batch->AllowOutsideStreams = options.AllowOutsideStreams;
      context.Status = RunRepack(*batch, *json, *manifest, context.Out, context.Err);
      return;
    }
    // Operands fill BANK, NAME, NEW.wav in that order, so an empty NAME means that nothing
    // followed BANK, in either form.
    if (options.Name.empty()) throw CLI::RequiredError("NAME");
    if (options.Entry) {
      if (!options.Wav.empty()) throw CLI::ValidationError("with --entry N, give BANK NEW.wav");
      // For "--entry 5 BANK new.wav" the parser has put "new.wav" into Name. It moves to Wav and
      // Name becomes empty, so the request does not also carry a name to look up.
      options.Wav = std::exchange(options.Name, std::string());
    } else if (options.Wav.empty()) {
      throw CLI::RequiredError("NEW.wav (give BANK NAME NEW.wav, or --entry N BANK NEW.wav)");
    }
    // A repack of one change.
    batch->Bank = options.Bank;
    batch->Entry = options.Entry;
    batch->Name = options.Name;
    batch->Wav = options.Wav;
    batch->InPlace = options.InPlace;
    batch->OutDir = options.OutDir;
    batch->AllowOutsideStreams = options.AllowOutsideStreams;
    // From is empty and Wav is set here, which makes RunRepack report through PrintOneChange
    // unless JSON is asked for.
    context.Status = RunRepack(*batch, *json, "", context.Out, context.Err);
  });
}

}  // namespace sb0
