// sb0 list: its options, the listing walk of each bank, and the table, JSON and TSV printers.
#include "sb0/list.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

#include "platform/error_text.h"
#include "platform/io_error.h"
#include "sb0/command.h"
#include "sb0/diagnostic.h"
#include "sb0/format_options.h"
#include "sb0/json.h"
#include "sb0/messages.h"
#include "sb0/output_buffer.h"
#include "sb0/seconds.h"
#include "sb0/text.h"
#include "unpack/listing.h"
#include "unpack/output_names.h"

namespace sb0 {

namespace {

using unpack::Duration;
using unpack::ListingWalk;
using unpack::RenamedFiles;
using unpack::WalkEntry;

// Prints the entries of banks as an aligned table, one JSON document or tab-separated rows.
// ListBanks picks one ListPrinter and calls Begin, then Bank for each path, then End; all of them
// write through one OutputBuffer and raise one shared status. Each Bank opens a ListingWalk, gets
// the renamed files from RenamedIn, pulls entries until Next gives null and hands the finished
// walk to ReportWalkEnd. A bank that cannot be read surfaces as BankReadFailure, which Bank
// catches, so the banks after it are still listed. AddListCommand ties this to the command line.
template <typename Integer>
std::string Num(Integer v) {
  return std::to_string(v);
}

// The words of the table only. The JSON and TSV forms share those of ActionJson, so a new role
// needs a case in both switches; without one it falls through to "skipped".
const char* ActionText(bank::EntryRole role) {
  switch (role) {
    case bank::EntryRole::InBankSound:
      return "in-bank";
    case bank::EntryRole::StreamedPart:
      return "streamed";
    case bank::EntryRole::Skipped:
      break;
  }
  return "skipped";
}

const char* ActionJson(bank::EntryRole role) {
  switch (role) {
    case bank::EntryRole::InBankSound:
      return "in_bank_sound";
    case bank::EntryRole::StreamedPart:
      return "streamed_part";
    case bank::EntryRole::Skipped:
      break;
  }
  return "skipped";
}

// An empty name gets a visible mark, so that its cell does not look like a missing column.
std::string NameCell(const std::string& bytes) {
  return bytes.empty() ? std::string("(empty)") : EscapeBytes(bytes);
}

// Tests whether a count is there, not its value: a file of 0 frames gives "0", an unknown length
// gives an empty field.
std::string FramesText(const Duration& d) { return d.Frames ? Num(*d.Frames) : ""; }

// One form of the listing: what it prints around each bank and for each entry. The walk and
// the diagnostics are the same for all forms.
class ListPrinter {
 public:
  ListPrinter(OutputBuffer& out, unpack::OutputFormat format) : out_(out), format_(format) {}
  virtual ~ListPrinter() = default;
  virtual void Begin() {}
  // Walks one bank and prints it; raises status for what it reports on err.
  virtual void Bank(const std::string& bankPath, platform::Console& err, int& status) = 0;
  virtual void End() {}

 protected:
  OutputBuffer& out_;
  const unpack::OutputFormat format_;  // the format extract writes the files in
};

// The diagnostics of one bank after its walk: the version, or a table cut short.
void ReportWalkEnd(const ListingWalk& walk, OutputBuffer& out, platform::Console& err,
                   int& status) {
  // The version is tested first, so a bank with a refused version gets that error alone and never
  // the warning about its table as well.
  if (!walk.VersionAccepted()) {
    // The gathered listing goes out before the diagnostic, so the two appear in order where both
    // consoles end on one screen.
    out.Flush();
    err.Print(FormatDiagnostic(Error(walk.BankPath(), VersionNotAccepted(walk.Header().Version))));
    status = std::max(status, 2);
  } else if (walk.CutShort()) {
    out.Flush();
    err.Print(FormatDiagnostic(
        Warning(walk.BankPath(), TableCutShort(walk.Header().EntryCount, walk.EntriesRead()))));
    // The maximum keeps a 2 from an earlier bank; a plain assignment would lower it to 1.
    status = std::max(status, 1);
  }
}

void ReportUnreadable(const std::string& bankPath, const unpack::BankReadFailure& failure,
                      OutputBuffer& out, platform::Console& err, int& status) {
  out.Flush();
  err.Print(FormatDiagnostic(
      Error(bankPath, "cannot read the bank: " + platform::FailureReason(failure.Failure))));
  // 2 is the highest status set here, so assigning it cannot lower an earlier one.
  status = 2;
}

// The files extract renames where files share a name, found once the listing walk has opened
// the bank; a failure to read it is the bank's.
RenamedFiles RenamedIn(const std::string& bankPath, unpack::OutputFormat format) {
  try {
    return RenamedFiles(bankPath, format);
  } catch (const platform::IoError& failure) {
    // Bank's handler catches only BankReadFailure. Left as an IoError, this failure would pass
    // through it like a failure of the console and end the whole listing.
    throw unpack::BankReadFailure{failure};
  }
}

// The heading, the cells and the widths are matched by position. An initializer list that is too
// short still compiles and leaves the last cells empty, so a new column has to go into
// TableHeading and TableCells at the same place.
constexpr std::size_t kColumns = 13;
using TableRow = std::array<std::string, kColumns>;

TableRow TableHeading() {
  return {"#",    "action",   "Kind",       "Location",    "name",     "bits",  "channels",
          "rate", "DataSize", "DataOffset", "stream file", "duration", "output"};
}

// The output cell takes one of three shapes: "-" for a skipped entry; "a.wav", or "a.wav (extract:
// b.wav)" where the names differ, for an in-bank sound; "a.wav (group 3)" or "a.wav (group 3,
// extract: b.wav)" for a streamed part.
TableRow TableCells(const WalkEntry& e, const Duration& length, const RenamedFiles& renamed) {
  const bank::EntryRole role = e.Plan.Role;
  std::string output = "-";
  // The name extract writes the file under, where it is not the one sb0decode writes.
  const std::string extract = renamed.NameOf(e);
  const std::string also =
      extract != e.Plan.FileName ? "extract: " + EscapeBytes(extract) : std::string();
  if (e.IsInBank()) output = NameCell(e.Plan.FileName) + (also.empty() ? "" : " (" + also + ")");
  if (e.IsStreamed()) {
    output = EscapeBytes(e.Plan.FileName) + " (group " + Num(e.Plan.GroupNumber) +
             (also.empty() ? "" : ", " + also) + ")";
  }
  // The table rounds to three decimals where the TSV form keeps six: 66150 frames at 44100 Hz show
  // as 1.500 here and as 1.500000 there.
  std::string duration = FormatSeconds(length, 3);
  if (duration.empty()) duration = "-";
  return {Num(e.Index),
          ActionText(role),
          Num(e.Entry.Kind),
          Num(e.Entry.Location),
          NameCell(e.Name),
          Num(e.Entry.BitsPerSample),
          Num(e.Entry.Channels),
          Num(e.Entry.SampleRate),
          Num(e.Entry.DataSize),
          Num(e.Entry.DataOffset),
          e.IsStreamed() ? NameCell(e.StreamFile) : "-",
          duration,
          output};
}

// The aligned table: a first walk sizes the columns and counts the entries for the heading
// line, a second prints the rows.
class TablePrinter final : public ListPrinter {
 public:
  using ListPrinter::ListPrinter;

  // The widths depend on every row, so the table is walked twice instead of holding its rows in
  // memory.
  void Bank(const std::string& bankPath, platform::Console& err, int& status) override {
    std::array<std::size_t, kColumns> width{};
    const auto widen = [&width](const TableRow& cells) {
      for (std::size_t i = 0; i < kColumns; ++i) {
        // Measured by ShownWidth, as the padding in PrintRow is; using the byte length in one of
        // the two would put the columns out of line.
        width[i] = std::max(width[i], unpack::ShownWidth(cells[i]));
      }
    };
    try {
      ListingWalk sizing(bankPath);
      const RenamedFiles renamed = RenamedIn(bankPath, format_);
      // The heading counts as a row, so a column of short values is still wide enough for its
      // title.
      widen(TableHeading());
      while (const WalkEntry* e = sizing.Next()) widen(TableCells(*e, sizing.Length(), renamed));
      // Reached only after the sizing walk has come to its end, so a bank that fails before that
      // prints no block and is not counted.
      if (banks_++ > 0) out_.Add("\n");  // between the blocks of the banks that have one
      out_.Add(HeadingLine(sizing));
      // With no entries there is no heading row, and the bank is not walked again.
      if (sizing.EntriesRead() > 0) {
        ListingWalk printing(bankPath);
        PrintRow(TableHeading(), width);
        // The second walk hands out what the first did, unless the file changed in between.
        for (std::int32_t i = 0; i < sizing.EntriesRead(); ++i) {
          const WalkEntry* e = printing.Next();
          // The second walk can end early if the file has become shorter; the loop's bound
          // likewise keeps it from printing more rows than the heading line was made from.
          if (e == nullptr) break;
          PrintRow(TableCells(*e, printing.Length(), renamed), width);
        }
      }
      // Reports on the first walk, the one the heading line describes, so the two agree.
      ReportWalkEnd(sizing, out_, err, status);
    } catch (const unpack::BankReadFailure& failure) {
      ReportUnreadable(bankPath, failure, out_, err, status);
    }
  }

 private:
  // Needs a walk that has run to its end, because the counts cover only the entries handed out so
  // far. For an EntryCount of 5 with 3 entries read, the line closes with "; the table ends after
  // 3 entries".
  static std::string HeadingLine(const ListingWalk& walk) {
    const bank::BankHeader& h = walk.Header();
    if (!walk.VersionAccepted()) {
      return EscapeBytes(walk.BankPath()) + ": " + VersionNotAccepted(h.Version) + "\n";
    }
    std::string out = EscapeBytes(walk.BankPath()) + ": version " + Hex32(h.Version);
    const unpack::OutputCounts& c = walk.Counts();
    const auto n = [](std::int64_t v) { return static_cast<std::uint64_t>(v); };
    out += ", EntryCount " + Num(h.EntryCount) + ": " +
           Counted(n(c.InBankSounds), "in-bank sound", "in-bank sounds") + ", " +
           Counted(n(c.StreamedParts), "streamed part", "streamed parts") + " in " +
           Counted(n(c.Groups), "group file", "group files") + ", " + Num(c.Skipped) + " skipped";
    if (walk.CutShort()) out += "; the table ends after " + Num(walk.EntriesRead()) + " entries";
    return out + "\n";
  }

  void PrintRow(const TableRow& cells, const std::array<std::size_t, kColumns>& width) {
    std::string line;
    for (std::size_t i = 0; i < kColumns; ++i) {
      line += cells[i];
      // A cell 5 wide in a column of 8 gets 5 blanks: 3 to fill the column and 2 to part it from
      // the next. The last column gets none, so no line is padded at its end.
      if (i + 1 < kColumns) line.append(width[i] - unpack::ShownWidth(cells[i]) + 2, ' ');
    }
    out_.Add(line + "\n");
  }

  int banks_ = 0;
};

// One JSON document: {"banks": [...]}, each bank an object whose entries are written as the
// walk hands them out; what only the end of the walk knows follows the entries.
class JsonPrinter final : public ListPrinter {
 public:
  // The lambda keeps `this`, so the printer must stay where it was built; ListBanks holds it by
  // pointer. The base is set up before json_, so out_ is bound by the time text arrives.
  JsonPrinter(OutputBuffer& out, unpack::OutputFormat format)
      : ListPrinter(out, format), json_([this](std::string_view text) { out_.Add(text); }) {}

  // Leaves two containers open, the document's object and its "banks" array; End must close
  // exactly these two.
  void Begin() override {
    json_.BeginObject(JsonWriter::Form::Lines);
    json_.Key("banks");
    json_.BeginArray(JsonWriter::Form::Lines);
  }
  void End() override {
    json_.End();
    json_.End();
  }

  void Bank(const std::string& bankPath, platform::Console& err, int& status) override {
    // Opened before the bank is read, so a bank that cannot be opened still has its object, with
    // its path and the error.
    json_.BeginObject(JsonWriter::Form::Lines);
    json_.Member("bank", JsonBytes(bankPath));
    // Tells the handler below whether the "entries" array is open in addition to the bank's
    // object.
    bool inEntries = false;
    try {
      ListingWalk walk(bankPath);
      const RenamedFiles renamed = RenamedIn(bankPath, format_);
      const bank::BankHeader& h = walk.Header();
      json_.Member("version", h.Version);
      json_.Member("version_accepted", walk.VersionAccepted());
      json_.Member("entry_count", h.EntryCount);
      json_.Member("data_area_start", walk.DataAreaStart());
      json_.Key("entries");
      json_.BeginArray(JsonWriter::Form::Lines);
      inEntries = true;
      while (const WalkEntry* e = walk.Next()) {
        json_.Value(EntryObject(*e, walk.Length(), renamed));
      }
      json_.End();
      inEntries = false;
      const unpack::OutputCounts& c = walk.Counts();
      json_.Member("entries_read", walk.EntriesRead());
      json_.Member("table_cut_short", walk.CutShort());
      json_.Member("counts", Json{{"output_files", c.OutputFiles()},
                                  {"in_bank_sounds", c.InBankSounds},
                                  {"groups", c.Groups},
                                  {"streamed_parts", c.StreamedParts},
                                  {"skipped", c.Skipped}});
      json_.End();
      // Comes after the bank's object is closed. Nothing from here to the end of the block may
      // throw BankReadFailure, or the handler would close a container too many.
      ReportWalkEnd(walk, out_, err, status);
    } catch (const unpack::BankReadFailure& failure) {
      // If the third entry fails, the array is closed after two rows, "error" follows as a member
      // of the bank, and the document stays well formed. The members that normally follow the
      // entries are then absent.
      if (inEntries) json_.End();
      json_.Member("error", EscapeBytes("cannot read the bank: " +
                                        platform::FailureReason(failure.Failure)));
      json_.End();
      ReportUnreadable(bankPath, failure, out_, err, status);
    }
  }

 private:
  // Every entry gets the same keys in the same order. What does not apply is a default-made Json,
  // which is null, so a reader can tell it from 0 or an empty string.
  static Json EntryObject(const WalkEntry& e, const Duration& length, const RenamedFiles& renamed) {
    const bank::EntryRole role = e.Plan.Role;
    const bool streamed = e.IsStreamed();
    Json entry = Json::object();
    entry["index"] = e.Index;
    entry["action"] = ActionJson(role);
    entry["kind"] = e.Entry.Kind;
    entry["location"] = e.Entry.Location;
    entry["name"] = JsonBytes(e.Name, bank::EntryNameBytes(e.Entry));
    entry["bits_per_sample"] = e.Entry.BitsPerSample;
    entry["channels"] = e.Entry.Channels;
    entry["sample_rate"] = e.Entry.SampleRate;
    entry["data_size"] = e.Entry.DataSize;
    entry["data_offset"] = e.Entry.DataOffset;
    entry["stream_file"] = streamed ? JsonBytes(e.StreamFile) : Json();
    entry["output_file"] = role == bank::EntryRole::Skipped ? Json() : JsonBytes(e.Plan.FileName);
    entry["group"] = streamed ? Json(e.Plan.GroupNumber) : Json();
    entry["frames"] = length.Frames ? Json(*length.Frames) : Json();
    entry["duration_seconds"] = JsonSeconds(length);
    const std::string extract = renamed.NameOf(e);
    // An empty name from NameOf means there is no file to show, and is written as null rather than
    // as an empty byte string.
    entry["extract_file"] = extract.empty() ? Json() : JsonBytes(extract);
    return entry;
  }

  JsonWriter json_;
};

// A header row, then one row per entry with the bank first. A field that does not apply to the
// entry is empty.
class TsvPrinter final : public ListPrinter {
 public:
  using ListPrinter::ListPrinter;

  // These 17 titles must keep the order in which Bank joins its fields. They are also the key
  // names of the JSON form.
  void Begin() override {
    out_.Add(
        "bank\tindex\taction\tkind\tlocation\tname\tbits_per_sample\tchannels\tsample_rate\t"
        "data_size\tdata_offset\tstream_file\toutput_file\tgroup\tframes\tduration_seconds\t"
        "extract_file\n");
  }

  void Bank(const std::string& bankPath, platform::Console& err, int& status) override {
    try {
      ListingWalk walk(bankPath);
      const RenamedFiles renamed = RenamedIn(bankPath, format_);
      // Made once, since each row of the bank repeats it.
      const std::string bank = TsvField(bankPath);
      while (const WalkEntry* e = walk.Next()) {
        // Length belongs to the entry that Next gave last, so it is read inside the loop.
        const Duration& length = walk.Length();
        const bool streamed = e->IsStreamed();
        out_.Add(bank + "\t" + Num(e->Index) + "\t" + ActionJson(e->Plan.Role) + "\t" +
                 Num(e->Entry.Kind) + "\t" + Num(e->Entry.Location) + "\t" + TsvField(e->Name) +
                 "\t" + Num(e->Entry.BitsPerSample) + "\t" + Num(e->Entry.Channels) + "\t" +
                 Num(e->Entry.SampleRate) + "\t" + Num(e->Entry.DataSize) + "\t" +
                 Num(e->Entry.DataOffset) + "\t" + (streamed ? TsvField(e->StreamFile) : "") +
                 "\t" + TsvField(e->Plan.FileName) + "\t" +
                 (streamed ? Num(e->Plan.GroupNumber) : "") + "\t" + FramesText(length) + "\t" +
                 FormatSeconds(length, 6) + "\t" + TsvField(renamed.NameOf(*e)) + "\n");
      }
      ReportWalkEnd(walk, out_, err, status);
    } catch (const unpack::BankReadFailure& failure) {
      // The rows have no field for an error: those added before the failure stay in the output,
      // and only the diagnostic and the status show that the bank is incomplete.
      ReportUnreadable(bankPath, failure, out_, err, status);
    }
  }
};

}  // namespace

int ListBanks(std::span<const std::string> bankPaths, ListForm form, platform::Console& out,
              platform::Console& err, unpack::OutputFormat format) {
  // Declared before the printer, which holds a reference to it, so it is destroyed after the
  // printer.
  OutputBuffer buffer(out);
  std::unique_ptr<ListPrinter> printer;
  switch (form) {
    case ListForm::Table:
      printer = std::make_unique<TablePrinter>(buffer, format);
      break;
    case ListForm::Json:
      printer = std::make_unique<JsonPrinter>(buffer, format);
      break;
    case ListForm::Tsv:
      printer = std::make_unique<TsvPrinter>(buffer, format);
      break;
  }
  int status = 0;
  printer->Begin();
  for (const std::string& bankPath : bankPaths) printer->Bank(bankPath, err, status);
  // Called even when banks have failed, as the JSON form closes its document here.
  printer->End();
  // Sends what is still gathered; the earlier flushes happen only ahead of a diagnostic.
  buffer.Flush();
  return status;
}

void AddListCommand(CLI::App& app, CommandContext& context) {
  struct Options {
    bool Json = false;
    bool Tsv = false;
    bool Recursive = false;
    std::vector<std::string> Banks;
    FormatOptions Output;
  };
  // The parser fills these fields and runs the callback after this function has returned, so the
  // options live on the heap and the callback shares them. The context is captured by reference
  // and must outlive the parse.
  const auto options = std::make_shared<Options>();
  CLI::App* list =
      app.add_subcommand("list", "List the entries of banks, with the file each goes to");
  list->footer(
      "One row per entry of each BANK, in table order: what `sb0decode BANK` does with it\n"
      "(in-bank sound, streamed part or skipped), its fields, its stream file, the output file\n"
      "it goes to and how long that file plays. Exit status 1 when a table is cut short.\n");
  CLI::Option* json =
      list->add_flag("--json", options->Json, "Print one JSON document holding every bank");
  list->add_flag("--tsv", options->Tsv,
                 "Print a header row, then one tab-separated row per entry, the bank first")
      ->excludes(json);
  AddFormatOptions(*list, options->Output, false);
  AddRecursiveFlag(*list, options->Recursive);
  list->add_option("BANK", options->Banks,
                   "The banks to list, each in its own block; a folder stands for the banks in it")
      ->required();
  list->callback([options, &context] {
    // --json and --tsv exclude each other, so the order of these tests decides nothing.
    const ListForm form = options->Json  ? ListForm::Json
                          : options->Tsv ? ListForm::Tsv
                                         : ListForm::Table;
    const ExpandedBanks banks = ExpandBanks(options->Banks, options->Recursive, context);
    // With no bank to list nothing is printed, not even an empty JSON document or the TSV heading.
    if (banks.Banks.empty()) return;
    // Keeps a higher status that the context already holds, such as one set before the listing
    // began.
    context.Status = std::max(context.Status, ListBanks(banks.Banks, form, context.Out, context.Err,
                                                        options->Output.Format()));
  });
}

}  // namespace sb0
